#!/usr/bin/env bash
# How scripts/install-deps.sh gets the packages of a fresh system installed:
# as root with apt; as an ordinary user through sudo; as an ordinary user
# where there is no sudo, not at all: it prints the apt-get line to run as
# root and exits with 1. Whether this machine has sudo changes nothing: each
# case runs with a PATH of its own, in which dpkg-query says that one
# package is missing and apt-get and sudo are stand-ins that only note how
# they were called. The ordinary user is nobody (setpriv), or the caller
# when the tests do not run as root.
#   install_deps.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
status=0
fault() { echo "$*" >&2; status=1; }

# The script itself, where nobody can read it (the checkout may be in a
# folder only its owner can enter).
cp "$source_dir/scripts/install-deps.sh" "$work/install-deps.sh"
chmod 755 "$work/install-deps.sh"
# The tools the script calls, and nothing else.
mkdir "$work/bin"
for tool in bash env grep id; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/bash
[ "${*: -1}" = openbox ] && exit 1
printf 'install ok installed'
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/bash
echo "apt-get $*" >>"$CALLS"
STUB
chmod 755 "$work/bin/dpkg-query" "$work/bin/apt-get"
mkdir "$work/with-sudo"
ln -s "$work"/bin/* "$work/with-sudo/"
cat >"$work/with-sudo/sudo" <<'STUB'
#!/bin/bash
echo "sudo $*" >>"$CALLS"
exec "$@"
STUB
chmod 755 "$work/with-sudo/sudo"
touch "$work/calls"
chmod 666 "$work/calls"

# runs USER PATH: the script as USER (root or ordinary) with PATH; its status,
# and what it said on standard error, in $rc and $said.
runs() {
  local as=()
  if [ "$1" = ordinary ] && [ "$(id -u)" = 0 ]; then
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  : >"$work/calls"
  set +e
  said=$("${as[@]}" env -i PATH="$2" HOME="$work" CALLS="$work/calls" "$work/install-deps.sh" 2>&1 >/dev/null)
  rc=$?
  set -e
}

runs ordinary "$work/bin"
[ "$rc" = 1 ] || fault "without sudo: status $rc, not 1"
grep -qx '  apt-get update && apt-get install -y --no-install-recommends openbox' <<<"$said" ||
  fault "without sudo, the line to run as root is not said: $said"
grep -q 'needs root (sudo is not installed)' <<<"$said" || fault "without sudo: $said"
[ ! -s "$work/calls" ] || fault "without sudo, apt or sudo was called: $(cat "$work/calls")"

runs ordinary "$work/with-sudo"
[ "$rc" = 0 ] || fault "with sudo: status $rc: $said"
grep -qx 'sudo apt-get install -y -qq --no-install-recommends openbox' "$work/calls" ||
  fault "with sudo, apt-get was not called through sudo: $(cat "$work/calls")"

if [ "$(id -u)" = 0 ]; then
  runs root "$work/with-sudo"
  [ "$rc" = 0 ] || fault "as root: status $rc: $said"
  [ "$(cat "$work/calls")" = $'apt-get update -qq\napt-get install -y -qq --no-install-recommends openbox' ] ||
    fault "as root, apt-get was not called as it is: $(cat "$work/calls")"
fi
exit $status
