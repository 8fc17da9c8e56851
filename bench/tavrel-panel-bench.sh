#!/usr/bin/env bash
# Runs bench/tavrel-panel-bench.cpp against the built tavrel inside a private desktop session.
#   bench/tavrel-panel-bench.sh   (needs a build: scripts/build.sh; TAVREL_BUILD_DIR names another
#                                  build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/${TAVREL_BUILD_DIR:-build}"
export TAVREL_PROGRAM="$build/bin/tavrel"
export TAVREL_SAMPLE_APP="$build/TestSupport/SampleApp/tavrel-sample-app"
for program in "$TAVREL_PROGRAM" "$TAVREL_SAMPLE_APP" "$build/bench/tavrel-panel-bench"; do
  [ -x "$program" ] || { echo "tavrel-panel-bench: $program is not built" >&2; exit 2; }
done
exec "$root/scripts/desktop-session.sh" --wm -- "$build/bench/tavrel-panel-bench"
