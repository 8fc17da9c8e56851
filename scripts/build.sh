#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh                 -> build/        (RelWithDebInfo)
#   scripts/build.sh asan            -> build-asan/   (AddressSanitizer + UndefinedBehaviorSanitizer)
#   scripts/build.sh tsan            -> build-tsan/   (ThreadSanitizer)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-default}
shift || true
case "$flavour" in
  default) dir=build;      extra=() ;;
  asan)    dir=build-asan; extra=(-DTAVREL_SANITIZE="address;undefined" -DTAVREL_BUILD_BENCH=OFF) ;;
  tsan)    dir=build-tsan; extra=(-DTAVREL_SANITIZE=thread -DTAVREL_BUILD_BENCH=OFF) ;;
  *) echo "build.sh: unknown flavour '$flavour' (default, asan, tsan)" >&2; exit 2 ;;
esac
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTAVREL_WERROR=$werror "${extra[@]}" >/dev/null
cmake --build "$root/$dir" "$@"
