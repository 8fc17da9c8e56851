#!/usr/bin/env bash
# Fuzzes the predicate parser, formatter and evaluator for a bounded time or number of inputs.
#   scripts/fuzz.sh [--build-only] [SECONDS]   (default 60)
#   scripts/fuzz.sh --runs N                   N inputs, however long they take (at most an hour)
# Builds Platform/Foundation/Fuzz with clang and libFuzzer (+ AddressSanitizer, UBSan) in
# build-fuzz/, starts from the seed corpus in Platform/Foundation/Fuzz/corpus/ (copied, so the
# shipped seeds stay as they are) and leaves any crashing input in build-fuzz/artifacts/.
set -euo pipefail

# --build-only: build the fuzzer and stop. --runs: a bound that does not depend on how busy the
# machine is (CI fuzzes in the idle scheduling class, beside the tests).
build_only=0
runs=0
bound=(-max_total_time=60 -timeout=10)
usage() {
  echo "usage: $0 [--build-only] [SECONDS] | --runs N" >&2
  exit 2
}
case "${1:-}" in
  --build-only) build_only=1 ;;
  --runs)
    [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || usage
    # A machine busy with other work can hold an input past the usual 10 s: a minute still
    # catches an evaluation that never ends.
    bound=(-runs="$2" -max_total_time=3600 -timeout=60)
    runs=$2
    ;;
  "") ;;
  *)
    [[ "$1" =~ ^[1-9][0-9]*$ ]] || usage
    bound=(-max_total_time="$1")
    ;;
esac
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

log="$work/fuzz.log"
"$build/predicate_fuzz" \
  "${bound[@]}" -max_len=4096 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
  "$work/corpus" 2>&1 | tee "$log"
# The hour's ceiling must not end a run short of its inputs unnoticed, nor may a run that tried
# no input pass.
done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
if [ "${done_runs:-0}" -eq 0 ]; then
  echo "fuzz.sh: the run tried no input" >&2
  exit 1
fi
if [ "$runs" -gt 0 ] && [ "${done_runs:-0}" -lt "$runs" ]; then
  echo "fuzz.sh: the run ended after ${done_runs:-0} of its $runs inputs" >&2
  exit 1
fi
