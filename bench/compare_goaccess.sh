#!/usr/bin/env bash
# Loads one generated 1,000,000-line Squid log into qrlog's model and into
# GoAccess, side by side; prints wall time and peak memory of both.
#   bench/compare_goaccess.sh [BUILD_DIR] [LINES]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
lines=${2:-1000000}
scripts/deps goaccess time
cmake --build "$build" --target bench_load gen_logs >/dev/null
log=${TMPDIR:-/tmp}/qrlog-bench-access.$lines.log
[ -s "$log" ] || "$build/bench/gen_logs" --format squid --lines "$lines" --seed 1 > "$log"
echo "log: $log ($(du -m "$log" | cut -f1) MB, $lines lines)"

measure() {  # label, command...
  local label=$1 out
  shift
  out=$( { /usr/bin/time -f '%e %M' "$@" >/dev/null 2>/dev/null; } 2>&1 | tail -1)
  printf '%-10s %8s s %8.1f MB\n' "$label" "${out% *}" "$(echo "${out#* } / 1024" | bc -l)"
}
measure qrlog "$build/bench/bench_load" "$log"
measure goaccess goaccess "$log" --log-format='%x.%^ %~%L %h %^/%s %b %m %U %^ %^ %M' \
  --date-format=%s --time-format=%s --no-progress -o "${TMPDIR:-/tmp}/qrlog-goaccess.json"
"$build/bench/bench_load" "$log" --steps
