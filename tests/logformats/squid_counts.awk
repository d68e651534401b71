#!/usr/bin/awk -f
# The line counts the Squid native reader should report for a log, worked out
# without it: every line is read; a line whose first fields have the shape of
# a Squid line is a request, accepted when its hierarchy (field 9) names a
# direct fetch or when every request counts (-v all=1); any other line is
# unreadable. A user name with blanks pushes the hierarchy on: it is then the
# first later field of the shape CODE/peer. A line ends at a line feed, a
# carriage return or both. Prints "<read> <accepted> <not direct> <unreadable>".
# Usage: awk [-v all=1] -f squid_counts.awk FILE
BEGIN { RS = "\r\n|\r|\n" }
{
  read++
  if (NF >= 9 && $1 ~ /^[0-9]+\.[0-9]+$/ && $2 ~ /^[0-9]+$/ && $5 ~ /^-?[0-9]+$/) {
    h = 9
    if ($9 !~ /^[A-Z0-9_]+\//)
      for (i = 10; i <= NF; i++) if ($i ~ /^[A-Z0-9_]+\//) { h = i; break }
    if (all || $h ~ /^(TIMEOUT_)?(HIER_)?DIRECT\//) accepted++
    else notdirect++
  } else {
    unreadable++
  }
}
END { printf "%d %d %d %d\n", read, accepted, notdirect, unreadable }
