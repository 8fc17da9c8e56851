#!/usr/bin/env bash
# Runs the desktop tests three times in a row while stress-ng keeps every core busy, the way a
# shared CI machine that is also building runs them. A test that fails here depends on time; it
# is fixed at its cause (it waits for a condition), never retried.
#
#   scripts/test-under-load.sh [RUNS]   RUNS rounds (3 by default) against the normal, optimised
#                                       build (build/, without the unit tests, as
#                                       `scripts/test.sh desktop`)
# Every round runs, and the script fails if any round failed. TAVREL_LOAD_WORKERS sets the number
# of stress-ng workers (two per core by default: a developer's machine that also builds is loaded
# like that).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "test-under-load: RUNS must be a positive number" >&2; exit 2; }
unset TAVREL_BUILD_DIR
"$root/scripts/install-deps.sh"
TAVREL_UNIT_TESTS=OFF "$root/scripts/build.sh" default
jobs=$(nproc)
workers=${TAVREL_LOAD_WORKERS:-$((2 * jobs))}

# The load outlives no run of this script: stopped by its pid on every exit, and bounded by
# stress-ng's own timeout should this script be killed outright.
stress-ng --cpu "$workers" --cpu-load 100 --timeout 3h --quiet &
stress_pid=$!
trap 'kill "$stress_pid" 2>/dev/null; wait "$stress_pid" 2>/dev/null || true' EXIT
# The first round starts once every worker is running.
for ((i = 0; i < 100; i++)); do
  kill -0 "$stress_pid" 2>/dev/null || { echo "test-under-load: stress-ng exited" >&2; exit 1; }
  [ "$(pgrep -c -P "$stress_pid" || true)" -ge "$workers" ] && break
  sleep 0.1
done
echo "== test-under-load: $workers stress-ng workers on $jobs cores, $runs rounds"

results=()
failed=0
for ((round = 1; round <= runs; round++)); do
  echo "== test-under-load: round $round of $runs"
  t0=$(date +%s)
  # Each round names what it skipped, failed or not.
  if (cd "$root/build" || exit 1
      status=0
      ctest -L desktop --output-on-failure --no-tests=error -j "$jobs" || status=$?
      "$root/scripts/skipped-tests.sh" . || status=1
      exit $status); then
    outcome=passed
  else
    outcome=FAILED
    failed=$((failed + 1))
  fi
  results+=("$(printf 'round %d  %-6s %5s s' "$round" "$outcome" $(($(date +%s) - t0)))")
done

echo "== test-under-load: results"
printf '%s\n' "${results[@]}"
echo "under-load: $((runs - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
