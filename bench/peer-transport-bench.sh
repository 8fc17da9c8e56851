#!/usr/bin/env bash
# The two transports to an application's own socket compared on `tavrel-cli list`: the socket
# spoken to directly (TAVREL_AX_PEER=socket, the default) and a private libdbus connection
# (TAVREL_AX_PEER=libdbus). Both send the same batches and read the cache query the same way; only
# the transport differs. One private desktop session, the GTK sample with a generated menu that
# brings its menu bar to about ITEMS items, then mousepad (GTK 3, about 270 entries); the two
# commands run in turn (A B A B ...) RUNS times each after a warm-up of each.
# Prints per application: the median wall and CPU (user + system) time of each in milliseconds with
# their spread (min-max), the median of the pair-by-pair ratios socket/libdbus, the system calls of
# one run of each (where strace is installed), where perf is installed the same for the CPU of
# tavrel-cli's accessibility thread alone (the read itself, without start-up and output), and the
# load average before and after. On a quiet machine:
#   TAVREL_BENCH_CPUS=6,7 nice -n -5 bench/peer-transport-bench.sh 21 550
#   bench/peer-transport-bench.sh [RUNS] [ITEMS]   (needs a build: scripts/build.sh;
#                                                  TAVREL_BUILD_DIR names another build folder;
#                                                  TAVREL_BENCH_CPUS=2 runs the session on those
#                                                  CPUs)
# Quote it only with the load: on a machine busy with other work the spread swallows the ratio.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/${TAVREL_BUILD_DIR:-build}"
export BENCH="$root/bench" RUNS=${1:-21} ITEMS=${2:-550} CLI="$build/bin/tavrel-cli" \
       SAMPLE_GTK="$build/TestSupport/SampleApp/tavrel-sample-app-gtk"
for program in "$CLI" "$SAMPLE_GTK"; do
  [ -x "$program" ] || { echo "peer-transport-bench: $program is not built" >&2; exit 2; }
done
pin=()
[ -n "${TAVREL_BENCH_CPUS:-}" ] && pin=(taskset -c "$TAVREL_BENCH_CPUS")
exec "${pin[@]}" "$root/scripts/desktop-session.sh" --wm -- bash -c '
set -euo pipefail
TIMEFORMAT="%R %U %S"
timed() { { time env TAVREL_AX_PEER="$1" "$CLI" list >/dev/null 2>&1; } 2>&1; }
# Median (min-max) of a column of numbers, each printed with `printf` format $1.
spread() { sort -n | awk -v f="$1" "{a[NR]=\$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2;
  printf f \" (\" f \"-\" f \")\", m, a[1], a[NR]}"; }
# The system calls of one run, where strace is installed.
syscalls() {
  command -v strace >/dev/null 2>&1 || { echo "-"; return; }
  strace -f -c -o "$TMPDIR/strace" env TAVREL_AX_PEER="$1" "$CLI" list >/dev/null 2>&1
  awk "/^100.00/ {print \$4}" "$TMPDIR/strace"
}
echo "load before: $(cut -d" " -f1-3 /proc/loadavg)"
. "$BENCH/listed-app.sh"
for name in gtk mousepad; do
  startListedApp $name peer-transport-bench
  for t in socket libdbus; do
    env TAVREL_AX_PEER=$t "$CLI" list >"$TMPDIR/$t.json" 2>/dev/null
    : > "$TMPDIR/$t"
  done
  cmp -s "$TMPDIR/socket.json" "$TMPDIR/libdbus.json" || echo "$label: the two lists differ" >&2
  for _ in $(seq "$RUNS"); do
    timed socket >> "$TMPDIR/socket"
    timed libdbus >> "$TMPDIR/libdbus"
  done
  echo "$label, $listed items, $RUNS runs each, ms: median (min-max)"
  for t in socket libdbus; do
    printf "  %-8s wall %-24s CPU %-24s system calls %s\n" $t \
      "$(awk "{print 1000 * \$1}" "$TMPDIR/$t" | spread %.1f)" \
      "$(awk "{print 1000 * (\$2 + \$3)}" "$TMPDIR/$t" | spread %.1f)" "$(syscalls $t)"
  done
  # The read itself: perf samples of the accessibility thread (4 kHz, 0.25 ms a sample).
  if command -v perf >/dev/null 2>&1; then
    : > "$TMPDIR/read-socket"; : > "$TMPDIR/read-libdbus"
    for _ in $(seq "$RUNS"); do
      for t in socket libdbus; do
        TAVREL_AX_PEER=$t perf record -q -F 4000 -e cpu-clock -o "$TMPDIR/perf.data" -- \
          "$CLI" list >/dev/null 2>&1
        perf report -i "$TMPDIR/perf.data" --stdio --sort comm -F sample,comm 2>/dev/null |
          awk "\$2 == \"accessibility\" {ms = \$1 * 0.25} END {print ms + 0}" >> "$TMPDIR/read-$t"
      done
    done
    printf "  accessibility thread CPU: socket %s, libdbus %s, pair by pair %s\n" \
      "$(spread %.1f < "$TMPDIR/read-socket")" "$(spread %.1f < "$TMPDIR/read-libdbus")" \
      "$(paste -d" " "$TMPDIR/read-socket" "$TMPDIR/read-libdbus" |
         awk "{print (\$2 > 0) ? \$1 / \$2 : 1}" | spread %.2f)"
  fi
  printf "  socket/libdbus pair by pair: wall %s, CPU %s\n" \
    "$(paste -d" " "$TMPDIR/socket" "$TMPDIR/libdbus" | awk "{print \$1 / \$4}" | spread %.2f)" \
    "$(paste -d" " "$TMPDIR/socket" "$TMPDIR/libdbus" |
       awk "{c = \$5 + \$6; print (c > 0) ? (\$2 + \$3) / c : 1}" | spread %.2f)"
  kill $app; wait $app 2>/dev/null || true
done
echo "load after: $(cut -d" " -f1-3 /proc/loadavg)"
'
