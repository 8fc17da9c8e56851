#!/usr/bin/env bash
# Runs the desktop tests round after round while stress-ng keeps the processors busy, the way a
# shared CI machine that is also building runs them, and lists every failure: its test, its round
# and its first failing line. A test that fails here depends on time; it is mended at its cause (it
# waits for a condition), never retried.
#
#   scripts/test-under-load.sh [-k ROUNDS] [-R REGEX] [--cpus LIST] [--no-build] [RUNS]
#     -k ROUNDS, RUNS  rounds (3 by default); every round runs every chosen test once
#     -R REGEX         only the desktop tests whose ctest name matches (all of them by default)
#     --cpus LIST      runs the load, the build and the tests on these processors only
#                      (taskset's list, e.g. 4,5; all by default)
#     --no-build       runs the tests as build/ has them (built for them beforehand)
# Against the normal, optimised build (build/, without the unit tests, as `scripts/test.sh
# desktop`). Each test program starts its own private desktop session (scripts/desktop-session.sh),
# so each round of each test runs in a session of its own. TAVREL_LOAD_WORKERS sets the number of
# stress-ng workers (two per processor used by default: a developer's machine that also builds is
# loaded like that). Every round runs; the script fails if any failed. Each round's ctest log is
# kept in build/under-load/round-N.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() {
  echo "usage: $0 [-k ROUNDS] [-R REGEX] [--cpus LIST] [--no-build] [RUNS]" >&2
  exit 2
}
runs=3
regex=""
cpus=""
build=1
while [ $# -gt 0 ]; do
  case "$1" in
    -k) [ $# -ge 2 ] || usage; runs=$2; shift ;;
    -R) [ $# -ge 2 ] || usage; regex=$2; shift ;;
    --cpus) [ $# -ge 2 ] || usage; cpus=$2; shift ;;
    --no-build) build=0 ;;
    -h|--help) usage ;;
    -*) usage ;;
    *) runs=$1 ;;
  esac
  shift
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "test-under-load: ROUNDS must be a positive number" >&2; exit 2; }
pinned=()
if [ -n "$cpus" ]; then
  taskset -c "$cpus" true 2>/dev/null || { echo "test-under-load: no such processors '$cpus'" >&2; exit 2; }
  pinned=(taskset -c "$cpus")
fi
unset TAVREL_BUILD_DIR
# nproc counts the processors this process may run on: those of --cpus once pinned.
jobs=$("${pinned[@]}" nproc)
if [ $build -eq 1 ]; then
  "$root/scripts/install-deps.sh"
  TAVREL_UNIT_TESTS=OFF "${pinned[@]}" "$root/scripts/build.sh" default -j $((jobs + 1))
fi
workers=${TAVREL_LOAD_WORKERS:-$((2 * jobs))}

# The load outlives no run of this script: stopped by its pid on every exit, and bounded by
# stress-ng's own timeout should this script be killed outright.
"${pinned[@]}" stress-ng --cpu "$workers" --cpu-load 100 --timeout 6h --quiet &
stress_pid=$!
trap 'kill "$stress_pid" 2>/dev/null; wait "$stress_pid" 2>/dev/null || true' EXIT
# The first round starts once every worker is running.
for ((i = 0; i < 100; i++)); do
  kill -0 "$stress_pid" 2>/dev/null || { echo "test-under-load: stress-ng exited" >&2; exit 1; }
  [ "$(pgrep -c -P "$stress_pid" || true)" -ge "$workers" ] && break
  sleep 0.1
done
echo "== test-under-load: $workers stress-ng workers on $jobs processors${cpus:+ ($cpus)}," \
     "$runs rounds${regex:+ of the desktop tests matching \"$regex\"}"

logs="$root/build/under-load"
rm -rf "$logs"
mkdir -p "$logs"
select=(-L desktop)
[ -z "$regex" ] || select+=(-R "$regex")

# The failures of one round's ctest log, one line each: round, test program, case and the first
# line that failed. GoogleTest writes "FILE:LINE: Failure" before the case's "[  FAILED  ]"; a
# program that failed without one (a timeout, a crash, a session that did not start or left a
# process behind) is named with the last line it wrote.
failures() {
  awk -v round="$1" -v root="$root/" '
    function short(line) {
      if (index(line, root) == 1) return substr(line, length(root) + 1)
      sub(/^(\.\.\/)+/, "", line)  # sources named relative to the build tree
      return line
    }
    /^[0-9]+\/[0-9]+ Test: / { program = $3; named = 0; first = ""; last = ""; running = ""; next }
    /^\[ RUN      \] / { first = ""; running = $4; next }
    /^\[       OK \] |^\[  SKIPPED \] / { running = ""; next }
    first == "" && /:[0-9]+: Failure$/ { first = short($0); next }
    # The line that ends a case ends with its time (a parameterised one names its parameter first);
    # the summary at the end lists the cases again without it.
    /^\[  FAILED  \] .* \([0-9]+ ms\)$/ {
      name = $4
      sub(/,$/, "", name)
      printf "round %d  %s  %s  %s\n", round, program, name, (first == "" ? "(no failing line)" : first)
      named = 1; running = ""; next
    }
    /^Test Failed/ && !named {
      # A timeout or a crash ends the program inside the case that was running.
      printf "round %d  %s  %s  %s\n", round, program, (running == "" ? "(program)" : running), last
      next
    }
    /^Test time = / { next }
    /^<end of output>$/ { next }
    NF > 0 && !/^-+$/ { last = short($0) }
  ' "$2"
}

results=()
found=()
failed=0
for ((round = 1; round <= runs; round++)); do
  echo "== test-under-load: round $round of $runs"
  t0=$(date +%s)
  # Each round names what it skipped, failed or not.
  if (cd "$root/build" || exit 1
      status=0
      "${pinned[@]}" ctest "${select[@]}" --output-on-failure --no-tests=error -j "$jobs" || status=$?
      "$root/scripts/skipped-tests.sh" . || status=1
      exit $status); then
    outcome=passed
  else
    outcome=FAILED
    failed=$((failed + 1))
  fi
  cp "$root/build/Testing/Temporary/LastTest.log" "$logs/round-$round.log"
  mapfile -t round_found < <(failures "$round" "$logs/round-$round.log")
  [ ${#round_found[@]} -eq 0 ] || printf '%s\n' "${round_found[@]}"
  found+=("${round_found[@]}")
  results+=("$(printf 'round %d  %-6s %5s s' "$round" "$outcome" $(($(date +%s) - t0)))")
done

echo "== test-under-load: rounds"
printf '%s\n' "${results[@]}"
echo "== test-under-load: failures (round, test program, case, first failing line)"
if [ ${#found[@]} -eq 0 ]; then
  echo "none"
else
  printf '%s\n' "${found[@]}"
fi
echo "under-load: $((runs - failed)) of $runs rounds passed, ${#found[@]} failures; logs in $logs"
[ "$failed" -eq 0 ]
