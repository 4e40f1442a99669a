#!/usr/bin/env bash
# Installs the build (stripped, as the README says) into a fresh prefix and
# checks that the desktop finds what it needs there: the programs and the
# launcher of "Open with", the menu entry under its AppStream id and the old
# entry that keeps users' associations, the icons, the help, the manual
# pages, the software centre's metainfo; that the programs carry no library
# search path of their own and no symbols; that each package's component
# holds its own files; and that the uninstall script takes every file away
# again, with the folders the install made, and leaves a folder that was
# there before.
#   install_layout.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
# The installs here write the build tree's records of the last install: those
# of an install the user made from this tree come back at the end, so that
# its uninstall still knows what to take away.
records=(install_manifest.txt install_manifest_tool.txt install_manifest_desktop.txt install_folders.txt)
mkdir "$work/records"
for record in "${records[@]}"; do
  [ ! -e "$build_dir/$record" ] || cp -p "$build_dir/$record" "$work/records/"
done
restore_records() {
  for record in "${records[@]}"; do
    rm -f "$build_dir/$record"
    [ ! -e "$work/records/$record" ] || cp -p "$work/records/$record" "$build_dir/"
  done
  rm -rf "$work"
}
trap restore_records EXIT
prefix=$work/prefix
status=0
fault() { echo "$*" >&2; status=1; }

# The tool's component is the vexlo-extract package: exactly these files.
cmake --install "$build_dir" --prefix "$work/tool" --component tool >/dev/null
tool_files=$(cd "$work/tool" && find . -not -type d | sort | tr '\n' ' ')
expected="./bin/vexlo-extract ./share/bash-completion/completions/vexlo-extract \
./share/doc/vexlo-extract/changelog.gz ./share/doc/vexlo-extract/copyright \
./share/man/man1/vexlo-extract.1.gz ./share/metainfo/com.tembrix.vexlo_extract.metainfo.xml "
[ "$tool_files" = "$expected" ] || fault "the tool's component holds: $tool_files"
cmake --install "$build_dir" --prefix "$work/desktop" --component desktop >/dev/null
[ ! -e "$work/desktop/bin/vexlo-extract" ] || fault "the desktop's component holds the tool"
rm -rf "$work/tool" "$work/desktop"

# A folder that was there before the install, with nothing in it.
mkdir -p "$prefix/share/man"
cmake --install "$build_dir" --prefix "$prefix" --strip >/dev/null
for path in bin/Vexlo bin/vexlo-open bin/vexlo-extract share/applications/com.tembrix.vexlo.desktop \
            share/applications/vexlo.desktop \
            share/icons/hicolor/32x32/apps/vexlo.png share/icons/hicolor/16x16/apps/vexlo.png \
            share/vexlo/Vexlo.HLP share/man/man1/Vexlo.1.gz share/man/man1/vexlo-open.1.gz \
            share/man/man1/vexlo-extract.1.gz share/bash-completion/completions/vexlo-extract \
            share/metainfo/com.tembrix.vexlo.metainfo.xml \
            share/metainfo/com.tembrix.vexlo_extract.metainfo.xml \
            share/doc/vexlo/copyright share/doc/vexlo-extract/copyright; do
  [ -e "$prefix/$path" ] || fault "missing after install: $path"
done
for program in Vexlo vexlo-open vexlo-extract; do
  [ -x "$prefix/bin/$program" ] || fault "bin/$program is not executable"
  if readelf -d "$prefix/bin/$program" | grep -Eq 'RUNPATH|RPATH'; then
    fault "bin/$program has a library search path: $(readelf -d "$prefix/bin/$program" | grep -E 'RUNPATH|RPATH')"
  fi
  if readelf -S "$prefix/bin/$program" | grep -Eq '\.symtab|\.debug_info'; then
    fault "bin/$program is not stripped"
  fi
done
# "Open with" hands the file to the launcher, which lives beside the program.
for entry in com.tembrix.vexlo.desktop vexlo.desktop; do
  grep -qx 'Exec=vexlo-open %f' "$prefix/share/applications/$entry" ||
    fault "$entry does not start the launcher with the file"
  desktop-file-validate "$prefix/share/applications/$entry" || status=1
done
for size in 16 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/vexlo.png
  found=$(identify -format '%wx%h' "$icon" 2>/dev/null || true)
  [ "$found" = "${size}x${size}" ] || fault "the ${size}x${size} icon is '$found'"
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/vexlo.svg" 2>/dev/null || fault "no scalable icon"
for metainfo in "$prefix"/share/metainfo/*.xml; do
  appstreamcli validate --no-net --pedantic "$metainfo" >&2 || status=1
done
for page in Vexlo vexlo-open vexlo-extract; do
  warnings=$(gzip -dc "$prefix/share/man/man1/$page.1.gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fault "man page $page: $warnings"
done

# The media types, as a GLib desktop resolves them: the entry named after the
# id offers itself for films, and a default chosen with the old entry's name
# (a user's mimeapps.list from before the rename) still opens Vexlo.
update-desktop-database "$prefix/share/applications"
mkdir -p "$work/config" "$work/home"
printf '[Default Applications]\nvideo/x-msvideo=vexlo.desktop\n' >"$work/config/mimeapps.list"
desktop_mime() {
  env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$work/home" XDG_DATA_HOME="$work/home/data" \
    XDG_DATA_DIRS="$prefix/share" XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/none" \
    gio mime "$1" 2>&1
}
# (Each answer is taken whole before it is looked at: grep -q ending a pipe
# early would make gio fail on a closed pipe.)
offered=$(desktop_mime video/x-msvideo)
grep -q 'Default application .*: vexlo.desktop$' <<<"$offered" ||
  fault "a default set with vexlo.desktop is lost: $offered"
for type in video/x-matroska video/mp4 video/webm video/quicktime video/mp2t video/mpeg video/x-flv \
            video/x-ms-wmv video/ogg; do
  offered=$(desktop_mime "$type")
  grep -qx $'\tcom.tembrix.vexlo.desktop' <<<"$offered" || fault "Vexlo is not offered for $type: $offered"
done
# The old entry offers itself for nothing: file managers list Vexlo once.
! grep -Eq '[=;]vexlo\.desktop;' "$prefix/share/applications/mimeinfo.cache" ||
  fault "vexlo.desktop claims media types of its own"
rm -f "$prefix/share/applications/mimeinfo.cache"

# A second install over the first changes nothing of what the uninstall takes.
cmake --install "$build_dir" --prefix "$prefix" --strip >/dev/null
cmake -DMANIFEST="$build_dir/install_manifest.txt" -DFOLDERS="$build_dir/install_folders.txt" \
  -P "$source_dir/cmake/uninstall.cmake" >/dev/null
left=$(find "$prefix" -mindepth 1 -not -path "$prefix/share" -not -path "$prefix/share/man")
[ -z "$left" ] || fault "left after uninstall: $left"
[ -d "$prefix/share/man" ] || fault "the uninstall removed share/man, which was there before"
exit $status
