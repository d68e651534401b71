#!/usr/bin/env bash
# qrlog against GoAccess 1.7 on the same generated Squid logs, in turns: the
# window's start with every row shown (bench_mainform --idle: the window shown,
# the log loaded, ended at the first idle paint), "qrlog summary --by site
# --csv", and GoAccess; RUNS rounds of the three, medians of wall time and
# peak resident memory (which counts mapped file pages too), and the ratios.
# Logs come from the generator of the shared tools (--lines N --seed 1), or
# from the project's own gen_logs when that one is absent (a user's clone).
#   bench/bench_summary.sh [BUILD_DIR] [RUNS] [LINES...]     (default: build 3 1000000 5000000)
# The window runs on $DISPLAY when one is set, offscreen otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-3}
shift $(($# < 2 ? $# : 2))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 5000000)
generator=${GEN_SQUID:-../shared/tools/gen_squid.py}
scripts/deps goaccess time bc python3
cmake --build "$build" --target qrlog-cli bench_mainform bench_load gen_logs >/dev/null
if [ -f "$generator" ]; then
  source=shared
  generate() { python3 "$generator" --lines "$1" --seed 1; }
else
  source=gen_logs
  generate() { "$build/bench/gen_logs" --format squid --lines "$1" --seed 1; }
fi
tmp=${TMPDIR:-/tmp}
platform=offscreen
[ -n "${DISPLAY:-}" ] && platform=xcb
stats="$tmp/qrlog-bench-time.$$"
trap 'rm -f "$stats" "$tmp/qrlog-bench-goaccess.$$.json"' EXIT

# Prints "seconds kilobytes" of one run.
measure() {
  /usr/bin/time -o "$stats" -f '%e %M' "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  tail -1 "$stats"
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

declare -A result
for lines in "${sizes[@]}"; do
  log=$tmp/qrlog-bench-squid.$source.$lines.log
  [ -s "$log" ] || generate "$lines" > "$log"
  cat "$log" > /dev/null
  echo "log: $log ($(du -m "$log" | cut -f1) MB, $lines lines from $source), $runs rounds" >&2
  declare -a wt=() wm=() st=() sm=() gt=() gm=()
  for ((i = 0; i < runs; ++i)); do
    r=$(QT_QPA_PLATFORM=$platform measure "$build/bench/bench_mainform" "$log" --idle); wt+=("${r% *}"); wm+=("${r#* }")
    r=$(measure "$build/app/cli/qrlog-cli" summary --by site --csv "$log"); st+=("${r% *}"); sm+=("${r#* }")
    r=$(measure goaccess "$log" '--log-format=%x.%^ %~%L %h %^/%s %b %m %U %^ %^ %M' --date-format=%s \
      --time-format=%s --no-progress -o "$tmp/qrlog-bench-goaccess.$$.json"); gt+=("${r% *}"); gm+=("${r#* }")
  done
  result[$lines,window]="$(median "${wt[@]}") $(median "${wm[@]}")"
  result[$lines,summary]="$(median "${st[@]}") $(median "${sm[@]}")"
  result[$lines,goaccess]="$(median "${gt[@]}") $(median "${gm[@]}")"
  result[$lines,store]=$("$build/bench/bench_load" "$log" | sed -n 's/.*bytes of text, \([0-9.]*\) bytes a record.*/\1/p')
  result[$lines,records]=$("$build/app/cli/qrlog-cli" summary --by site --csv "$log" 2>&1 >/dev/null | tail -1)
done

printf '\n%-9s %-9s %9s %9s %12s %12s\n' lines work seconds MB "x faster" "x memory"
for lines in "${sizes[@]}"; do
  g=${result[$lines,goaccess]}
  for work in window summary goaccess; do
    r=${result[$lines,$work]}
    s=${r% *} m=${r#* }
    printf '%-9s %-9s %9.2f %9.1f' "$lines" "$work" "$s" "$(echo "$m / 1024" | bc -l)"
    if [ "$work" = goaccess ]; then echo; continue; fi
    printf ' %12.1f %12.2f\n' "$(echo "${g% *} / $s" | bc -l)" "$(echo "$m / ${g#* }" | bc -l)"
  done
  echo "$lines: store ${result[$lines,store]} bytes a record beyond its text; qrlog: ${result[$lines,records]}"
done
if [ ${#sizes[@]} -gt 1 ]; then
  small=${sizes[0]} large=${sizes[-1]}
  for work in window summary; do
    a=${result[$small,$work]} b=${result[$large,$work]}
    printf 'growth %s -> %s lines, %s: time x%.2f, memory x%.2f\n' "$small" "$large" "$work" \
      "$(echo "${b% *} / ${a% *}" | bc -l)" "$(echo "${b#* } / ${a#* }" | bc -l)"
  done
fi
