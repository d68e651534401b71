#!/usr/bin/awk -f
# What the reader of Squid's common and combined formats should make of each
# line, worked out without it. One output line per input line:
#   A <TAB> site <TAB> url <TAB> host <TAB> size <TAB> seconds   a record
#   N                                                      not fetched directly
#   U                                                      unreadable
# seconds: the bracketed date as seconds since 1970 UTC.
# A line ends at a line feed, a carriage return or both.
# Usage: awk [-v all=1] -f combined_expect.awk FILE
BEGIN { RS = "\r\n|\r|\n" }
function leap(y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0 }
function mdays(y, m) { return m == 2 ? 28 + leap(y) : substr("312831303130313130313031", 2 * m - 1, 2) + 0 }
# "dd/Mon/yyyy:HH:MM:SS +hhmm" to seconds since 1970 UTC in secs; 0 when not a date.
function httpdtime(t,    d, mo, y, h, mi, s, zh, zm, days, k) {
  if (t !~ /^[0-9][0-9]\/[A-Za-z][A-Za-z][A-Za-z]\/[0-9][0-9][0-9][0-9]:[0-9][0-9]:[0-9][0-9]:[0-9][0-9] [-+][0-9][0-9][0-9][0-9]$/)
    return 0
  d = substr(t, 1, 2) + 0
  mo = index("janfebmaraprmayjunjulaugsepoctnovdec", tolower(substr(t, 4, 3)))
  if (mo == 0 || (mo - 1) % 3 != 0) return 0
  mo = (mo - 1) / 3 + 1
  y = substr(t, 8, 4) + 0
  h = substr(t, 13, 2) + 0; mi = substr(t, 16, 2) + 0; s = substr(t, 19, 2) + 0
  zh = substr(t, 23, 2) + 0; zm = substr(t, 25, 2) + 0
  if (d < 1 || d > mdays(y, mo) || h > 23 || mi > 59 || s > 60 || zh > 23 || zm > 59) return 0
  days = 0
  for (k = 1970; k < y; k++) days += 365 + leap(k)
  for (k = 1; k < mo; k++) days += mdays(y, k)
  days += d - 1
  secs = days * 86400 + h * 3600 + mi * 60 + s - (substr(t, 22, 1) == "-" ? -1 : 1) * (zh * 3600 + zm * 60)
  return 1
}
# Takes the first blank-separated word off rest; answers it.
function word(    w) {
  sub(/^[ \t]+/, "", rest)
  match(rest, /^[^ \t]*/)
  w = substr(rest, 1, RLENGTH)
  rest = substr(rest, RLENGTH + 1)
  return w
}
# Takes a quoted field (escapes with a backslash) off rest; 0 when it does not close.
function quoted(    i, c) {
  for (i = 2; i <= length(rest); i++) {
    c = substr(rest, i, 1)
    if (c == "\\") { i++; continue }
    if (c == "\"") { rest = substr(rest, i + 1); return 1 }
  }
  return 0
}
{
  line = $0
  sub(/\r$/, "", line)
  if (!match(line, /^[ \t]*[^ \t]+[ \t]/)) { print "U"; next }
  host = substr(line, 1, RLENGTH - 1); sub(/^[ \t]+/, "", host)
  rest = substr(line, RLENGTH)
  i = index(rest, "[")
  j = i ? index(substr(rest, i), "]") : 0
  if (i == 0 || j == 0 || substr(rest, i - 1, 1) !~ /[ \t]/) { print "U"; next }
  j += i - 1
  if (!httpdtime(substr(rest, i + 1, j - i - 1))) { print "U"; next }
  rest = substr(rest, j + 1)
  if (!match(rest, /^[ \t]+"[^ \t"]+[ \t]+[^ \t]/)) { print "U"; next }
  rest = substr(rest, RLENGTH)
  url = word()
  if (url ~ /.."$/) {
    url = substr(url, 1, length(url) - 1)
  } else if (rest !~ /^[ \t]/ || word() !~ /"$/) {
    print "U"; next
  }
  status = word(); bytes = word()
  if (status !~ /^(-|[-+]?[0-9]+)$/ || bytes !~ /^(-|[-+]?[0-9]+)$/) { print "U"; next }
  size = bytes == "-" ? 0 : bytes + 0
  # combined: up to two quoted fields, then Squid's result:hierarchy
  tail = ""
  ok = 1
  quotes = rest; sub(/^[ \t]+/, "", quotes)
  for (k = 0; k < 2 && ok; k++) {
    sub(/^[ \t]+/, "", rest)
    if (substr(rest, 1, 1) != "\"") break
    if (!quoted() || (rest != "" && rest !~ /^[ \t]/)) ok = 0
  }
  if (ok) {
    tail = word()
    if (tail !~ /^[A-Za-z0-9_]+:[A-Za-z0-9_]+$/) tail = ""
  }
  # Quotes that do not pair up (Squid writes a raw one inside a referer or an
  # agent): the tail is the last word, after the quote that closes the agent.
  if (tail == "" && substr(quotes, 1, 1) == "\"" &&
      match(quotes, /"[ \t]+[A-Za-z0-9_]+:[A-Za-z0-9_]+[ \t]*$/) && RSTART > 1) {
    tail = substr(quotes, RSTART + 1); sub(/^[ \t]+/, "", tail); sub(/[ \t]+$/, "", tail)
  }
  if (tail != "" && !all && tail !~ /:(TIMEOUT_)?(HIER_)?DIRECT$/) { print "N"; next }
  # The site as the native reader cuts it: scheme://server, or up to a ":".
  p = index(url, "/")
  if (p && substr(url, p + 1, 1) == "/") {
    q = index(substr(url, p + 2), "/")
    p = q ? p + 1 + q : 0
  }
  if (p) {
    site = substr(url, 1, p - 1); path = substr(url, p + 1); sub(/:.*/, "", path)
  } else if (match(url, /^\[[^\]]*\]/)) {
    site = substr(url, 1, RLENGTH); path = ""
  } else {
    site = url; sub(/:.*/, "", site); path = ""
  }
  printf "A\t%s\t%s\t%s\t%.0f\t%.0f\n", site, path, host, size, secs
}
