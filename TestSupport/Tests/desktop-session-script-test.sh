#!/usr/bin/env bash
# Checks scripts/desktop-session.sh from outside: it passes the command's exit status through,
# runs without standard input, and after it returns (normally, with a stray process left behind,
# or on SIGTERM) nothing it started is still running and its folder is gone, and its session bus
# starts none of the machine's services.
#   desktop-session-script-test.sh SESSION_SCRIPT     (TAVREL_SAMPLE_APP names the sample app)
set -uo pipefail
session=${1:?usage: $0 path/to/desktop-session.sh}
work=$(mktemp -d "${TMPDIR:-/tmp}/session-script-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# Runs inside the session: records every process that carries the session mark as
# "pid starttime comm", then the session folder, then runs "$@".
cat >"$work/list-session.sh" <<'EOF'
#!/usr/bin/env bash
out=$1; shift
for p in /proc/[0-9]*; do
  p=${p#/proc/}
  [ "$p" = $$ ] && continue
  if tr '\0' '\n' 2>/dev/null <"/proc/$p/environ" | grep -qx "TAVREL_SESSION_MARK=$TAVREL_SESSION_MARK"; then
    { read -r stat <"/proc/$p/stat"; } 2>/dev/null || continue
    rest=${stat##*) }
    start=$(echo "$rest" | awk '{print $20}')
    comm=$(cat "/proc/$p/comm" 2>/dev/null)
    case "$comm" in grep|tr|awk|cat) continue ;; esac
    echo "$p $start $comm" >>"$out"
  fi
done
echo "dir $TAVREL_SESSION_DIR" >>"$out"
exec "$@"
EOF
chmod +x "$work/list-session.sh"

# Every process listed in $1 must be gone (a reused pid has another start time).
check_gone() {
  local list=$1 what=$2 pid start comm now rest left=0
  while read -r pid start comm; do
    [ "$pid" = dir ] && continue
    if { read -r now <"/proc/$pid/stat"; } 2>/dev/null; then
      rest=${now##*) }
      [ "$(echo "$rest" | awk '{print $1}')" = Z ] && continue
      [ "$(echo "$rest" | awk '{print $20}')" = "$start" ] || continue
      fail "$what: pid $pid ($comm) still running"
      left=1
    fi
  done <"$list"
  local dir
  dir=$(awk '$1 == "dir" {print $2}' "$list")
  [ -n "$dir" ] && [ -e "$dir" ] && { fail "$what: $dir was not removed"; left=1; }
  return $left
}

expect_listed() {
  local list=$1 comm
  shift
  for comm in "$@"; do
    grep -q " $comm\$" "$list" || fail "$comm was not among the session's processes: $(tr '\n' ' ' <"$list")"
  done
}

# 1. A full session with both applications; nothing is left afterwards.
"$session" --wm --app mousepad --app-sample -- "$work/list-session.sh" "$work/full.txt" true </dev/null
rc=$?
[ $rc -eq 0 ] && pass "full session exits 0" || fail "full session exited $rc"
expect_listed "$work/full.txt" Xvfb dbus-daemon at-spi-bus-laun at-spi2-registr openbox mousepad tavrel-sample-a
check_gone "$work/full.txt" "full session" && pass "full session leaves nothing"

# 2. The command's exit status comes back, with standard input closed.
"$session" -- sh -c 'exit 7' <&-
rc=$?
[ $rc -eq 7 ] && pass "exit status 7 passed through without stdin" || fail "exit status $rc, expected 7"

# 3. A process the command leaves behind is found by its mark, stopped, and fails the session.
"$session" -- "$work/list-session.sh" "$work/stray.txt" sh -c 'sleep 300 & echo "$! 0 sleep" >>"$1"' sh "$work/stray.txt" \
  </dev/null 2>"$work/stray.err"
rc=$?
[ $rc -eq 125 ] && pass "a stray process fails the session with 125" || fail "stray process: exit $rc, expected 125"
grep -q "left running after teardown" "$work/stray.err" || fail "no report of the stray process"
stray=$(awk '$3 == "sleep" {print $1}' "$work/stray.txt" | tail -n 1)
if [ -n "$stray" ] && [ -e "/proc/$stray" ] && ! grep -q '^State:.*Z' "/proc/$stray/status" 2>/dev/null; then
  fail "stray sleep $stray still running"
else
  pass "stray process stopped"
fi
check_gone "$work/stray.txt" "stray session" >/dev/null

# 4. SIGTERM to the script stops the command and tears the session down.
"$session" --wm -- "$work/list-session.sh" "$work/term.txt" sleep 120 </dev/null &
script_pid=$!
for _ in $(seq 1 200); do grep -q '^dir ' "$work/term.txt" 2>/dev/null && break; sleep 0.1; done
kill -TERM "$script_pid"
wait "$script_pid"
rc=$?
[ $rc -eq 143 ] && pass "SIGTERM ends the session with 143" || fail "SIGTERM: exit $rc, expected 143"
check_gone "$work/term.txt" "terminated session" && pass "terminated session leaves nothing"

# 5. A session that cannot start reports 125 and leaves nothing.
TAVREL_SAMPLE_APP=/nonexistent "$session" --app-sample -- true </dev/null 2>"$work/nostart.err"
rc=$?
[ $rc -eq 125 ] && pass "a failed start exits 125" || fail "failed start: exit $rc, expected 125"

# 6. The session bus starts no service installed on the machine (a desktop portal, dconf...): a
#    test meets only the services it starts, whatever the machine has installed.
"$session" -- dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus \
  /org/freedesktop/DBus org.freedesktop.DBus.ListActivatableNames </dev/null >"$work/activatable.txt"
rc=$?
activatable=$(tr -s ' \n' ' ' <"$work/activatable.txt")
if [ $rc -eq 0 ] && [ "$(echo $activatable)" = "array [ org.freedesktop.DBus ]" ]; then
  pass "the session bus can start no installed service"
else
  fail "the session bus can start: $activatable (exit $rc)"
fi

[ $failures -eq 0 ] && echo "all checks passed" || echo "$failures checks failed"
exit $((failures > 0))
