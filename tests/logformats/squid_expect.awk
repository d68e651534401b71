#!/usr/bin/awk -f
# What the Squid native reader should make of a log, worked out without it:
# a line counts when its first ten fields have the expected shape and the
# hierarchy (the first field from the ninth on of the shape CODE/peer, when
# a user name with blanks pushed it on) is a direct fetch; prints
# "<file> <records> <bytes> <distinct sites>".
# Usage: awk -f squid_expect.awk FILE...
function flush() {
  if (file != "") printf "%s %d %.0f %d\n", file, records, bytes, nsites
}
FNR == 1 {
  flush()
  file = FILENAME; sub(/.*\//, "", file)
  records = 0; bytes = 0; nsites = 0
  delete seen
}
function hierarchy(    i) {
  if ($9 ~ /^[A-Z0-9_]+\//) return $9
  for (i = 10; i <= NF; i++) if ($i ~ /^[A-Z0-9_]+\//) return $i
  return $9
}
NF >= 9 && $1 ~ /^[0-9]+\.[0-9]+$/ && $2 ~ /^[0-9]+$/ && $5 ~ /^[0-9]+$/ &&
hierarchy() ~ /^(TIMEOUT_)?(HIER_)?DIRECT\// {
  records++
  bytes += $5
  # The site: scheme://server, or a CONNECT target up to its port (an IPv6
  # address in brackets whole).
  url = $7
  if (match(url, /^[A-Za-z]+:\/\/[^\/]*/)) {
    site = substr(url, 1, RLENGTH)
  } else if (match(url, /^\[[^\]]*\]/)) {
    site = substr(url, 1, RLENGTH)
  } else {
    site = url; sub(/\/.*/, "", site); sub(/:.*/, "", site)
  }
  if (!(site in seen)) { seen[site] = 1; nsites++ }
}
END { flush() }
