#!/usr/bin/awk -f
# What the Squid native reader should make of a log, worked out without it:
# a line counts when its first ten fields have the expected shape and the
# hierarchy is a direct fetch; prints "<file> <records> <bytes> <distinct sites>".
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
NF >= 9 && $1 ~ /^[0-9]+\.[0-9]+$/ && $2 ~ /^[0-9]+$/ && $5 ~ /^[0-9]+$/ &&
$9 ~ /^(TIMEOUT_)?(HIER_)?DIRECT\// {
  records++
  bytes += $5
  # The site: scheme://server, or a CONNECT target up to its port.
  url = $7
  if (match(url, /^[A-Za-z]+:\/\/[^\/]*/)) {
    site = substr(url, 1, RLENGTH)
  } else {
    site = url; sub(/\/.*/, "", site); sub(/:.*/, "", site)
  }
  if (!(site in seen)) { seen[site] = 1; nsites++ }
}
END { flush() }
