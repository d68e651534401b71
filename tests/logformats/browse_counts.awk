#!/usr/bin/awk -f
# The line counts the browse reader should report for a plain browse log (no
# comments, no quotes or commas inside fields), worked out without it: a line
# is a record when it has a quoted URL whose site and path are not empty, a
# host other than 0.0.0.0, a size other than 0 and a quoted time of the
# browse form; every other line is unreadable.
# A line ends at a line feed, a carriage return or both.
# Prints "<read> <accepted> 0 <unreadable>".
# Usage: awk -f browse_counts.awk FILE
BEGIN { FS = ","; RS = "\r\n|\r|\n" }
{
  read++
  line = $0
  sub(/\r$/, "", line)
  n = split(line, f, ",")
  ok = n >= 4 && f[1] ~ /^"[^"]*"$/ && f[4] ~ /^"[A-Za-z][a-z][a-z] [A-Za-z][a-z][a-z] [ 0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] [0-9][0-9][0-9][0-9]"$/
  if (ok) {
    url = substr(f[1], 2, length(f[1]) - 2)
    if (url ~ /^(http|ftp)[:\/]/) { sub(/^(http|ftp)/, "", url); sub(/^[:\/\\0-9]*/, "", url) }
    slash = index(url, "/")
    site = slash ? substr(url, 1, slash - 1) : url
    sub(/:.*/, "", site)
    path = slash ? substr(url, slash + 1) : ""
    ok = site != "" && site != "*" && path != "" && f[2] != "0.0.0.0" && f[3] + 0 != 0
  }
  if (ok) accepted++
  else unreadable++
}
END { printf "%d %d 0 %d\n", read, accepted, unreadable }
