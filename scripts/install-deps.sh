#!/usr/bin/env bash
# Installs everything Vexlo needs to build, run and test on Debian 12: as
# root with apt, as another user through sudo; where there is no sudo, it
# prints the apt-get line to run as root and exits with status 1.
# Safe to run again: packages already present are skipped without touching apt.
set -euo pipefail

packages=(
  build-essential g++ cmake pkg-config ninja-build
  libgtest-dev
  libcli11-dev bash-completion bsdutils python3 sox  # the command-line tool and its tests
  libavcodec-dev libavformat-dev libswresample-dev libavutil-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  ffmpeg xvfb xdotool x11-utils imagemagick openbox
  fonts-ipafont-gothic fontconfig
  desktop-file-utils groff-base appstream libglib2.0-bin  # the installed layout's checks
  dpkg-dev lintian                         # the Debian package and its check
  debootstrap                              # scripts/minbase-trial.sh
  time python3-numpy                       # the benchmarks
  clang libclang-rt-14-dev clang-format
  gstreamer1.0-tools gstreamer1.0-plugins-good mencoder
  gstreamer1.0-plugins-bad                 # mpegtsmux, for the film tests
  bindfs                                   # a FUSE folder for the tests of the output there
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

# As root apt runs as it is; otherwise through sudo. Without sudo, the one
# line to run as root is printed, and the script fails.
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: ${#missing[@]} packages are missing, and installing them needs root (sudo is not installed); run as root:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
