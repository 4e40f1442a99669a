#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks that the desktop finds
# what it needs there: the programs and the launcher of "Open with", the menu
# entry, the icons, the help in both languages, the English catalogue, the
# manual pages, the software centre's metainfo; that the programs carry no
# library search path of their own; and that the uninstall script takes every
# file away again.
#   install_layout.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
status=0
for path in bin/Vexlo bin/vexlo-open bin/vexlo-extract share/applications/vexlo.desktop \
            share/icons/hicolor/32x32/apps/vexlo.png share/icons/hicolor/16x16/apps/vexlo.png \
            share/vexlo/Vexlo.HLP share/vexlo/Vexlo.en.HLP share/vexlo/translations/vexlo_en.qm \
            share/man/man1/Vexlo.1.gz share/man/man1/vexlo-open.1.gz \
            share/man/man1/vexlo-extract.1.gz share/bash-completion/completions/vexlo-extract \
            share/metainfo/com.tembrix.vexlo.metainfo.xml share/doc/vexlo/copyright; do
  if [ ! -e "$prefix/$path" ]; then
    echo "missing after install: $path" >&2
    status=1
  fi
done
for program in Vexlo vexlo-open vexlo-extract; do
  [ -x "$prefix/bin/$program" ] || { echo "bin/$program is not executable" >&2; status=1; }
  if readelf -d "$prefix/bin/$program" | grep -Eq 'RUNPATH|RPATH'; then
    echo "bin/$program has a library search path: $(readelf -d "$prefix/bin/$program" | grep -E 'RUNPATH|RPATH')" >&2
    status=1
  fi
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
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/com.tembrix.vexlo.metainfo.xml" >&2 ||
  status=1
for page in Vexlo vexlo-open vexlo-extract; do
  warnings=$(gzip -dc "$prefix/share/man/man1/$page.1.gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || { echo "man page $page: $warnings" >&2; status=1; }
done

cmake -DMANIFEST="$build_dir/install_manifest.txt" -P "$source_dir/cmake/uninstall.cmake" >/dev/null
left=$(find "$prefix" -not -type d)
[ -z "$left" ] || { echo "left after uninstall: $left" >&2; status=1; }
for folder in share/vexlo/translations share/vexlo share/doc/vexlo; do
  [ ! -e "$prefix/$folder" ] || { echo "left after uninstall: $folder" >&2; status=1; }
done
exit $status
