#!/usr/bin/env bash
# Builds and runs the test suite. Desktop tests start their own private X11 session.
#   scripts/test.sh            all tests in the normal build
#   scripts/test.sh asan       all tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/test.sh tsan       the tests labelled `tsan` (runtime and engine) under ThreadSanitizer
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-default}
"$root/scripts/install-deps.sh"
if [ "$flavour" = tsan ]; then
  "$root/scripts/build.sh" tsan --target tsan_tests
else
  "$root/scripts/build.sh" "$flavour"
fi
case "$flavour" in
  default) dir=build;      args=() ;;
  asan)    dir=build-asan; args=(); export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
  tsan)    dir=build-tsan; args=(-L tsan); export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ;;
esac
jobs=$(nproc)
cd "$root/$dir"
ctest --output-on-failure --no-tests=error -j "$jobs" "${args[@]}"
