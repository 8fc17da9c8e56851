#!/usr/bin/env bash
# Fails when the commands module loads Qt, itself or through a library it needs: the commands call
# nothing of Qt, and Qt Core with what it brings along (ICU's i18n part, PCRE2-16, libb2 and
# OpenMP, ...) adds a fifth to the time every command spends loading the module.
#   module-loads-no-qt.sh MODULE
set -euo pipefail
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "$1: no dynamic section read" >&2; exit 1; }
qt=$( (echo "$needed"; ldd "$1" | awk '{print $1}') | grep -E '^libQt[0-9]' | sort -u || true)
if [ -n "$qt" ]; then
  echo "$1 loads Qt:" $qt >&2
  exit 1
fi
echo "$1: $(ldd "$1" | wc -l) libraries loaded, none of them Qt"
