#!/usr/bin/env bash
# Runs one command inside a private X11 desktop session and returns its exit status.
#
#   scripts/desktop-session.sh [--wm] [--a11y-off] [--app mousepad] [--app-sample] -- COMMAND ARGS...
#
# The session: a private runtime, home and temp folder, Xvfb on a free display (with its own
# cookie), a private session bus that starts no installed service, the accessibility bus started
# enabled, openbox with --wm, and the applications asked for with --app (each waited for on the
# AT-SPI desktop). --a11y-off starts the accessibility bus switched off, as a stock desktop does
# (org.a11y.Status.IsEnabled false, and Qt programs not told to publish their tree regardless):
# applications are then waited for by their window instead. The command sees DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS,
# XDG_RUNTIME_DIR, HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and
# TMPDIR, plus TAVREL_SESSION_DIR, and for the started applications TAVREL_MOUSEPAD_PID,
# TAVREL_SAMPLE_PID and TAVREL_SAMPLE_PRESS_LOG.
# The sample application is the program named by TAVREL_SAMPLE_APP.
#
# Every process the session starts (including those the buses activate, which are re-parented)
# inherits TAVREL_SESSION_MARK; after the orderly teardown any process still carrying it is
# reported, stopped by pid, and the session fails with 125 if the command had succeeded.
# Processes are only ever stopped by pid. Exit status 125 also means the session could not start.
set -uo pipefail

readonly session_failure=125
readonly stop_grace_s=5

usage() {
  echo "usage: $0 [--wm] [--a11y-off] [--app mousepad] [--app-sample] -- COMMAND ARGS..." >&2
  exit 2
}

want_wm=0
want_a11y=1
want_mousepad=0
want_sample=0
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) want_wm=1 ;;
    --a11y-off) want_a11y=0 ;;
    --app)
      [ $# -ge 2 ] || usage
      case "$2" in
        mousepad) want_mousepad=1 ;;
        sample|tavrel-sample-app) want_sample=1 ;;
        *) echo "desktop-session: unknown application '$2' (mousepad, sample)" >&2; exit 2 ;;
      esac
      shift ;;
    --app-sample) want_sample=1 ;;
    --) shift; break ;;
    -h|--help) usage ;;
    *) usage ;;
  esac
  shift
done
[ $# -gt 0 ] || usage

log() { echo "desktop-session: $*" >&2; }

base=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-session.XXXXXX") || exit $session_failure
chmod 700 "$base"
mark="${base##*/}-$$"
mkdir -p "$base"/{run,home,config,data,cache,state,tmp,log}
chmod 700 "$base/run"

# Outer-session variables would point the command at someone else's display or buses.
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS \
      AT_SPI_BUS_ADDRESS NO_AT_BRIDGE SESSION_MANAGER DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE \
      XDG_SESSION_ID XDG_SESSION_TYPE XDG_SESSION_DESKTOP XDG_CURRENT_DESKTOP DESKTOP_SESSION \
      GTK_MODULES QT_QPA_PLATFORM QT_ACCESSIBILITY LC_ALL LANGUAGE
export TAVREL_SESSION_MARK="$mark"
export TAVREL_SESSION_DIR="$base"
export XDG_RUNTIME_DIR="$base/run"
export HOME="$base/home"
export XDG_CONFIG_HOME="$base/config"
export XDG_DATA_HOME="$base/data"
export XDG_CACHE_HOME="$base/cache"
export XDG_STATE_HOME="$base/state"
export TMPDIR="$base/tmp"
export GSETTINGS_BACKEND=memory
# Qt publishes its tree only while IsEnabled is true, unless told to always.
if [ $want_a11y -eq 1 ]; then
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
else
  unset QT_LINUX_ACCESSIBILITY_ALWAYS_ON
fi
export QT_QPA_PLATFORM=xcb
export LANG=C.UTF-8

# Started processes, in start order: "name pid".
started=()
registryd_pid=""
a11y_address=""
command_pid=""
status=$session_failure
interrupted=""

is_alive() {  # a zombie counts as gone
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

carries_mark() {  # builtins only, so the scan never sees a helper of its own
  local -a vars
  { mapfile -d '' -t vars <"/proc/$1/environ"; } 2>/dev/null || return 1
  local v
  for v in "${vars[@]}"; do
    [ "$v" = "TAVREL_SESSION_MARK=$mark" ] && return 0
  done
  return 1
}

comm_of() { local c; { read -r c <"/proc/$1/comm"; } 2>/dev/null; echo "${c:-?}"; }

ours() {  # pid: alive and started in this session
  is_alive "$1" && carries_mark "$1"
}

stop_pid() {  # name pid: TERM, then KILL after the grace time; reaps it when it is a child
  local name=$1 pid=$2 i
  # A process of the session that ended early has been reaped, and its pid may be another
  # program's by now (ids wrap within minutes while tests run side by side): only a process that
  # carries this session's mark is signalled.
  ours "$pid" || { wait "$pid" 2>/dev/null; return 0; }
  kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < stop_grace_s * 20; i++)); do
    ours "$pid" || break
    sleep 0.05
  done
  if ours "$pid"; then
    log "$name (pid $pid) ignored SIGTERM for ${stop_grace_s}s; killing it"
    kill -KILL "$pid" 2>/dev/null
    for ((i = 0; i < 40; i++)); do ours "$pid" || break; sleep 0.05; done
  fi
  wait "$pid" 2>/dev/null
  return 0
}

