#!/usr/bin/awk -f
# Requests and bytes per result class, hierarchy class and status class of
# Squid native logs, worked out without the program's code: the rules of
# Squid's documentation of its result and hierarchy codes, written as
# regular expressions over the codes.
# A line is a request when its first fields have the shape of a Squid line
# (as squid_counts.awk); the hierarchy is field 9, or the first later field
# of the shape CODE/peer when a user name with blanks pushed it on.
# Prints one line per file and class: "<file> <R|H|S> <class> <requests> <bytes>".
# Usage: awk -f squid_classes.awk FILE...
BEGIN { RS = "\r\n|\r|\n" }

function resultclass(field, method,    code, status, slash, proto, rest, r, cls) {
  code = field
  sub(/[\/:].*$/, "", code)
  code = toupper(code)
  status = -1
  slash = index(field, "/")
  if (slash > 0) {
    status = substr(field, slash + 1)
    sub(/:.*$/, "", status)
    if (status !~ /^[0-9][0-9]?[0-9]?$/) status = -1
    else status = status + 0
  }
  if (code == "" || code !~ /^[A-Z0-9_]+$/) return "unknown"
  proto = code
  sub(/_.*$/, "", proto)
  rest = substr(code, length(proto) + 1)
  r = rest "_"
  if (proto == "ERR" || proto == "TAG") return "error"
  if (proto != "TCP" && proto != "UDP" && proto != "NONE") return "unknown"
  cls = "unknown"
  if (r ~ /_DENIED_/) cls = "denied"
  else if (r ~ /_TUNNEL_/) cls = "tunnel"
  else if (r ~ /_INVALID_/) cls = "error"
  else if (r ~ /_(HIT|UNMODIFIED)_/ || (r ~ /_FAIL_/ && r ~ /_OLD_/)) cls = "hit"
  else if (r ~ /_(MISS|MODIFIED|REFRESH|REF|CLIENT|SWAPFAIL|NOFETCH|REDIRECT)_/) cls = "miss"
  else if (r ~ /_NONE_/) cls = "error"
  else if (proto == "NONE") {
    # Nothing but tags that say how it ended or why.
    gsub(/_(ABORTED|TIMEDOUT|TIMEOUT|IGNORED|CF|ASYNC|IMS|INM|MEM|NEGATIVE|STALE|OFFLINE|SHARED|REPLY|EXPIRED)(_|$)/, "_", r)
    gsub(/_+/, "_", r)
    if (r == "_") cls = "error"
  }
  if (toupper(method) == "CONNECT") {
    if (cls == "miss") cls = "tunnel"
    else if (cls == "error" && proto == "NONE" && status >= 200 && status <= 299) cls = "tunnel"
  }
  return cls
}

function hierclass(field,    code) {
  code = field
  sub(/\/.*$/, "", code)
  code = toupper(code)
  sub(/^TIMEOUT_/, "", code)
  sub(/^HIER_/, "", code)
  if (code == "" || code !~ /^[A-Z0-9_]+$/) return "unknown"
  if (code == "NONE" || code == "NO_DIRECT_FAIL") return "none"
  if (code ~ /^(NO_PARENT_DIRECT|SOURCE_FASTEST|ORIGINAL_DST|PINNED)$/) return "direct"
  if (code == "CARP" || code == "STANDBY_POOL") return "parent"
  if (code == "CACHE_DIGEST_HIT") return "sibling"
  if (code ~ /SIBLING/) return "sibling"
  if (code ~ /PARENT/) return "parent"
  if (code ~ /DIRECT/) return "direct"
  return "unknown"
}

function statusclass(field,    s) {
  s = field
  sub(/^.*\//, "", s)
  if (s !~ /^[0-9][0-9]?[0-9]?$/) return "other"
  s = s + 0
  if (s == 0) return "000"
  if (s < 100 || s > 599) return "other"
  return int(s / 100) "xx"
}

FNR == 1 { name = FILENAME; sub(/^.*\//, "", name); files[name] = 1 }
{
  if (NF >= 9 && $1 ~ /^[0-9]+\.[0-9]+$/ && $2 ~ /^[0-9]+$/ && $5 ~ /^-?[0-9]+$/) {
    h = 9
    if ($9 !~ /^[A-Za-z0-9_]+\//)
      for (i = 10; i <= NF; i++) if ($i ~ /^[A-Za-z0-9_]+\//) { h = i; break }
    k = name SUBSEP "R" SUBSEP resultclass($4, $6); n[k]++; b[k] += $5
    k = name SUBSEP "H" SUBSEP hierclass($h); n[k]++; b[k] += $5
    k = name SUBSEP "S" SUBSEP statusclass($4); n[k]++; b[k] += $5
  }
}
END {
  for (k in n) {
    split(k, p, SUBSEP)
    printf "%s %s %s %d %.0f\n", p[1], p[2], p[3], n[k], b[k]
  }
}
