#!/usr/bin/env bash
# The README's examples work on the files the project ships: every command of
# its sh blocks and every inline `qrlog ...` that names samples/ runs from the
# project's folder (a copy of samples/ in a scratch folder) and gives rows; the
# texts it tells to type into Find, From and To find some in the sample log.
#   tests/dist/readme_examples_test.sh README.md PROGRAM
set -uo pipefail
readme=$(realpath "${1:?README.md}") program=$(realpath "${2:?the qrlog or qrlog-cli program}")
project=$(dirname "$readme")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/run"
ln -s "$program" "$work/bin/qrlog"
cp -r "$project/samples" "$work/run/"
export PATH=$work/bin:$PATH TZ=UTC
unset COLUMNS
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# The commands: the lines of the sh blocks after "Without a display" (lines
# ending in "\" joined), then the inline ones.
commands=$(awk '
  /^Without a display/ { wanted = 1 }
  /^```sh$/ && wanted { inside = 1; next }
  /^```$/ && inside { inside = 0; wanted = 0; next }
  inside { line = line $0; if (sub(/\\$/, "", line)) next; print line; line = "" }' "$readme"
  grep -o '`qrlog [^`]*samples/[^`]*`' "$readme" | tr -d '`')
[ "$(grep -c '^qrlog ' <<<"$commands")" -ge 5 ] || fail "the README's examples were not found"

checked=0
while IFS= read -r command; do
  [ -n "$command" ] || continue
  command=${command%%  #*}
  (cd "$work/run" && bash -c "$command" >"$work/out" 2>"$work/err")
  code=$?
  [ "$code" = 0 ] || { fail "$command: exit $code: $(cat "$work/err")"; continue; }
  [[ $command == qrlog* ]] || continue
  [[ $command == *samples/* ]] || fail "$command: names no file in samples/"
  grep -q '^qrlog: ' "$work/err" && fail "$command: $(grep '^qrlog: ' "$work/err")"
  if [[ $command == *" > "* ]]; then
    file=$work/run/${command##*> }
    [ "$(wc -l <"$file")" -ge 2 ] || fail "$command: no rows in ${command##*> }"
  elif [[ $command == "qrlog split "* ]]; then
    grep -q ' output file' "$work/out" || fail "$command: wrote no file"
  else
    [ "$(wc -l <"$work/out")" -ge 3 ] || fail "$command: no rows: $(cat "$work/out")"
  fi
  checked=$((checked + 1))
done <<<"$commands"

# The window's examples: "type `TEXT` and, once typing pauses" for Find, and
# "type `FROM` and `TO` (Enter)" for the time range.
find_text=$(grep -o 'type `[^`]*` and, once typing pauses' "$readme" | sed 's/type `\(.*\)` and.*/\1/')
range=$(grep -o 'type `[^`]*` and `[^`]*` (Enter)' "$readme" | sed 's/type `\(.*\)` and `\(.*\)` (Enter)/\1|\2/')
[ -n "$find_text" ] && [ -n "$range" ] || fail "the Find and the From/To examples were not found"
rows() { (cd "$work/run" && qrlog summary --csv "$@" samples/access.sample.log 2>/dev/null | tail -n +2 | wc -l); }
[ "$(rows --match "$find_text")" -gt 0 ] || fail "Find \"$find_text\" finds nothing in the sample"
[ "$(rows --from "${range%|*}" --to "${range#*|}")" -gt 0 ] || fail "From/To $range holds nothing of the sample"
echo "$checked commands of the README run on samples/; Find \"$find_text\" and From/To \"$range\" find rows"
exit $failed
