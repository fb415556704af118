#!/bin/sh
# libdrelk.so stands without the dialogue's menus and without the result
# writers: it needs no PLplot library, and no symbol of the menus or of
# the figure writers is in it (defined or wanted).
# Usage: check_library_deps.sh path/to/libdrelk.so
set -eu
lib=$1
if ldd "$lib" | grep -i plplot; then
  echo "FAIL: $lib needs PLplot" >&2
  exit 1
fi
# menu1a and menu5_step are screens of the dialogue, post_step its
# post-fit switch, plinit PLplot's start and draw_figure the figure
# writer.
bad=$(nm -C "$lib" | grep -E '\b(drelk::menu1a|drelk::menu5_step|drelk::post_step|plinit|c_plinit|drelk::results::draw_figure)\b' || true)
if [ -n "$bad" ]; then
  echo "FAIL: $lib holds or needs:" >&2
  echo "$bad" >&2
  exit 1
fi
# The check finds what it looks for: the library's own call is there.
nm -C -D "$lib" | grep -q 'drelk::fit(drelk::FitRequest const&)' || {
  echo "FAIL: drelk::fit is not exported by $lib" >&2
  exit 1
}
echo "ok: $lib needs neither the menus nor PLplot"
