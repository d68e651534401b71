#!/usr/bin/env bash
# The HTML report of a real log in a real browser: headless Chromium shows it
# with scripts on and off (tests/dist/browser_check.py) and must say nothing
# on its console, fetch nothing but the page, and show the charts and tables;
# the screenshot goes to BUILD_DIR/shot-report.png. A page that breaks those
# rules is shown first and must fail, so that the check is known to see.
#
#   tests/dist/report_in_browser.sh [BUILD_DIR]     (default: build)
#
# Chromium comes from `scripts/deps chromium` (CI installs it for this step
# alone); without it the script skips (exit 77).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
tool=$build/tests/app/cli/report_sample
check=tests/dist/browser_check.py
command -v chromium >/dev/null || { echo "report in browser: no chromium (scripts/deps chromium)" >&2; exit 77; }
[ -x "$tool" ] || { echo "report in browser: $tool is not built" >&2; exit 1; }

work=$(mktemp -d /tmp/qrlog-browser.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A page with a script that complains and a picture that is not there.
cat >"$work/bad.html" <<'PAGE'
<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>bad</title></head>
<body><p>bad</p><script>console.error("a complaint")</script><img src="missing.png" alt=""></body></html>
PAGE
if python3 "$check" "$work/bad.html" "$work/bad.png" 2>"$work/bad.err"; then
  echo "report in browser: FAILED: a page with a console error and a failed load passed" >&2
  exit 1
fi
grep -q 'console error: a complaint' "$work/bad.err" && grep -q 'missing.png' "$work/bad.err" ||
  { cat "$work/bad.err" >&2; echo "report in browser: FAILED: the bad page's faults were not both seen" >&2; exit 1; }
echo "report in browser: a page with a console error and a failed load fails, as it must"

logs=()
for f in ../shared/data/squid-real/modern-2025-*.log; do [ -f "$f" ] && logs+=("$f"); done
[ ${#logs[@]} -gt 0 ] || logs=(samples/access.sample.log)
TZ=Europe/Berlin "$tool" "$build/report-sample.html" "${logs[@]}"
python3 "$check" --expect 'svg#chart-days rect.bar=1' --expect 'svg#chart-hours rect.bar=24' \
  --expect 'table#totals tr=8' --expect 'table#top-sites tbody tr=1' --expect 'table#by-hour tbody tr=24' \
  "$build/report-sample.html" "$build/shot-report.png"
head -c 8 "$build/shot-report.png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' ||
  { echo "report in browser: FAILED: $build/shot-report.png is no PNG" >&2; exit 1; }
echo "report in browser: the report of ${logs[*]} shows with no console message: $build/shot-report.png"
