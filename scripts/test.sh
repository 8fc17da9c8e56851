#!/usr/bin/env bash
# Builds and runs the test suite. Desktop tests start their own private X11 session.
#   scripts/test.sh            every test (unit, desktop and the tree checks) in the normal build
#   scripts/test.sh asan       every unit test and the desktop tests labelled `asan` under
#                              AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/test.sh tsan       the tests labelled `tsan` (runtime and engine) under ThreadSanitizer
# The sanitizer builds compile only the programs they run (targets asan_tests and tsan_tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-default}
"$root/scripts/install-deps.sh"
case "$flavour" in
  default) "$root/scripts/build.sh" default ;;
  asan)    "$root/scripts/build.sh" asan --target asan_tests ;;
  tsan)    "$root/scripts/build.sh" tsan --target tsan_tests ;;
  *) echo "test.sh: unknown flavour '$flavour' (default, asan, tsan)" >&2; exit 2 ;;
esac
case "$flavour" in
  default) dir=build;      args=() ;;
  asan)    dir=build-asan; args=(-L '^(unit|asan)$'); export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
  tsan)    dir=build-tsan; args=(-L tsan); export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ;;
esac
jobs=$(nproc)
cd "$root/$dir"
ctest --output-on-failure --no-tests=error -j "$jobs" "${args[@]}"
