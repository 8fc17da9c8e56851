#!/usr/bin/env bash
# Runs clang-tidy 14 with the checks of .clang-tidy over the sources of the headless libraries
# (Platform, Ulmora, Branchwise, the engine, the scripts service and the command-line core; not
# their tests) in the compile database of one build tree, in parallel, with the project's own
# headers they include. Any finding fails. The GUI libraries are left out to keep the stage at a
# few minutes on two cores: their parse is most of the cost and their checks would add little.
#   scripts/clang-tidy.sh [BUILD_DIR]     (default: build-asan, the tree CI builds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-asan}
[ -f "$dir/compile_commands.json" ] || { echo "clang-tidy.sh: no compile_commands.json in $dir" >&2; exit 2; }
areas='Platform|QuorKit|QuorKitPrivate|Ulmora|Branchwise|Packages|Features|TestSupport'
headless='Platform|Ulmora|Branchwise|Packages/MenuBarService|Packages/UserScriptService|Packages/TavrelCLICore'
out=$(mktemp)
db=$(mktemp -d)
trap 'rm -rf "$out" "$db"' EXIT
# A unity build's database names its batches, not the sources. The checks read each batch as it
# is compiled, every source of it included: a source's findings are reported under its own path,
# and one parse a batch rather than one a source takes about half the processor time
# (docs/conventions.md). A batch is read when a program source of the headless libraries is in it.
# A stage that read nothing would pass: every tracked program source of those libraries must be
# in a batch read (the fuzzer's own source is built by scripts/fuzz.sh, in a tree of its own).
python3 - "$dir/compile_commands.json" "$db/compile_commands.json" "$root" "$headless" \
  >"$db/counts" <<'PY'
import json, re, subprocess, sys
root, headless = sys.argv[3], sys.argv[4]
program = re.compile(r"^%s/(?!.*/(Tests|Fuzz)/)(%s)/([^/]+/)*[^/]+\.cpp$" % (re.escape(root), headless))
entries, read = [], set()
for entry in json.load(open(sys.argv[1])):
    sources = [entry["file"]]
    if "/Unity/unity_" in entry["file"]:
        sources = re.findall(r'#include "([^"]+)"', open(entry["file"]).read())
    mine = [source for source in sources if program.match(source)]
    if mine:
        entries.append(entry)
        read.update(mine)
json.dump(entries, open(sys.argv[2], "w"))
tracked = subprocess.run(["git", "-C", root, "ls-files", "-z", "--", "*.cpp"], check=True,
                         capture_output=True, text=True).stdout.split("\0")
unread = sorted({root + "/" + path for path in tracked if program.match(root + "/" + path)} - read)
for source in unread if read else []:
    print("clang-tidy: %s is in no batch of the compile database" % source[len(root) + 1:],
          file=sys.stderr)
if not entries or unread:
    print("clang-tidy: %d of %d program sources would be read: the stage would check less than "
          "it should" % (len(read), len(read) + len(unread)), file=sys.stderr)
    sys.exit(1)
print(len(entries), len(read))
PY
read -r batches sources <"$db/counts"
status=0
# GCC's own warning options in the database are unknown to Clang, and the compiler's warnings
# (-Werror in CI builds) are the build's business, not this stage's.
run-clang-tidy-14 -p "$db" -j "$(nproc)" -quiet -header-filter="^$root/($areas)/" \
  -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-error \
  >"$out" 2>&1 || status=$?
# run-clang-tidy lists every file it ran on; only findings and failures are worth reading.
grep -E 'warning:|error:' -A3 "$out" | grep -v '^clang-tidy-14 ' || true
if [ $status -ne 0 ] || grep -qE '(warning|error):' "$out"; then
  echo "clang-tidy: findings above" >&2
  exit 1
fi
# run-clang-tidy names each file it starts: fewer names than batches chosen is a batch unread.
ran=$(grep -c '^clang-tidy-14 ' "$out" || true)
if [ "$ran" -ne "$batches" ]; then
  echo "clang-tidy: $ran of $batches batches were read" >&2
  exit 1
fi
echo "clang-tidy: $batches batches ($sources program sources), no findings"
