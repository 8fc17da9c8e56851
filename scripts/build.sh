#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh                 -> build/        (RelWithDebInfo; TAVREL_UNIT_TESTS=OFF leaves
#                                                     the unit tests out)
#   scripts/build.sh asan            -> build-asan/   (AddressSanitizer + UndefinedBehaviorSanitizer)
#   scripts/build.sh tsan            -> build-tsan/   (ThreadSanitizer)
# TAVREL_BUILD_DIR=<dir> builds into that folder instead (several trees side by side).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-default}
shift || true
case "$flavour" in
  default) dir=build;      extra=(-DTAVREL_UNIT_TESTS=${TAVREL_UNIT_TESTS:-ON}
                                  -DTAVREL_BUILD_BENCH=${TAVREL_BUILD_BENCH:-ON}) ;;
  # The sanitizer trees: clang, unoptimised. It compiles them two to three times faster than GCC
  # at -O1, and the tests spend their time waiting for applications rather than computing
  # (docs/conventions.md).
  asan)    dir=build-asan; extra=(-DTAVREL_SANITIZE="address;undefined" -DTAVREL_BUILD_BENCH=OFF
                                  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  tsan)    dir=build-tsan; extra=(-DTAVREL_SANITIZE=thread -DTAVREL_BUILD_BENCH=OFF
                                  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "build.sh: unknown flavour '$flavour' (default, asan, tsan)" >&2; exit 2 ;;
esac
dir=${TAVREL_BUILD_DIR:-$dir}
# Compiler-cache hits across build folders and clones: paths are hashed relative to the tree.
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/tavrel-ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
mkdir -p "$CCACHE_DIR"
# CI: warnings are errors, and debug information is line tables only (stack traces keep file and
# line; the full form costs about a quarter of the compile time). TAVREL_DEBUG_INFO=full|lines
# overrides.
werror=OFF
debuginfo=full
if [ -n "${CI:-}" ]; then
  werror=ON
  debuginfo=lines
fi
debuginfo=${TAVREL_DEBUG_INFO:-$debuginfo}
cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTAVREL_WERROR=$werror -DTAVREL_DEBUG_INFO=$debuginfo "${extra[@]}" >/dev/null
cmake --build "$root/$dir" "$@"
