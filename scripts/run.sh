#!/usr/bin/env bash
# The main job: installs what is missing, builds, and starts Tavrel.
#   - On an X11 desktop (DISPLAY answers): runs build/bin/tavrel there. The first launch opens the
#     onboarding window, where the panel's hot key is recorded.
#   - Without a display: starts a private X11 session of its own (Xvfb, a session bus, the
#     accessibility bus, openbox) with mousepad, drives the panel there (hot key, search, Return,
#     Recents), writes a screenshot of every step into a folder it prints, and stops everything
#     it started.
# TAVREL_BUILD_DIR names another build folder (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/${TAVREL_BUILD_DIR:-build}"
"$root/scripts/install-deps.sh"

has_display() {
  [ -n "${DISPLAY:-}" ] && xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1
}

if has_display; then
  "$root/scripts/build.sh" default --target tavrel tavrel-cli
  if [ "${XDG_SESSION_TYPE:-x11}" = wayland ]; then
    echo "run: this is a Wayland session; Tavrel needs X11 (global keys and window activation)" >&2
    exit 1
  fi
  echo "run: starting $build/bin/tavrel on $DISPLAY (quit it from its menu button or with Ctrl+C)"
  exec "$build/bin/tavrel"
fi

"$root/scripts/build.sh" default --target tavrel tavrel-cli tavrel-demo
shots="$build/demo/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$shots"
echo "run: no display; running the panel on mousepad in a private X11 session"
status=0
"$root/scripts/desktop-session.sh" --wm -- \
  env TAVREL_PROGRAM="$build/bin/tavrel" "$build/bin/tavrel-demo" "$shots" || status=$?
echo
echo "run: screenshots in $shots"
ls "$shots"
exit $status
