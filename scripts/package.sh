#!/usr/bin/env bash
# Builds the two Debian packages from a Release build of their own
# (build-package/, or $VEXLO_PACKAGE_BUILD_DIR), with stripped binaries, no
# RUNPATH and every compiler warning an error, and prints their paths:
#   vexlo-extract_<version>_<architecture>.deb  the command-line tool
#   vexlo_<version>_<architecture>.deb          the dialog program
# The packages are left in that build folder. Needs dpkg-dev (dpkg-shlibdeps
# finds the libraries each package depends on); --check also lintian,
# appstream and desktop-file-utils.
#   scripts/package.sh [--check]
# --check also checks both packages and fails on the first fault:
#   - lintian, failing on any warning;
#   - appstreamcli validate on each metainfo, desktop-file-validate on the
#     desktop entries;
#   - what goes where: the tool, its manual page and completion in
#     vexlo-extract, the dialog program in vexlo, no file in both;
#   - vexlo-extract depends on no Qt, X, GL or font library;
#   - apt can install each package alone (a simulated install).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VEXLO_PACKAGE_BUILD_DIR:-build-package}
check=false
case "${1:-}" in
  --check) check=true ;;
  "") ;;
  *) echo "usage: scripts/package.sh [--check]" >&2; exit 2 ;;
esac

# Debian's hardening flags (stack protector, fortified calls, read-only
# relocations bound at start) on top of the Release optimisation. The
# fortified calls warn where a result is ignored: warnings fail the build.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXLO_BUILD_TESTS=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build_dir" --parallel "${VEXLO_BUILD_JOBS:-$(nproc)}"
rm -f "$build_dir"/vexlo_*.deb "$build_dir"/vexlo-extract_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
tool_package=$(ls "$build_dir"/vexlo-extract_*.deb)
desktop_package=$(ls "$build_dir"/vexlo_*.deb)

fail() { echo "package check: $*" >&2; exit 1; }

if $check; then
  lintian --fail-on warning "$tool_package" "$desktop_package"

  unpacked=$(mktemp -d)
  trap 'rm -rf "$unpacked"' EXIT
  for package in "$tool_package" "$desktop_package"; do
    name=$(dpkg-deb -f "$package" Package)
    mkdir "$unpacked/$name"
    dpkg-deb -x "$package" "$unpacked/$name"
    dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort >"$unpacked/$name.files"
    appstreamcli validate --no-net "$unpacked/$name"/usr/share/metainfo/*.metainfo.xml
  done
  desktop-file-validate "$unpacked"/vexlo/usr/share/applications/*.desktop

  for path in usr/bin/vexlo-extract usr/share/man/man1/vexlo-extract.1.gz \
              usr/share/bash-completion/completions/vexlo-extract \
              usr/share/metainfo/com.tembrix.vexlo_extract.metainfo.xml \
              usr/share/doc/vexlo-extract/copyright; do
    grep -qx "$path" "$unpacked/vexlo-extract.files" || fail "vexlo-extract lacks $path"
  done
  for path in usr/bin/Vexlo usr/bin/vexlo-open usr/share/applications/com.tembrix.vexlo.desktop \
              usr/share/metainfo/com.tembrix.vexlo.metainfo.xml usr/share/vexlo/Vexlo.HLP \
              usr/share/doc/vexlo/copyright; do
    grep -qx "$path" "$unpacked/vexlo.files" || fail "vexlo lacks $path"
  done
  in_both=$(comm -12 "$unpacked/vexlo-extract.files" "$unpacked/vexlo.files")
  [ -z "$in_both" ] || fail "files in both packages: $in_both"

  # The tool's package is the one for a server: no library of a desktop.
  depends=$(dpkg-deb -f "$tool_package" Depends)
  desktop_libraries=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/ .*//' |
    grep -E '^(libqt|qt6|libx11|libxcb|libxext|libxrender|libgl[0-9]|libglx|libglapi|libglvnd|libgles|libegl|libopengl|libvulkan|libwayland|libfontconfig|libfreetype|fonts-|libharfbuzz|libpango|libcairo|libgtk)' || true)
  [ -z "$desktop_libraries" ] || fail "vexlo-extract depends on desktop libraries: $desktop_libraries"

  # Each package alone, as apt would install it (nothing is changed).
  for package in "$tool_package" "$desktop_package"; do
    apt-get install --simulate --no-install-recommends -qq "$(realpath "$package")" >/dev/null ||
      fail "apt cannot install $(basename "$package") alone"
  done
fi
echo "$tool_package"
echo "$desktop_package"
