#!/usr/bin/env bash
# Runs bench/tavrel-menu-memory-bench.cpp against the built tavrel and tavrel-cli inside a private
# desktop session.
#   bench/tavrel-menu-memory-bench.sh [ENTRIES...]   (two sizes at least, the first the base;
#       default 600 5000 20000. Needs a build: scripts/build.sh; TAVREL_BUILD_DIR names another
#       build folder; TAVREL_HEAPTRACK_DIR=<folder> also records tavrel with heaptrack there;
#       TAVREL_MEMORY_BENCH_GTK=1 reads the GTK sample; TAVREL_MEMORY_IDLE_SECONDS=<s> how long
#       after the panel hid the last figure is read, default 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/${TAVREL_BUILD_DIR:-build}"
export TAVREL_PROGRAM="$build/bin/tavrel"
export TAVREL_CLI="$build/bin/tavrel-cli"
export TAVREL_SAMPLE_APP="$build/TestSupport/SampleApp/tavrel-sample-app"
export TAVREL_SAMPLE_APP_GTK="$build/TestSupport/SampleApp/tavrel-sample-app-gtk"
for program in "$TAVREL_PROGRAM" "$TAVREL_CLI" "$TAVREL_SAMPLE_APP" \
               "$build/bench/tavrel-menu-memory-bench"; do
  [ -x "$program" ] || { echo "tavrel-menu-memory-bench: $program is not built" >&2; exit 2; }
done
exec "$root/scripts/desktop-session.sh" --wm -- "$build/bench/tavrel-menu-memory-bench" "$@"
