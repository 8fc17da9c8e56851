#!/usr/bin/env bash
# How `tavrel-cli list` grows with a GTK menu, and what it leaves the application to do: the GTK
# sample is started with generated menus of several sizes (default 1000 10000 25000 50100 items),
# and at each size the first read (GTK makes its accessible objects then) and the median of RUNS
# later reads are timed, with their exit status, the items listed, the application's CPU time
# while it answered, and its CPU time in the two seconds after the command ended (0 when nobody
# left it calls to work through). Prints the time per thousand items at each size against the
# smallest (1.00x everywhere: the read grows as the menu does).
#   bench/gtk-large-menu-bench.sh [RUNS] [SIZES...]  (needs a build: scripts/build.sh;
#                                                    TAVREL_BUILD_DIR names another build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/${TAVREL_BUILD_DIR:-build}"
runs=${1:-3}
shift || true
sizes=${*:-1000 10000 25000 50100}
export RUNS=$runs SIZES=$sizes CLI="$build/bin/tavrel-cli" \
       SAMPLE_GTK="$build/TestSupport/SampleApp/tavrel-sample-app-gtk"
for program in "$CLI" "$SAMPLE_GTK"; do
  [ -x "$program" ] || { echo "gtk-large-menu-bench: $program is not built" >&2; exit 2; }
done
exec "$root/scripts/desktop-session.sh" --wm -- bash -c '
set -euo pipefail
# CPU time of every thread of a process so far, in milliseconds.
appCpu() { cat /proc/$1/task/*/schedstat 2>/dev/null | awk "{ns += \$1} END {printf \"%.0f\", ns / 1e6}"; }
now() { date +%s.%N; }
median() { sort -n | awk "{a[NR]=\$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}"; }
# One read: wall seconds, exit status, items listed, application CPU ms during and after it.
read_once() {
  local before start status=0 end during after
  before=$(appCpu $app); start=$(now)
  "$CLI" list >"$TMPDIR/out" 2>"$TMPDIR/err" || status=$?
  end=$(now); during=$(( $(appCpu $app) - before ))
  sleep 2
  after=$(( $(appCpu $app) - before - during ))
  echo "$(awk -v a="$start" -v b="$end" "BEGIN {printf \"%.2f\", b - a}") $status $(grep -o "\"title\":" "$TMPDIR/out" | wc -l) $during $after"
}
printf "%-7s %-30s %-30s\n" "" "first read" "later reads (median)"
printf "%-7s %8s %6s %6s %8s %8s  %8s %6s %8s %8s\n" items wall_s status listed app_ms after_ms \
  wall_s status app_ms after_ms
base=""
summary=""
for items in $SIZES; do
  generated=$(( items > 70 ? items - 70 : 0 ))
  "$SAMPLE_GTK" --generated-items $generated >/dev/null 2>&1 &
  app=$!
  # The first read that finds the application in front is its first read.
  for _ in $(seq 600); do
    first=$(read_once)
    grep -q "menu bar owning application" "$TMPDIR/err" || break
  done
  : > "$TMPDIR/later"
  for _ in $(seq "$RUNS"); do read_once >> "$TMPDIR/later"; done
  kill $app; wait $app 2>/dev/null || true
  wall=$(awk "{print \$1}" "$TMPDIR/later" | median)
  status=$(awk "{print \$2}" "$TMPDIR/later" | sort -u | tr "\n" " ")
  appMs=$(awk "{print \$4}" "$TMPDIR/later" | median)
  afterMs=$(awk "{print \$5}" "$TMPDIR/later" | median)
  set -- $first
  printf "%-7s %8s %6s %6s %8s %8s  %8s %6s %8s %8s\n" "$items" "$1" "$2" "$3" "$4" "$5" \
    "$wall" "$status" "$appMs" "$afterMs"
  perK=$(awk -v w="$wall" -v n="$items" "BEGIN {printf \"%.4f\", 1000 * w / n}")
  [ -n "$base" ] || base=$perK
  summary+=$(awk -v n="$items" -v p="$perK" -v b="$base" \
    "BEGIN {printf \"%-7s %8.3f s per 1000 items  %6.2fx the smallest\", n, p, p / b}")$'"'"'\n'"'"'
done
echo "later reads, time per 1000 items against the smallest size:"
printf "%s" "$summary"
'