bus_call() {  # address dest path method args...: prints the literal reply
  local address=$1 dest=$2 path=$3 method=$4
  shift 4
  timeout 5 dbus-send --bus="$address" --print-reply=literal --reply-timeout=2000 \
    --dest="$dest" "$path" "$method" "$@" 2>/dev/null
}

name_owner_pid() {  # address name: the pid of the connection owning name, or nothing
  local reply
  reply=$(bus_call "$1" org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:"$2") || return 1
  reply=${reply##* }
  [[ "$reply" =~ ^[0-9]+$ ]] && echo "$reply"
}

dump_logs() {
  local f
  for f in "$base"/log/*.log; do
    [ -s "$f" ] || continue
    echo "---- ${f##*/}" >&2
    tail -n 40 "$f" >&2
  done
}

teardown() {
  trap '' INT TERM HUP
  if [ -n "$command_pid" ]; then stop_pid command "$command_pid"; fi
  # registryd is activated by the accessibility bus and re-parented, so only the bus knows its pid.
  if [ -n "$a11y_address" ]; then
    registryd_pid=$(name_owner_pid "$a11y_address" org.a11y.atspi.Registry) || registryd_pid=""
  fi
  local i entry name pid
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    entry=${started[i]}
    name=${entry% *}
    pid=${entry##* }
    # Stop registryd right before the bus launcher, whose bus it lives on.
    if [ "$name" = at-spi-bus-launcher ] && [ -n "$registryd_pid" ] && carries_mark "$registryd_pid"; then
      stop_pid at-spi2-registryd "$registryd_pid"
    fi
    stop_pid "$name" "$pid"
  done
  local left=() p
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    [ "$p" = $$ ] && continue
    carries_mark "$p" && is_alive "$p" && left+=("$p")
  done
  if [ ${#left[@]} -gt 0 ]; then
    for p in "${left[@]}"; do
      log "left running after teardown: pid $p ($(comm_of "$p"))"
      stop_pid "$(comm_of "$p")" "$p"
    done
    [ "$status" -eq 0 ] && status=$session_failure
  fi
  rm -rf "$base"
}

on_signal() {
  interrupted=$1
  # Background jobs of a non-interactive shell ignore SIGINT, so the command always gets TERM.
  [ -n "$command_pid" ] && kill -TERM "$command_pid" 2>/dev/null
}
trap 'on_signal TERM' TERM
trap 'on_signal INT' INT
trap 'on_signal HUP' HUP

fail_start() {
  log "$*"
  dump_logs
  teardown
  exit $session_failure
}

# Reads one line that a starting process writes into a FIFO when it is ready.
read_ready_line() {  # fifo timeout_s -> line on stdout
  local line=""
  read -r -t "$2" line <"$1" || true
  echo "$line"
}

start_xvfb() {
  # The server reads every cookie in its file whatever the display number, so a placeholder
  # display is enough here; the client file gets the real number once Xvfb has chosen one.
  local cookie
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  xauth -q -f "$base/run/server-auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null \
    || fail_start "xauth failed"
  mkfifo "$base/run/displayfd"
  Xvfb -displayfd 3 -auth "$base/run/server-auth" -nolisten tcp -noreset \
       -screen 0 1280x1024x24 3>"$base/run/displayfd" </dev/null >"$base/log/xvfb.log" 2>&1 &
  started+=("Xvfb $!")
  local number
  number=$(read_ready_line "$base/run/displayfd" 20)
  [[ "$number" =~ ^[0-9]+$ ]] || fail_start "Xvfb did not report a display"
  export DISPLAY=":$number"
  export XAUTHORITY="$base/run/Xauthority"
  xauth -q -f "$XAUTHORITY" add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null \
    || fail_start "xauth failed"
}

# The system's session configuration lets the bus start any service installed on the machine (a
# desktop portal, dconf, gvfs...) as soon as something asks for its name, so a test would meet
# that service on one machine and its own stand-in on another. This bus starts none: the only
# services on it are those the session or the test starts itself.
write_session_bus_config() {  # file address
  cat >"$1" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>$2</listen>
  <keep_umask/>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="max_replies_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
</busconfig>
EOF
}

start_session_bus() {
  mkfifo "$base/run/busaddress"
  write_session_bus_config "$base/run/session-bus.conf" "unix:path=$base/run/bus"
  dbus-daemon --config-file="$base/run/session-bus.conf" --nofork --print-address=3 \
    3>"$base/run/busaddress" </dev/null >"$base/log/dbus.log" 2>&1 &
  started+=("dbus-daemon $!")
  local address
  address=$(read_ready_line "$base/run/busaddress" 20)
  [ -n "$address" ] || fail_start "the session bus did not start"
  export DBUS_SESSION_BUS_ADDRESS="$address"
}

start_a11y_bus() {
  /usr/libexec/at-spi-bus-launcher --launch-immediately --a11y=$want_a11y \
    </dev/null >"$base/log/at-spi-bus-launcher.log" 2>&1 &
  local pid=$!
  started+=("at-spi-bus-launcher $pid")
  # Any call to org.a11y.Bus before it is owned would activate a second launcher.
  local i reply
  for ((i = 0; i < 400; i++)); do
    is_alive "$pid" || fail_start "at-spi-bus-launcher exited"
    reply=$(bus_call "$DBUS_SESSION_BUS_ADDRESS" org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus)
    [[ "$reply" == *true* ]] && break
    sleep 0.05
  done
  [[ "$reply" == *true* ]] || fail_start "org.a11y.Bus was not owned within 20s"
  # The launcher answers once its own bus daemon is up, which on a loaded machine can take longer
  # than one call waits for its reply: asked again until then.
  a11y_address=""
  local deadline=$((SECONDS + 20))
  while [ -z "$a11y_address" ] && ((SECONDS < deadline)); do
    is_alive "$pid" || fail_start "at-spi-bus-launcher exited"
    a11y_address=$(bus_call "$DBUS_SESSION_BUS_ADDRESS" org.a11y.Bus /org/a11y/bus \
      org.a11y.Bus.GetAddress)
    a11y_address=$(echo $a11y_address)
    [ -n "$a11y_address" ] || sleep 0.1
  done
  [ -n "$a11y_address" ] || fail_start "org.a11y.Bus gave no address within 20s"
}

start_wm() {
  openbox --sm-disable </dev/null >"$base/log/openbox.log" 2>&1 &
  local pid=$! i
  started+=("openbox $pid")
  for ((i = 0; i < 200; i++)); do
    is_alive "$pid" || fail_start "openbox exited"
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.05
  done
  fail_start "openbox did not take the screen within 10s"
}

# True when the application with this pid is a child of the AT-SPI desktop.
on_atspi_desktop() {
  local reply name
  reply=$(bus_call "$a11y_address" org.a11y.atspi.Registry /org/a11y/atspi/accessible/root \
    org.a11y.atspi.Accessible.GetChildren) || return 1
  for name in $reply; do
    [[ "$name" == :* ]] || continue
    [ "$(name_owner_pid "$a11y_address" "$name")" = "$1" ] && return 0
  done
  return 1
}

# True when the application with this pid has a window (by its _NET_WM_PID), framed or not.
has_window() {
  local w
  for w in $(xwininfo -root -tree 2>/dev/null | awk '/^ +0x/ { print $1 }'); do
    xprop -id "$w" _NET_WM_PID 2>/dev/null | grep -q "= $1\$" && return 0
  done
  return 1
}

wait_for_app() {  # name pid
  local i
  for ((i = 0; i < 300; i++)); do
    is_alive "$2" || fail_start "$1 exited during start-up"
    if [ $want_a11y -eq 1 ]; then
      on_atspi_desktop "$2" && return 0
    else
      has_window "$2" && return 0
    fi
    sleep 0.1
  done
  fail_start "$1 (pid $2) did not appear within 30s"
}

start_mousepad() {
  # The memory backend is private to each process, so mousepad reads a key file instead:
  # old-style menus pad every label with spaces, and no session is restored.
  mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
  cat >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" <<'EOF'
[org/xfce/mousepad/preferences/window]
old-style-menu=false

[org/xfce/mousepad/preferences/file]
session-restore='never'
EOF
  GSETTINGS_BACKEND=keyfile mousepad --disable-server \
    </dev/null >"$base/log/mousepad.log" 2>&1 &
  local pid=$!
  started+=("mousepad $pid")
  wait_for_app mousepad "$pid"
  export TAVREL_MOUSEPAD_PID=$pid
}

start_sample() {
  [ -n "${TAVREL_SAMPLE_APP:-}" ] && [ -x "$TAVREL_SAMPLE_APP" ] \
    || fail_start "--app-sample needs TAVREL_SAMPLE_APP to name the built tavrel-sample-app"
  export TAVREL_SAMPLE_PRESS_LOG="$base/tmp/sample-presses.log"
  "$TAVREL_SAMPLE_APP" --press-log "$TAVREL_SAMPLE_PRESS_LOG" \
    </dev/null >"$base/log/sample-app.log" 2>&1 &
  local pid=$!
  started+=("tavrel-sample-app $pid")
  wait_for_app tavrel-sample-app "$pid"
  export TAVREL_SAMPLE_PID=$pid
}

start_xvfb
start_session_bus
start_a11y_bus
[ $want_wm -eq 1 ] && start_wm
[ $want_mousepad -eq 1 ] && start_mousepad
[ $want_sample -eq 1 ] && start_sample

if [ -z "$interrupted" ]; then
  # A background job would get /dev/null as standard input; keep ours when there is one.
  if { exec {stdin_fd}<&0; } 2>/dev/null; then
    "$@" <&"$stdin_fd" &
    command_pid=$!
    exec {stdin_fd}<&-
  else
    "$@" </dev/null &
    command_pid=$!
  fi
  # wait returns early when a trapped signal arrives; then teardown stops the command with a
  # time limit, since it may ignore the TERM it was sent.
  while :; do
    wait "$command_pid"
    status=$?
    is_alive "$command_pid" || { command_pid=""; break; }
    [ -n "$interrupted" ] && break
  done
fi
if [ -n "$interrupted" ]; then
  case "$interrupted" in INT) status=130 ;; HUP) status=129 ;; *) status=143 ;; esac
fi
teardown
exit "$status"
