#!/usr/bin/env bash
# Whole-process timing of `tavrel-cli list` on mousepad against the plain per-property AT-SPI
# walker, run in turn in one private desktop session. Prints each command's median wall time in
# milliseconds and the ratio of the medians.
#   bench/cli-list-bench.sh [RUNS]        (needs a build: scripts/build.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-15}
export RUNS=$runs CLI="$root/build/bin/tavrel-cli" WALK="$root/build/bench/plain-atspi-walk"
exec "$root/scripts/desktop-session.sh" --wm --app mousepad -- bash -c '
set -euo pipefail
sleep 2
ms() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N); echo $(( (t1 - t0) / 1000000 )); }
median() { sort -n | awk "{a[NR]=\$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}"; }
"$CLI" list >/dev/null; "$WALK" --pid "$TAVREL_MOUSEPAD_PID" >/dev/null   # warm-up
: > "$TMPDIR/cli"; : > "$TMPDIR/walk"
for _ in $(seq "$RUNS"); do
  ms "$CLI" list >> "$TMPDIR/cli"
  ms "$WALK" --pid "$TAVREL_MOUSEPAD_PID" >> "$TMPDIR/walk"
done
cli=$(median < "$TMPDIR/cli"); walk=$(median < "$TMPDIR/walk")
echo "tavrel-cli list (mousepad): median ${cli} ms over $RUNS runs"
echo "plain AT-SPI walker:        median ${walk} ms over $RUNS runs"
awk -v a="$cli" -v b="$walk" "BEGIN {printf \"ratio cli/walker: %.2f\n\", a / b}"
'
