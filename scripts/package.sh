#!/usr/bin/env bash
# Builds the Debian package vexlo_<version>_<architecture>.deb from a Release
# build of its own (build-package/, or $VEXLO_PACKAGE_BUILD_DIR), with
# stripped binaries and no RUNPATH, and prints its path. The package is left
# in that build folder. Needs dpkg-dev (dpkg-shlibdeps finds the libraries
# the package depends on); --check also lintian and appstream.
#   scripts/package.sh [--check]
# --check also runs lintian on the package and appstreamcli on its metainfo,
# and fails on any error either reports.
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
# relocations bound at start) on top of the Release optimisation.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXLO_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build_dir" --parallel "${VEXLO_BUILD_JOBS:-$(nproc)}"
rm -f "$build_dir"/vexlo_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
package=$(ls "$build_dir"/vexlo_*.deb)

if $check; then
  lintian --fail-on error "$package"
  metainfo=$(mktemp -d)
  trap 'rm -rf "$metainfo"' EXIT
  dpkg-deb --fsys-tarfile "$package" | tar -x -C "$metainfo" --wildcards './usr/share/metainfo/*'
  appstreamcli validate --no-net "$metainfo"/usr/share/metainfo/*.xml
fi
echo "$package"
