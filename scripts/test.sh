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
#                                           build hides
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

run_part() {
  local part=$1 dir args=()
  case "$part" in
    unit)
      TAVREL_UNIT_TESTS=ON "$root/scripts/build.sh" default
      dir=build; args=(-L '^unit$') ;;
    desktop)
      # CI builds no benchmarks here: it never runs them, and they cost compile time.
      TAVREL_UNIT_TESTS=OFF TAVREL_BUILD_BENCH=${TAVREL_BUILD_BENCH:-$([ -n "${CI:-}" ] && echo OFF || echo ON)} \
        "$root/scripts/build.sh" default
      dir=build ;;
    optimised)
      TAVREL_UNIT_TESTS=OFF TAVREL_BUILD_BENCH=OFF "$root/scripts/build.sh" default \
        --target optimised_tests
      dir=build; args=(-L optimised) ;;
    asan)
      "$root/scripts/build.sh" asan
      dir=build-asan
      # LeakSanitizer too, less the allocations that system libraries keep until the process
      # ends (scripts/lsan-suppressions.txt; docs/conventions.md says which and why).
      export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
             LSAN_OPTIONS=suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0 \
             UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
    tsan)
      "$root/scripts/build.sh" tsan --target tsan_tests
      dir=build-tsan; args=(-L tsan)
      export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ;;
  esac
  (cd "$root/$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" "${args[@]}")
}

times=()
for part in "${parts[@]}"; do
  echo "== test.sh: $part"
  t0=$(date +%s)
  run_part "$part"
  times+=("$(printf '%-8s %6s s' "$part" $(($(date +%s) - t0)))")
done
echo "== test.sh: all passed"
printf '%s\n' "${times[@]}"
