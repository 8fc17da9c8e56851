# Sourced by the benchmarks that time `tavrel-cli list` inside their desktop session.
# startListedApp NAME BENCH: starts the Qt sample (qt) or the GTK sample (gtk), each with a generated
# menu that brings its menu bar to about ITEMS items, or mousepad (mousepad), and waits until
# tavrel-cli lists it. Sets `label`, `app` (its pid) and `listed` (the items listed); a program
# that is never listed ends the benchmark, which BENCH names in the message.
# Needs CLI, ITEMS, TMPDIR, and SAMPLE or SAMPLE_GTK for the samples.
startListedApp() {
  # The sample menus list about 70 items; the generated menu brings the total to ITEMS.
  local generated=$(( ITEMS > 70 ? ITEMS - 70 : 0 ))
  case $1 in
    qt) label="Qt sample"; "$SAMPLE" --generated-items $generated >/dev/null 2>&1 & ;;
    gtk) label="GTK sample"; "$SAMPLE_GTK" --generated-items $generated >/dev/null 2>&1 & ;;
    mousepad) label="mousepad"; mousepad --disable-server >/dev/null 2>&1 & ;;
  esac
  app=$!
  for _ in $(seq 100); do
    "$CLI" list >"$TMPDIR/items.json" 2>/dev/null && break
    sleep 0.2
  done
  listed=$(grep -o "\"title\":" "$TMPDIR/items.json" | wc -l)
  [ "$listed" -gt 0 ] || { echo "$2: $label was not listed" >&2; kill $app; exit 1; }
}
