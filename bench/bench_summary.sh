#!/usr/bin/env bash
# qrlog against GoAccess 1.7 on the same generated Squid log, side by side:
# wall time and peak resident memory of the window's load (bench_load: read,
# merge, trees, first view, then collapse, filter and sort), of
# "qrlog summary --by site --csv", and of GoAccess; the best of RUNS runs (the
# log is read once beforehand so all find it cached).
#   bench/bench_summary.sh [BUILD_DIR] [LINES] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
lines=${2:-1000000}
runs=${3:-3}
scripts/deps goaccess time bc
cmake --build "$build" --target qrlog-cli gen_logs bench_load >/dev/null
tmp=${TMPDIR:-/tmp}
log=$tmp/qrlog-bench-access.$lines.log
[ -s "$log" ] || "$build/bench/gen_logs" --format squid --lines "$lines" --seed 1 > "$log"
cat "$log" > /dev/null
echo "log: $log ($(du -m "$log" | cut -f1) MB, $lines lines), best of $runs runs"

# Prints "seconds kilobytes" of the best run (by wall time).
measure() {
  local best="" stats="$tmp/qrlog-bench-time.$$"
  for ((i = 0; i < runs; ++i)); do
    /usr/bin/time -o "$stats" -f '%e %M' "$@" >/dev/null 2>&1
    local now
    now=$(tail -1 "$stats")
    if [ -z "$best" ] || [ "$(echo "${now% *} < ${best% *}" | bc -l)" = 1 ]; then best=$now; fi
  done
  rm -f "$stats"
  echo "$best"
}

load=$(measure "$build/bench/bench_load" "$log")
qrlog=$(measure "$build/app/cli/qrlog-cli" summary --by site --csv "$log")
goaccess=$(measure goaccess "$log" --log-format='%x.%^ %~%L %h %^/%s %b %m %U %^ %^ %M' \
  --date-format=%s --time-format=%s --no-progress -o "$tmp/qrlog-bench-goaccess.json")

row() { printf '%-10s %8.2f s %9.1f MB\n' "$1" "${2% *}" "$(echo "${2#* } / 1024" | bc -l)"; }
row load "$load"
row summary "$qrlog"
row goaccess "$goaccess"
ratio() {
  printf 'ratio %s/goaccess: time %.2f, memory %.2f\n' "$1" \
    "$(echo "${2% *} / ${goaccess% *}" | bc -l)" "$(echo "${2#* } / ${goaccess#* }" | bc -l)"
}
ratio load "$load"
ratio summary "$qrlog"
"$build/bench/bench_load" "$log" --steps
# What each counted, to show they read the same log.
"$build/app/cli/qrlog-cli" summary --by site --csv "$log" 2>&1 >/dev/null | tail -1
echo "goaccess $(grep -o '"total_requests": *[0-9]*' "$tmp/qrlog-bench-goaccess.json" | head -1 | tr -d ' "')"
