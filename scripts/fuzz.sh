#!/usr/bin/env bash
# Fuzzes the predicate parser, formatter and evaluator for a bounded time.
#   scripts/fuzz.sh [--build-only] [SECONDS]   (default 60)
# Builds Platform/Foundation/Fuzz with clang and libFuzzer (+ AddressSanitizer, UBSan) in
# build-fuzz/, starts from the seed corpus in Platform/Foundation/Fuzz/corpus/ (copied, so the
# shipped seeds stay as they are) and leaves any crashing input in build-fuzz/artifacts/.
set -euo pipefail

# --build-only: build the fuzzer and stop (CI builds it while the tests run, and fuzzes after).
build_only=0
if [ "${1:-}" = --build-only ]; then
  build_only=1
  shift
fi
seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [SECONDS]" >&2
  exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAVREL_FUZZ_BUILD_DIR:-$root/build-fuzz}"
fuzz_dir="$root/Platform/Foundation/Fuzz"

CC=clang CXX=clang++ cmake -S "$fuzz_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target predicate_fuzz
[ "$build_only" -eq 0 ] || exit 0

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$build/artifacts"
cp "$fuzz_dir/corpus/"* "$work/corpus/"

"$build/predicate_fuzz" \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
  "$work/corpus"
