#!/usr/bin/env bash
# Fails when PROGRAM needs a shared library other than the C library and its loader: tavrel-cli
# answers help and usage errors before it loads anything else. A sanitizer build's runtimes (and
# the maths library they bring) are allowed beside them.
#   program-needs-c-alone.sh PROGRAM
set -euo pipefail
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "$1: no dynamic section read" >&2; exit 1; }
others=$(grep -Ev '^(libc\.so\.6|ld-linux-x86-64\.so\.2|libm\.so\.6|lib(asan|ubsan|tsan)\.so\.[0-9]+|libclang_rt\.(asan|ubsan_standalone|tsan)-x86_64\.so)$' <<<"$needed" || true)
if [ -n "$others" ]; then
  echo "$1 needs more than the C library:" $others >&2
  exit 1
fi
echo "$1 needs:" $needed
