#!/usr/bin/env bash
# The main job, runnable on a machine with no desktop: installs what is missing, builds, starts a
# private X11 session with the sample application (and mousepad), and shows tavrel-cli at work:
# it lists the menu items of the application in front, presses one by its indices, and shows
# that the application received the press. Everything it started is stopped at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" default --target tavrel-cli tavrel-sample-app

export TAVREL_CLI="$root/build/bin/tavrel-cli"
export TAVREL_SAMPLE_APP="$root/build/TestSupport/SampleApp/tavrel-sample-app"

exec "$root/scripts/desktop-session.sh" --wm -- bash -c '
set -euo pipefail
say() { printf "\n\033[1m%s\033[0m\n" "$*"; }
json_items() { python3 -c "import json,sys; d=json.load(sys.stdin); print(len(d[\"items\"]))"; }

if command -v mousepad >/dev/null; then
  say "Starting mousepad"
  mousepad --disable-server >/dev/null 2>&1 &
  mousepad_pid=$!
  sleep 2
  say "$ tavrel-cli list   (mousepad is in front)"
  "$TAVREL_CLI" list > "$TMPDIR/mousepad.json"
  echo "$(json_items < "$TMPDIR/mousepad.json") menu items; the first three:"
  python3 -c "import json,sys; [print(\"  \", json.dumps(i, ensure_ascii=False)) for i in json.load(sys.stdin)[\"items\"][:3]]" < "$TMPDIR/mousepad.json"
  kill "$mousepad_pid"; wait "$mousepad_pid" 2>/dev/null || true
fi

say "Starting the sample application"
press_log="$TMPDIR/presses.log"
"$TAVREL_SAMPLE_APP" --press-log "$press_log" >/dev/null 2>&1 &
sample_pid=$!
sleep 2

say "$ tavrel-cli list -p '\''path BEGINSWITH \"File\"'\''   (everything but the File menu)"
"$TAVREL_CLI" list -p "path BEGINSWITH \"File\"" | json_items | sed "s/$/ menu items/"

say "$ tavrel-cli list"
"$TAVREL_CLI" list > "$TMPDIR/sample.json"
indices=$(python3 -c "
import json,sys
items = json.load(sys.stdin)[\"items\"]
item = next(i for i in items if i[\"path\"] == [\"Edit\", \"Copy\"])
print(json.dumps(item, ensure_ascii=False), file=sys.stderr)
print(\" \".join(map(str, item[\"indices\"])))" < "$TMPDIR/sample.json")

say "$ tavrel-cli select $indices"
"$TAVREL_CLI" select $indices
sleep 0.5
say "The sample application recorded:"
cat "$press_log"

say "$ tavrel-cli select 0 99   (no such item)"
"$TAVREL_CLI" select 0 99 || echo "(exit status $?)"

kill "$sample_pid"; wait "$sample_pid" 2>/dev/null || true
'
