#!/usr/bin/env bash
# Tries a package as a new user of a fresh Debian 12 would: in a copy of a
# minbase system (debootstrap --variant=minbase), installs the package alone
# with apt (with its recommendations, as apt does by default, or without
# them), counts the packages apt pulls in and looks among them for Qt, X, GL
# and font libraries, runs the programs it holds, then removes it and checks
# that none of its files or folders is left. Needs root, debootstrap and
# Debian's package archive.
#   scripts/minbase-trial.sh BASE_DIR PACKAGE.deb [--no-install-recommends]
# BASE_DIR is made with debootstrap when it does not exist yet, and is never
# changed: each trial runs in a copy of its own, removed at the end.
set -euo pipefail
base=$1
package=$(realpath "$2")
apt_options=(-y -q)
[ "${3:-}" = "--no-install-recommends" ] && apt_options+=(--no-install-recommends)
[ "$(id -u)" = 0 ] || { echo "minbase-trial: needs root (debootstrap, chroot)" >&2; exit 2; }
if [ ! -d "$base" ]; then
  debootstrap --variant=minbase bookworm "$base" http://deb.debian.org/debian >/dev/null
fi
name=$(dpkg-deb -f "$package" Package)
root=$(mktemp -d /var/tmp/minbase-trial.XXXXXX)
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
cp -a "$base/." "$root/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
cp "$package" "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

in_root apt-get update -qq
in_root dpkg-query -W -f '${Package}\n' | sort >"$root/tmp/before"
DEBIAN_FRONTEND=noninteractive in_root apt-get install "${apt_options[@]}" "/tmp/$(basename "$package")" \
  >"$root/tmp/install.log" 2>&1 || { cat "$root/tmp/install.log" >&2; exit 1; }
in_root dpkg-query -W -f '${Package}\n' | sort >"$root/tmp/after"
pulled=$(comm -13 "$root/tmp/before" "$root/tmp/after")
echo "$name: apt installed $(wc -l <<<"$pulled") packages (${apt_options[*]})"
echo "$name: Depends: $(dpkg-deb -f "$package" Depends)"
recommends=$(dpkg-deb -f "$package" Recommends)
[ -z "$recommends" ] || echo "$name: Recommends: $recommends"
desktop=$(grep -E '^(libqt|qt6|libx11|libxcb|libxext|libxrender|libgl[0-9]|libglx|libglapi|libglvnd|libgles|libegl|libopengl|libvulkan|libwayland|libfontconfig|libfreetype|fonts-|libharfbuzz|libpango|libcairo|libgtk|mesa|libdrm)' <<<"$pulled" | tr '\n' ' ' || true)
echo "$name: Qt, X, GL, font and graphics packages among them: ${desktop:-none}"
echo "$name: the packages apt installed:"
tr '\n' ' ' <<<"$pulled" | fold -s -w 100 | sed 's/^/  /'
echo

for program in $(dpkg-deb -c "$package" | awk '$1 !~ /^d/ && $6 ~ /^\.\/usr\/bin\// {print $6}' | sed 's|^\.||'); do
  echo "$name: $program --version: $(in_root "$program" --version 2>&1 | head -1)"
done
if [ -x "$root/usr/bin/vexlo-extract" ] && command -v ffmpeg >/dev/null; then
  ffmpeg -v error -f lavfi -i sine=frequency=440:duration=2 -ac 2 -c:a mp3 -f avi -y "$root/tmp/film.avi"
  in_root vexlo-extract -q -c 1 -r 22050 /tmp/film.avi /tmp/film.wav
  echo "$name: a 2 s MP3 AVI extracted to mono 22050 Hz: $(stat -c %s "$root/tmp/film.wav") bytes"
fi
if [ -x "$root/usr/bin/Vexlo" ]; then
  set +e
  said=$(in_root /usr/bin/Vexlo 2>&1)
  echo "$name: Vexlo without a display: status $?: $said"
  set -e
fi

files=$(dpkg-deb -c "$package" | awk '{print $6}' | sed 's|^\.||; s|/$||' | grep -v '^$')
DEBIAN_FRONTEND=noninteractive in_root apt-get remove -y -q "$name" >"$root/tmp/remove.log" 2>&1 ||
  { cat "$root/tmp/remove.log" >&2; exit 1; }
state=$(in_root dpkg-query -W -f '${db:Status-Abbrev}' "$name" 2>/dev/null || true)
echo "$name: after apt remove, dpkg's state of it: '${state:-none: no files and no configuration kept}'"
(cd "$base" && find . | sed 's|^\.||') | sort >"$root/tmp/base-paths"
left=""
while read -r path; do
  # What the system had before, or another package holds, stays.
  if [ -e "$root$path" ] && ! grep -qxF "$path" "$root/tmp/base-paths" &&
     ! in_root dpkg-query -S "$path" >/dev/null 2>&1; then
    left+="$path "
  fi
done <<<"$files"
echo "$name: left after apt remove: ${left:-nothing}"
[ -z "$left" ]
