#!/usr/bin/env bash
# Whole-process timing of `tavrel-cli list` over the GTK sample with a last menu made anew every
# 10 ms (`--changing-menu 10`), every 200 ms, and without one, in one private desktop session.
# The sample busy making its menu answers late, and the read gives up on that menu after
# kChangingMenuReadLimit (MenuBarService.h); the ratios against the stable sample, taken in the
# same run, show what the menu that keeps changing costs on this machine as it is.
# Prints, per sample, the median wall and CPU time (user + system) of the command in milliseconds,
# their spread, and how many lists said the menu kept changing.
#   bench/changing-menu-bench.sh [RUNS]  (needs a build: scripts/build.sh; TAVREL_BUILD_DIR names
#                                        another build folder; pin it with taskset as a whole)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/${TAVREL_BUILD_DIR:-build}"
export RUNS=${1:-5} CLI="$build/bin/tavrel-cli" \
       SAMPLE_GTK="$build/TestSupport/SampleApp/tavrel-sample-app-gtk"
[ -x "$CLI" ] && [ -x "$SAMPLE_GTK" ] || { echo "changing-menu-bench: build $build first" >&2; exit 2; }
exec "$root/scripts/desktop-session.sh" --wm -- bash -c '
set -euo pipefail
TIMEFORMAT="%R %U %S"
median() { sort -n | awk "{a[NR]=\$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}"; }
wall() { awk "{printf \"%.1f\n\", 1000 * \$1}" "$1"; }
cpu() { awk "{printf \"%.1f\n\", 1000 * (\$2 + \$3)}" "$1"; }
echo "load before: $(cut -d" " -f1-3 /proc/loadavg)"
declare -A wallOf cpuOf
for period in 10 200 stable; do
  args=(); [ "$period" != stable ] && args=(--changing-menu "$period")
  "$SAMPLE_GTK" "${args[@]}" >/dev/null 2>&1 &
  app=$!
  # In front and read once (the warm-up) before the timed runs.
  for _ in $(seq 150); do
    err=$("$CLI" list 2>&1 >/dev/null) || true
    [ "$err" != "Error: Failed to get the menu bar owning application." ] && break
    sleep 0.2
  done
  : > "$TMPDIR/times"; kept=0
  for _ in $(seq "$RUNS"); do
    { time "$CLI" list >/dev/null 2>"$TMPDIR/err"; } 2>> "$TMPDIR/times"
    grep -q "kept changing" "$TMPDIR/err" && kept=$((kept + 1))
  done
  kill $app; wait $app 2>/dev/null || true
  wallOf[$period]=$(wall "$TMPDIR/times" | median); cpuOf[$period]=$(cpu "$TMPDIR/times" | median)
  range=$(wall "$TMPDIR/times" | sort -n | sed -n "1p;\$p" | paste -sd-)
  printf "%-22s wall %9.1f ms (%s)  CPU %7.1f ms  kept changing: %d of %d\n" \
    "sample ${period}" "${wallOf[$period]}" "$range" "${cpuOf[$period]}" "$kept" "$RUNS"
done
awk -v a="${wallOf[10]}" -v b="${wallOf[200]}" -v s="${wallOf[stable]}" \
  "BEGIN {printf \"wall against the stable sample: --changing-menu 10 %.1fx, 200 %.2fx\n\", a / s, b / s}"
echo "load after: $(cut -d" " -f1-3 /proc/loadavg)"
'
