#!/usr/bin/env bash
# Names every GoogleTest case that the last ctest run in a build tree skipped, with the reason it
# gave and where. ctest counts a test program whose cases skipped as passed, so without this a
# skip would not show in CI's output at all. Fails when a skip gives no reason.
#   scripts/skipped-tests.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
log=${1:?usage: skipped-tests.sh BUILD_DIR}/Testing/Temporary/LastTest.log
[ -f "$log" ] || { echo "skipped-tests: no ctest log in $1" >&2; exit 2; }
# GoogleTest writes a skip as "FILE:LINE: Skipped", the reason's lines, then "[  SKIPPED ] CASE".
awk -v root="$root/" '
  /^[0-9]+\/[0-9]+ Test: / { program = $3; next }
  /^[^ ].*:[0-9]+: Skipped$/ {
    at = substr($0, 1, length($0) - length(": Skipped"))
    if (index(at, root) == 1) at = substr(at, length(root) + 1)
    reason = ""; inSkip = 1; next
  }
  inSkip && /^\[  SKIPPED \] / {
    inSkip = 0; ++count
    if (reason == "") { reason = "(no reason given)"; ++bare }
    lines[count] = sprintf("  %s %s: %s (%s)", program, $4, reason, at)
    next
  }
  inSkip && NF > 0 { reason = reason (reason == "" ? "" : " ") $0 }
  END {
    if (count == 0) { print "== skipped: none"; exit 0 }
    print "== skipped: " count " test case" (count == 1 ? "" : "s")
    for (i = 1; i <= count; ++i) print lines[i]
    if (bare > 0) {
      print "skipped-tests: " bare " skip(s) above give no reason; every skip must say why" > "/dev/stderr"
      exit 1
    }
  }
' "$log"
