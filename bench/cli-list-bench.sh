#!/usr/bin/env bash
# Whole-process timing of `tavrel-cli list` against the plain per-property AT-SPI walker, run in
# turn on the same application in one private desktop session. The application is the sample
# application with a generated menu added, so that the menu bar holds about ITEMS listed items.
# Prints, for each command, the median wall time and the median CPU time (user + system) in
# milliseconds, and the ratios of the medians. With "mousepad" in place of ITEMS the application
# is mousepad (GTK 3, whose cache query gives most fields in one message; the sample is Qt 6,
# which answers every field with a message of its own).
# Start-up too: `tavrel-cli --help` beside two do-nothing C programs built here, one linked to the
# C library alone and one linked to libatspi and libdbus as well (what any AT-SPI client pays
# before its first line runs). Each sample times a loop of STARTS runs (default 20).
#   bench/cli-list-bench.sh [RUNS] [ITEMS|mousepad]  (needs a build: scripts/build.sh;
#                                                    TAVREL_BUILD_DIR names another build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/${TAVREL_BUILD_DIR:-build}"
runs=${1:-15}
items=${2:-500}
export RUNS=$runs ITEMS=$items CLI="$build/bin/tavrel-cli" WALK="$build/bench/plain-atspi-walk" \
       SAMPLE="$build/TestSupport/SampleApp/tavrel-sample-app" STARTS=${STARTS:-20}
for program in "$CLI" "$WALK" "$SAMPLE"; do
  [ -x "$program" ] || { echo "cli-list-bench: $program is not built" >&2; exit 2; }
done
exec "$root/scripts/desktop-session.sh" --wm -- bash -c '
set -euo pipefail
if [ "$ITEMS" = mousepad ]; then
  mousepad --disable-server >/dev/null 2>&1 &
else
  # The sample menus list about 70 items; the generated menu brings the total to ITEMS.
  "$SAMPLE" --generated-items $(( ITEMS > 70 ? ITEMS - 70 : 0 )) >/dev/null 2>&1 &
fi
app=$!
trap "kill $app 2>/dev/null; wait $app 2>/dev/null || true" EXIT
for _ in $(seq 100); do
  "$CLI" list >"$TMPDIR/items.json" 2>/dev/null && break
  sleep 0.2
done
listed=$(grep -o "\"title\":" "$TMPDIR/items.json" | wc -l)
[ "$listed" -gt 0 ] || { echo "cli-list-bench: the sample application was not listed" >&2; exit 1; }

# One line per run: wall, user and system seconds.
TIMEFORMAT="%R %U %S"
timed() { { time "$@" >/dev/null 2>&1; } 2>&1; }
median() { sort -n | awk "{a[NR]=\$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}"; }
# The floors of start-up: the same do-nothing program, linked to the C library alone and to the
# AT-SPI and D-Bus libraries as well (kept although nothing in it calls them).
echo "int main(void) { return 0; }" >"$TMPDIR/nothing.c"
cc -O2 "$TMPDIR/nothing.c" -o "$TMPDIR/do-nothing"
cc -O2 "$TMPDIR/nothing.c" -o "$TMPDIR/do-nothing-atspi" -Wl,--no-as-needed \
  $(pkg-config --libs atspi-2 dbus-1)
# One line per sample: wall, user and system seconds of STARTS runs in a row.
: > "$TMPDIR/help"; : > "$TMPDIR/floor"; : > "$TMPDIR/floor-atspi"
starts() { { time (for _ in $(seq "$STARTS"); do "$@" >/dev/null 2>&1; done); } 2>&1; }
for _ in $(seq "$RUNS"); do
  starts "$CLI" --help >> "$TMPDIR/help"
  starts "$TMPDIR/do-nothing" >> "$TMPDIR/floor"
  starts "$TMPDIR/do-nothing-atspi" >> "$TMPDIR/floor-atspi"
done

"$CLI" list >/dev/null; "$WALK" --pid "$app" >/dev/null   # warm-up
: > "$TMPDIR/cli"; : > "$TMPDIR/walk"
for _ in $(seq "$RUNS"); do
  timed "$CLI" list >> "$TMPDIR/cli"
  timed "$WALK" --pid "$app" >> "$TMPDIR/walk"
done
ms() { awk "{printf \"%.1f\n\", 1000 * (\$1)}" "$1" | median; }
cpu() { awk "{printf \"%.1f\n\", 1000 * (\$2 + \$3)}" "$1" | median; }
perStart() { awk -v n="$STARTS" "{printf \"%.2f\n\", 1000 * (\$1) / n}" "$1" | median; }
perStartCpu() { awk -v n="$STARTS" "{printf \"%.2f\n\", 1000 * (\$2 + \$3) / n}" "$1" | median; }
helpWall=$(perStart "$TMPDIR/help"); helpCpu=$(perStartCpu "$TMPDIR/help")
floorWall=$(perStart "$TMPDIR/floor"); floorCpu=$(perStartCpu "$TMPDIR/floor")
atspiWall=$(perStart "$TMPDIR/floor-atspi"); atspiCpu=$(perStartCpu "$TMPDIR/floor-atspi")
cliWall=$(ms "$TMPDIR/cli"); cliCpu=$(cpu "$TMPDIR/cli")
walkWall=$(ms "$TMPDIR/walk"); walkCpu=$(cpu "$TMPDIR/walk")
echo "start-up: $RUNS samples of $STARTS runs each, medians per run"
echo "tavrel-cli --help:             wall ${helpWall} ms, CPU ${helpCpu} ms"
echo "do-nothing program:            wall ${floorWall} ms, CPU ${floorCpu} ms"
echo "do-nothing + libatspi, dbus:   wall ${atspiWall} ms, CPU ${atspiCpu} ms"
awk -v h="$helpWall" -v f="$floorWall" -v a="$atspiWall" \
  "BEGIN {printf \"--help/do-nothing: wall %.2fx; --help/do-nothing + libatspi, dbus: wall %.2fx\n\", h / f, h / a}"
echo "menu bar: $listed listed items; $RUNS runs each, medians"
echo "tavrel-cli list:     wall ${cliWall} ms, CPU ${cliCpu} ms"
echo "plain AT-SPI walker: wall ${walkWall} ms, CPU ${walkCpu} ms"
awk -v a="$walkWall" -v b="$cliWall" -v c="$walkCpu" -v d="$cliCpu" \
  "BEGIN {printf \"walker/cli: wall %.2fx, CPU %.2fx\n\", a / b, c / d}"
'
