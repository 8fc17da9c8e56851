#!/usr/bin/env bash
# What a press through the menus costs an application that answers every call late: the GTK
# sample with a chain of submenus (--deep-menu), each accessibility call answered DELAY ms late
# (--answer-delay-ms, from after a first listing on), and `tavrel-cli select` of the item LEVELS
# menus deep (Deep › Level 2 › … › Leaf LEVELS). From the press's own debug line: its calls into
# the application outside its close, and the time from its start to its last step (the Return
# into the open menus), each divided by the menus it opens, with the median over RUNS selects.
# The baseline of the same run is the same press into the sample answering at once (DELAY 0): the
# time ratio tells what the lateness costs, per menu.
#   bench/press-calls-bench.sh [RUNS] [LEVELS:DELAY ...]  (default 5 10:100 5:150 2:150 30:60;
#                                                         needs a build: scripts/build.sh;
#                                                         TAVREL_BUILD_DIR names another folder,
#                                                         relative or absolute)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/${TAVREL_BUILD_DIR:-build}"
case ${TAVREL_BUILD_DIR:-} in /*) build=$TAVREL_BUILD_DIR ;; esac
runs=${1:-5}
shift || true
cases=${*:-"10:100 5:150 2:150 30:60"}
export RUNS=$runs CASES=$cases CLI="$build/bin/tavrel-cli" \
       SAMPLE_GTK="$build/TestSupport/SampleApp/tavrel-sample-app-gtk"
for program in "$CLI" "$SAMPLE_GTK"; do
  [ -x "$program" ] || { echo "press-calls-bench: $program is not built" >&2; exit 2; }
done
exec "$root/scripts/desktop-session.sh" --wm -- bash -c '
set -euo pipefail
median() { sort -n | awk "{a[NR]=\$1} END {if (NR) print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}"; }

# One select of Leaf $1 into a sample answering $2 ms late; appends "calls ms-to-last-step" to $3
# ("-" for the time when the press took no last step) and the select'"'"'s exit status to $3.status.
pressOnce() {
  local levels=$1 delay=$2 out=$3
  local late=()
  if [ "$delay" -gt 0 ]; then late=(--answer-delay-ms "$delay" --answer-delay-on-hup); fi
  "$SAMPLE_GTK" --deep-menu "$levels" "${late[@]}" >/dev/null 2>&1 &
  local app=$!
  for _ in $(seq 150); do
    "$CLI" list >"$TMPDIR/items.json" 2>/dev/null && break
    sleep 0.2
  done
  local path="[\"Deep\""
  for level in $(seq 2 "$levels"); do path+=",\"Level $level\""; done
  path+=",\"Leaf $levels\"]"
  local indices
  indices=$(jq -r --argjson p "$path" ".items[] | select(.path == \$p) | .indices | map(tostring) | join(\" \")" \
    "$TMPDIR/items.json")
  [ -n "$indices" ] || { echo "press-calls-bench: no Leaf $levels listed" >&2; kill $app; exit 1; }
  # Late from here on: the select reads the menus again, then presses.
  if [ "$delay" -gt 0 ]; then kill -HUP $app; fi
  local status=0
  # shellcheck disable=SC2086
  TAVREL_LOG_DEBUG=1 TAVREL_LOG_STDERR=1 "$CLI" select -t "Leaf $levels" $indices \
    >/dev/null 2>"$TMPDIR/select.err" || status=$?
  echo "$status" >> "$out.status"
  local line calls step
  line=$(grep "a press into" "$TMPDIR/select.err" | tail -n 1 || true)
  calls=$(sed -n "s/.* \([0-9]*\) calls outside its close.*/\1/p" <<<"$line")
  step=$(sed -n "s/.*its last step at \([0-9]*\) ms.*/\1/p" <<<"$line")
  if [ -n "$calls" ]; then echo "$calls ${step:--}" >> "$out"; fi
  kill $app; wait $app 2>/dev/null || true
}

echo "press-calls-bench: $RUNS selects per case, medians; per menu = divided by the menus opened"
echo "(calls: into the application outside the close, of the late select, then of the one at 0 ms;"
echo " ms: from the start of the press to its last step; nan where no select took it)"
printf "%-6s %-7s %-8s %6s %11s %11s %8s %9s %10s %12s\n" menus delay pressed calls calls/menu "at 0 ms" ms ms/menu "at 0 ms" "late/at 0"
for c in $CASES; do
  levels=${c%%:*}; delay=${c##*:}
  : > "$TMPDIR/late"; : > "$TMPDIR/late.status"; : > "$TMPDIR/base"; : > "$TMPDIR/base.status"
  for _ in $(seq "$RUNS"); do
    pressOnce "$levels" 0 "$TMPDIR/base"
    pressOnce "$levels" "$delay" "$TMPDIR/late"
  done
  pressed=$(grep -c "^0$" "$TMPDIR/late.status" || true)
  calls=$( [ -s "$TMPDIR/late" ] && cut -d" " -f1 "$TMPDIR/late" | median || echo nan)
  ms=$(cut -d" " -f2 "$TMPDIR/late" | { grep -v -- - || true; } | median)
  base=$(cut -d" " -f2 "$TMPDIR/base" | { grep -v -- - || true; } | median)
  baseCalls=$( [ -s "$TMPDIR/base" ] && cut -d" " -f1 "$TMPDIR/base" | median || echo nan)
  ms=${ms:-nan}; base=${base:-nan}
  awk -v l="$levels" -v d="$delay" -v p="$pressed/$RUNS" -v c="$calls" -v bc="$baseCalls" \
      -v m="$ms" -v b="$base" \
    "function r(x, y) { return (x == \"nan\" || y == \"nan\") ? \"nan\" : sprintf(\"%.1f\", x / y) }
     BEGIN {printf \"%-6d %-7s %-8s %6s %11s %11s %8s %9s %10s %11sx\n\", l, d \" ms\", p, c, r(c, l), r(bc, l), m, r(m, l), r(b, l), r(m, b)}"
done
'
