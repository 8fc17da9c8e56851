#!/usr/bin/env bash
# Fails when a program links a GUI library: Qt Gui or Widgets, or what they bring along (EGL, GL,
# fontconfig, freetype, harfbuzz). The command-line tool and the engine stay headless, so that the
# tool starts in a few milliseconds and runs where no display libraries are installed.
#   scripts/check-no-gui-libs.sh PROGRAM...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 PROGRAM..." >&2; exit 2; }
gui='lib(Qt6Gui|Qt6Widgets|Qt6OpenGL|Qt5Gui|Qt5Widgets|EGL|GL|GLX|OpenGL|fontconfig|freetype|harfbuzz)\.so'
status=0
for program in "$@"; do
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [ -n "$needed" ] || { echo "$program: no dynamic section read" >&2; status=1; continue; }
  direct=$(grep -E "^$gui" <<<"$needed" || true)
  # The loader's view as well: a library may bring a GUI library along with it.
  loaded=$(ldd "$program" 2>/dev/null | awk '{print $1}' | grep -E "^$gui" || true)
  if [ -n "$direct$loaded" ]; then
    echo "$program links GUI libraries:" $direct $loaded >&2
    status=1
  else
    echo "$program: $(wc -l <<<"$needed") libraries, none of them a GUI library"
  fi
done
exit $status
