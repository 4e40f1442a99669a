#!/usr/bin/env bash
# The accessibility bus test (e2e_accessibility.py) under one locale: a
# private D-Bus session (dbus-run-session), the accessibility bus started in
# it by at-spi2-core's launcher, and a private X server. Exits 77 (a skip,
# with the reason) only when the session or the accessibility bus cannot be
# brought up on this machine; everything after that is the test's.
#   e2e_accessibility.sh SOURCE_DIR BUILD_DIR SLOW_DECODING_LIBRARY LANG
set -euo pipefail
source_dir=$1
build_dir=$(realpath "$2")
slow_decoding_library=$(realpath "$3")
lang=$4
skip() { echo "e2e_accessibility: skipped: $*" >&2; exit 77; }

if [ -z "${VEXLO_PRIVATE_BUS:-}" ]; then
  command -v dbus-run-session >/dev/null || skip "dbus-run-session is not installed"
  marker=$(mktemp)
  status=0
  VEXLO_PRIVATE_BUS=$marker dbus-run-session -- "$0" "$@" || status=$?
  came_up=$(cat "$marker")
  rm -f "$marker"
  [ -n "$came_up" ] || skip "no private D-Bus session could be started"
  exit "$status"
fi
echo up >"$VEXLO_PRIVATE_BUS"

launcher=
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$candidate" ] && launcher=$candidate && break
done
[ -n "$launcher" ] || skip "at-spi2-core's bus launcher is not installed"

. "$source_dir/scripts/xvfb-session.sh"
xvfb_start
"$launcher" --launch-immediately >/dev/null 2>&1 &
xvfb_track $!
# The accessibility bus answers its address once it is up.
bus_up=
for _ in $(seq 1 300); do
  if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress >/dev/null 2>&1; then
    bus_up=yes
    break
  fi
  sleep 0.1
done
[ -n "$bus_up" ] || skip "the accessibility bus did not come up within 30 s"

# The film of the long extraction: the one e2e_long_work makes (twenty
# minutes of AC-3 5.1), made once under a name of its own.
fixture=$build_dir/fixtures/e2e-long-ac3.avi
if [ ! -f "$fixture" ]; then
  mkdir -p "$build_dir/fixtures"
  partial=$(mktemp "$build_dir/fixtures/.e2e-long-ac3.XXXXXX.avi")
  ffmpeg -y -hide_banner -loglevel error -nostdin \
    -f lavfi -i "sine=frequency=440:duration=1200:sample_rate=48000" \
    -f lavfi -i "testsrc=size=32x24:rate=1:duration=1200" \
    -map 1:v -map 0:a -c:v mpeg4 -c:a ac3 -ac 6 -b:a 384k "$partial"
  mv "$partial" "$fixture"
fi

/usr/bin/python3 "$source_dir/tests/e2e/e2e_accessibility.py" "$build_dir/app/Vexlo" \
  "$source_dir/resources/vexlo_en.ts" "$slow_decoding_library" "$fixture" "$lang"
