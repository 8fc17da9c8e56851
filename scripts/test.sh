#!/usr/bin/env bash
# Builds and runs the tests. Desktop tests start their own private X11 session.
#   scripts/test.sh          the full run, in three build trees:
#                              build-asan/  everything (unit tests, the programs, the desktop tests
#                                           and the tree checks) under AddressSanitizer (with
#                                           LeakSanitizer) + UndefinedBehaviorSanitizer
#                              build-tsan/  the tests labelled `tsan` (runtime, store, engine) under
#                                           ThreadSanitizer
#                              build/       the tests labelled `optimised` again (the running
#                                           program's end-to-end tests and the engine's desktop
#                                           tests), against the optimised programs a user runs:
#                                           timing faults show there that the slower sanitizer
#                                           build hides (left out with fewer than 4 processors)
#   scripts/test.sh asan|tsan|optimised   one part of the full run
#   scripts/test.sh unit     the unit tests in the normal build (build/; the quick loop while
#                            developing)
#   scripts/test.sh desktop  the desktop tests and tree checks against the normal, optimised build
#                            (build/, without the unit tests)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
unset TAVREL_BUILD_DIR  # the parts use their own trees
flavour=${1:-all}
case "$flavour" in
  all) parts=(asan tsan optimised) ;;
  unit|desktop|asan|tsan|optimised) parts=("$flavour") ;;
  *) echo "test.sh: unknown part '$flavour' (all, unit, desktop, asan, tsan, optimised)" >&2; exit 2 ;;
esac
"$root/scripts/install-deps.sh"
jobs=$(nproc)

build_part() {
  case "$1" in
    unit) TAVREL_UNIT_TESTS=ON "$root/scripts/build.sh" default ;;
    # CI builds no benchmarks here: it never runs them, and they cost compile time.
    desktop) TAVREL_UNIT_TESTS=OFF TAVREL_BUILD_BENCH=${TAVREL_BUILD_BENCH:-$([ -n "${CI:-}" ] && echo OFF || echo ON)} \
               "$root/scripts/build.sh" default ;;
    optimised) TAVREL_UNIT_TESTS=OFF TAVREL_BUILD_BENCH=OFF "$root/scripts/build.sh" default \
                 --target optimised_tests ;;
    asan) "$root/scripts/build.sh" asan ;;
    tsan) "$root/scripts/build.sh" tsan --target tsan_tests ;;
  esac
}

test_part() (
  local part=$1 dir args=()
  case "$part" in
    unit) dir=build; args=(-L '^unit$') ;;
    desktop) dir=build ;;
    optimised) dir=build; args=(-L optimised) ;;
    asan)
      dir=build-asan
      # LeakSanitizer too, less the allocations that system libraries keep until the process
      # ends (scripts/lsan-suppressions.txt; docs/conventions.md says which and why).
      export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
             LSAN_OPTIONS=suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0 \
             UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
    tsan)
      dir=build-tsan; args=(-L tsan)
      export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ;;
  esac
  # The sanitizer tree's desktop tests spend most of their time waiting for applications: one
  # test program more than there are processors keeps them busy (docs/conventions.md).
  local parallel=$jobs
  [ "$part" = asan ] && parallel=$((jobs + 1))
  local status=0
  cd "$root/$dir"
  ctest --output-on-failure --no-tests=error -j "$parallel" "${args[@]}" || status=$?
  # ctest counts a program whose cases skipped as passed: each skip is named, with its reason.
  "$root/scripts/skipped-tests.sh" . || status=1
  return $status
)

times=()
timed() {
  local label=$1 t0
  shift
  echo "== test.sh: $label"
  t0=$(date +%s)
  "$@"
  times+=("$(printf '%-28s %6s s' "$label" $(($(date +%s) - t0)))")
}

if [ "$flavour" = all ]; then
  # The optimised tree's run repeats tests the sanitizer tree has run, against faster programs.
  # With fewer than 4 processors its build and tests would take a cold run past the hour
  # (docs/conventions.md); there it is left to `scripts/test.sh optimised` and to
  # scripts/test-under-load.sh, which runs that tree's desktop tests on a loaded machine.
  optimised=yes
  if [ "$jobs" -lt 4 ]; then
    optimised=no
    echo "== test.sh: $jobs processors: the optimised tree's run is left out (scripts/test.sh optimised runs it)"
  fi
  # The desktop tests spend much of their time waiting for applications, so the other two trees
  # are built meanwhile, at the lowest priority: they take only the processor time the sanitizer
  # tests leave idle, and the tests keep the machine as they would have it alone
  # (docs/conventions.md).
  timed "asan: build" build_part asan
  later_log=$(mktemp)
  # A failed test ends the run: the builds still going in the background end with it.
  stop_tree() {
    local child
    for child in $(pgrep -P "$1"); do stop_tree "$child"; done
    kill "$1" 2>/dev/null || true
  }
  trap '[ -z "${later:-}" ] || stop_tree "$later"; rm -f "$later_log" "${later_status:-}"' EXIT
  # The builds' status goes to a file: once process ids wrap around during the tests, `wait` may
  # no longer know the child (it then fails with 127), though it still returns only once it ended.
  later_status=$(mktemp)
  (
    status=0
    {
      renice -n 19 "$BASHPID" >/dev/null && build_part tsan &&
        { [ "$optimised" = no ] || build_part optimised; }
    } || status=$?
    echo "$status" >"$later_status"
  ) >"$later_log" 2>&1 &
  later=$!
  timed "asan: tests" test_part asan
  t0=$(date +%s)
  wait "$later" 2>/dev/null || true
  if [ "$(cat "$later_status")" != 0 ]; then
    later=""
    cat "$later_log"
    echo "test.sh: building the ThreadSanitizer or the optimised tree failed (above)" >&2
    exit 1
  fi
  later=""
  rest=tsan
  [ "$optimised" = no ] || rest="tsan, optimised"
  times+=("$(printf '%-28s %6s s' "$rest: build (rest)" $(($(date +%s) - t0)))")
  timed "tsan: tests" test_part tsan
  [ "$optimised" = no ] || timed "optimised: tests" test_part optimised
else
  for part in "${parts[@]}"; do
    timed "$part: build" build_part "$part"
    timed "$part: tests" test_part "$part"
  done
fi
echo "== test.sh: all passed"
printf '%s\n' "${times[@]}"
