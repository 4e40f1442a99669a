#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks that the desktop finds
# what it needs there: the programs and the launcher of "Open with", the menu
# entry, the icons, the help.
#   install_layout.sh BUILD_DIR
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
status=0
for path in bin/Vexlo bin/vexlo-open bin/vexlo-extract share/applications/vexlo.desktop \
            share/icons/hicolor/32x32/apps/vexlo.png share/icons/hicolor/16x16/apps/vexlo.png \
            share/vexlo/Vexlo.HLP; do
  if [ ! -e "$prefix/$path" ]; then
    echo "missing after install: $path" >&2
    status=1
  fi
done
for program in Vexlo vexlo-open; do
  [ -x "$prefix/bin/$program" ] || { echo "bin/$program is not executable" >&2; status=1; }
done
# "Open with" hands the file to the launcher, which lives beside the program.
grep -qx 'Exec=vexlo-open %f' "$prefix/share/applications/vexlo.desktop" ||
  { echo "the desktop entry does not start the launcher with the file" >&2; status=1; }
for size in 16 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/vexlo.png
  found=$(identify -format '%wx%h' "$icon" 2>/dev/null || true)
  [ "$found" = "${size}x${size}" ] || { echo "the ${size}x${size} icon is '$found'" >&2; status=1; }
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/vexlo.svg" 2>/dev/null ||
  { echo "no scalable icon" >&2; status=1; }
desktop-file-validate "$prefix/share/applications/vexlo.desktop" || status=1
exit $status
