#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format (Debian's clang-format 14, with the
# repository's .clang-format) makes of it, and names the files.
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    reformat the files in place instead
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "check-format: clang-format 14 is not installed (scripts/install-deps.sh)" >&2
  exit 2
fi
if ! "$format" --version | grep -q 'version 14\.'; then
  echo "check-format: $format is not clang-format 14; its output differs between versions" >&2
  exit 2
fi
# Tracked files that are present (a deletion not yet committed is not a formatting fault).
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r ls -d -- 2>/dev/null | tr '\n' '\0')
# A check of no files would pass: a tree without them is not this repository.
[ ${#files[@]} -gt 0 ] || { echo "check-format: no tracked C++ files found in $root" >&2; exit 2; }
if [ "${1:-}" = --fix ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$format" -i
  exit 0
fi
# One process per batch of files: --dry-run names every place that would change.
out=$(printf '%s\0' "${files[@]}" | xargs -0 -n 100 -P 2 "$format" --dry-run 2>&1 || true)
if grep -q ': error: ' <<<"$out"; then
  echo "check-format: clang-format failed:" >&2
  grep ': error: ' <<<"$out" >&2
  exit 2
fi
mapfile -t bad < <(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' \
                   <<<"$out" | sort -u)
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: ${#bad[@]} file(s) differ from clang-format; run scripts/check-format.sh --fix:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
