#!/usr/bin/env bash
# Runs bench/tavrel-panel-bench.cpp against the built tavrel inside a private desktop session.
#   bench/tavrel-panel-bench.sh                        every figure
#   bench/tavrel-panel-bench.sh --memory ACTIVATIONS   resident memory over that many activations
#   bench/tavrel-panel-bench.sh --titles               memory over applications with long titles,
#                                                      searched, and 5 s and 30 s after they quit
#   bench/tavrel-panel-bench.sh --large-menu ITEMS     the GTK sample with ITEMS generated items:
#                                                      "item" typed, Escape, and Tavrel's memory
# Needs a build (scripts/build.sh); TAVREL_BUILD_DIR names another build folder;
# TAVREL_BENCH_CPUS=0-3 runs the whole session on those CPUs; TAVREL_BENCH_SHOTS=<folder> keeps
# the compared bands as PNG files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/${TAVREL_BUILD_DIR:-build}"
export TAVREL_PROGRAM="$build/bin/tavrel"
export TAVREL_SAMPLE_APP="$build/TestSupport/SampleApp/tavrel-sample-app"
export TAVREL_SAMPLE_APP_GTK="$build/TestSupport/SampleApp/tavrel-sample-app-gtk"
export TAVREL_HOSTILE_APP="$build/TestSupport/tavrel-test-hostile-app"
for program in "$TAVREL_PROGRAM" "$TAVREL_SAMPLE_APP" "$TAVREL_SAMPLE_APP_GTK" \
               "$TAVREL_HOSTILE_APP" "$build/bench/tavrel-panel-bench"; do
  [ -x "$program" ] || { echo "tavrel-panel-bench: $program is not built" >&2; exit 2; }
done
pin=()
[ -n "${TAVREL_BENCH_CPUS:-}" ] && pin=(taskset -c "$TAVREL_BENCH_CPUS")
exec "${pin[@]}" "$root/scripts/desktop-session.sh" --wm -- "$build/bench/tavrel-panel-bench" "$@"
