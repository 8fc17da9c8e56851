#!/usr/bin/env bash
# Whole-process timing of `tavrel-cli list` against the plain per-property AT-SPI walker, run in
# turn on the same application, for three applications in one private desktop session: the Qt
# sample and the GTK sample, each with a generated menu that brings its menu bar to about ITEMS
# items, and mousepad (GTK 3, about 270 entries). Qt answers every field with a message of its
# own; GTK's cache query gives most fields of all its objects in one message.
# Prints, per application, the median wall time and the median CPU time (user + system) of each
# command in milliseconds, the application's own CPU time while it answered (its reply time,
# which no reader avoids), and the ratios of the medians. Where perf is installed, also the CPU of
# tavrel-cli's accessibility thread alone: the read, without start-up, front-application lookup
# and output.
# Start-up too: `tavrel-cli --help` beside two do-nothing C programs built here, one linked to the
# C library alone and one linked to libatspi and libdbus as well (what any AT-SPI client pays
# before its first line runs). Each sample times a loop of STARTS runs (default 20).
#   bench/cli-list-bench.sh [RUNS] [ITEMS]  (needs a build: scripts/build.sh; TAVREL_BUILD_DIR
#                                           names another build folder; TAVREL_BENCH_CPUS=0-3
#                                           runs the whole session on those CPUs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/${TAVREL_BUILD_DIR:-build}"
runs=${1:-15}
items=${2:-600}
export BENCH="$root/bench" RUNS=$runs ITEMS=$items CLI="$build/bin/tavrel-cli" WALK="$build/bench/plain-atspi-walk" \
       SAMPLE="$build/TestSupport/SampleApp/tavrel-sample-app" \
       SAMPLE_GTK="$build/TestSupport/SampleApp/tavrel-sample-app-gtk" STARTS=${STARTS:-20}
for program in "$CLI" "$WALK" "$SAMPLE" "$SAMPLE_GTK"; do
  [ -x "$program" ] || { echo "cli-list-bench: $program is not built" >&2; exit 2; }
done
pin=()
[ -n "${TAVREL_BENCH_CPUS:-}" ] && pin=(taskset -c "$TAVREL_BENCH_CPUS")
exec "${pin[@]}" "$root/scripts/desktop-session.sh" --wm -- bash -c '
set -euo pipefail
# One line per run: wall, user and system seconds.
TIMEFORMAT="%R %U %S"
timed() { { time "$@" >/dev/null 2>&1; } 2>&1; }
median() { sort -n | awk "{a[NR]=\$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}"; }
ms() { awk "{printf \"%.1f\n\", 1000 * (\$1)}" "$1" | median; }
cpu() { awk "{printf \"%.1f\n\", 1000 * (\$2 + \$3)}" "$1" | median; }
# CPU time of every thread of a process so far, in milliseconds.
appCpu() { cat /proc/$1/task/*/schedstat 2>/dev/null | awk "{ns += \$1} END {printf \"%.1f\", ns / 1e6}"; }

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
perStart() { awk -v n="$STARTS" "{printf \"%.2f\n\", 1000 * (\$1) / n}" "$1" | median; }
perStartCpu() { awk -v n="$STARTS" "{printf \"%.2f\n\", 1000 * (\$2 + \$3) / n}" "$1" | median; }
helpWall=$(perStart "$TMPDIR/help"); helpCpu=$(perStartCpu "$TMPDIR/help")
floorWall=$(perStart "$TMPDIR/floor"); floorCpu=$(perStartCpu "$TMPDIR/floor")
atspiWall=$(perStart "$TMPDIR/floor-atspi"); atspiCpu=$(perStartCpu "$TMPDIR/floor-atspi")
echo "start-up: $RUNS samples of $STARTS runs each, medians per run"
echo "tavrel-cli --help:             wall ${helpWall} ms, CPU ${helpCpu} ms"
echo "do-nothing program:            wall ${floorWall} ms, CPU ${floorCpu} ms"
echo "do-nothing + libatspi, dbus:   wall ${atspiWall} ms, CPU ${atspiCpu} ms"
awk -v h="$helpWall" -v f="$floorWall" -v a="$atspiWall" \
  "BEGIN {printf \"--help/do-nothing: wall %.2fx; --help/do-nothing + libatspi, dbus: wall %.2fx\n\", h / f, h / a}"

# Starts the Qt sample (qt), the GTK sample (gtk), each with a generated menu that brings its menu
# bar to about ITEMS items, or mousepad (mousepad), and waits until tavrel-cli lists it. Sets
# `label`, `app` (its pid) and `listed` (the items listed).
startListedApp() {
  # The sample menus list about 70 items; the generated menu brings the total to ITEMS.
  local generated=$(( ITEMS > 70 ? ITEMS - 70 : 0 ))
  case $1 in
    qt) label="Qt sample"; "$SAMPLE" --generated-items $generated >/dev/null 2>&1 & ;;
    gtk) label="GTK sample"; "$SAMPLE_GTK" --generated-items $generated >/dev/null 2>&1 & ;;
    mousepad) label="mousepad"; mousepad --disable-server >/dev/null 2>&1 & ;;
  esac
  app=$!
  for _ in $(seq 100); do
    "$CLI" list >"$TMPDIR/items.json" 2>/dev/null && break
    sleep 0.2
  done
  listed=$(grep -o "\"title\":" "$TMPDIR/items.json" | wc -l)
  [ "$listed" -gt 0 ] || { echo "$2: $label was not listed" >&2; kill $app; exit 1; }
}

summary=""
readSummary=""
for name in qt gtk mousepad; do
  startListedApp $name cli-list-bench
  "$CLI" list >/dev/null; "$WALK" --pid "$app" >/dev/null   # warm-up
  : > "$TMPDIR/cli"; : > "$TMPDIR/walk"; : > "$TMPDIR/cli-app"; : > "$TMPDIR/walk-app"
  for _ in $(seq "$RUNS"); do
    before=$(appCpu $app); timed "$CLI" list >> "$TMPDIR/cli"
    awk -v a="$(appCpu $app)" -v b="$before" "BEGIN {printf \"%.1f\n\", a - b}" >> "$TMPDIR/cli-app"
    before=$(appCpu $app); timed "$WALK" --pid "$app" >> "$TMPDIR/walk"
    awk -v a="$(appCpu $app)" -v b="$before" "BEGIN {printf \"%.1f\n\", a - b}" >> "$TMPDIR/walk-app"
  done
  # The read itself: the CPU of tavrel-cli'"'"'s accessibility thread, where perf is there to
  # sample it (2 kHz, 0.5 ms a sample; a process keeps no per-thread times once it has ended).
  if command -v perf >/dev/null 2>&1; then
    : > "$TMPDIR/read"
    for _ in $(seq "$RUNS"); do
      perf record -q -F 2000 -e cpu-clock -o "$TMPDIR/perf.data" -- "$CLI" list >/dev/null 2>&1
      perf report -i "$TMPDIR/perf.data" --stdio --sort comm -F sample,comm 2>/dev/null |
        awk "\$2 == \"accessibility\" {ms = \$1 * 0.5} END {printf \"%.1f\n\", ms}" >> "$TMPDIR/read"
    done
    readSummary+=$(printf "%-11s %8.1f ms" "$label" "$(median < "$TMPDIR/read")")$'"'"'\n'"'"'
  fi
  kill $app; wait $app 2>/dev/null || true
  cliWall=$(ms "$TMPDIR/cli"); cliCpu=$(cpu "$TMPDIR/cli"); cliApp=$(median < "$TMPDIR/cli-app")
  walkWall=$(ms "$TMPDIR/walk"); walkCpu=$(cpu "$TMPDIR/walk"); walkApp=$(median < "$TMPDIR/walk-app")
  summary+=$(awk -v l="$label" -v n="$listed" -v cw="$cliWall" -v cc="$cliCpu" -v ca="$cliApp" \
                 -v ww="$walkWall" -v wc="$walkCpu" -v wa="$walkApp" \
    "BEGIN {printf \"%-11s %5d %9.1f %8.1f %8.1f   %9.1f %8.1f %8.1f   %6.2fx %6.2fx\", l, n, cw, cc, ca, ww, wc, wa, ww / cw, wc / cc}")$'"'"'\n'"'"'
done
echo "list: $RUNS runs each, medians in ms (app: the application'"'"'s own CPU time while it answered)"
echo "                        tavrel-cli list                plain AT-SPI walker       walker/cli"
echo "application items      wall      CPU      app        wall      CPU      app     wall    CPU"
printf "%s" "$summary"
if [ -n "${readSummary:-}" ]; then
  echo "of tavrel-cli list'"'"'s CPU, its accessibility thread (the read itself; perf samples, medians):"
  printf "%s" "$readSummary"
fi
'
