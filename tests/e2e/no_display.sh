#!/usr/bin/env bash
# The dialog program and its launcher where there is no display: a console
# login, a server, an ssh session without X forwarding. Each ends with
# status 1 and one line on standard error that says no display was found and
# how to get one, never with Qt's abort; the launcher then changes no
# setting. --help and --version print and end with 0, with or without a
# display. (That the program still starts where there is one is what the
# other tests of the dialog program show.)
#   no_display.sh BUILD_DIR
set -euo pipefail
build_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fault() { echo "$*" >&2; status=1; }

# runs NAME ENVIRONMENT... -- PROGRAM ARGUMENTS...: its status, standard
# output and standard error in $work/NAME.{status,out,err}.
runs() {
  local name=$1
  shift
  local environment=()
  while [ "$1" != "--" ]; do environment+=("$1"); shift; done
  shift
  set +e
  env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
    XDG_RUNTIME_DIR="$work/runtime" "${environment[@]}" "$@" \
    >"$work/$name.out" 2>"$work/$name.err" </dev/null
  echo $? >"$work/$name.status"
  set -e
}
mkdir -p "$work/home" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"

# Where there is no display: nothing named; a display that cannot be reached
# (a name that is no display, so that nothing can be listening there);
# Qt asked for X11 alone, with its own messages turned off.
nowhere=(
  "nothing-named"
  "unreachable DISPLAY=:no-such-display"
  "x11-quiet QT_QPA_PLATFORM=xcb QT_LOGGING_RULES=qt.*=false"
)
for case in "${nowhere[@]}"; do
  read -r label settings <<<"$case"
  read -r -a environment <<<"${settings:-}"
  for program in Vexlo vexlo-open; do
    name=$program-$label
    runs "$name" "${environment[@]}" -- "$build_dir/app/$program" "$work/film.avi"
    [ "$(cat "$work/$name.status")" = 1 ] ||
      fault "$name: status $(cat "$work/$name.status"), not 1: $(cat "$work/$name.err")"
    [ "$(wc -l <"$work/$name.err")" = 1 ] || fault "$name: not one line: $(cat "$work/$name.err")"
    grep -q "^$program: no display found (.*): start it in a desktop session, or under a virtual X server: xvfb-run $program" \
      "$work/$name.err" || fault "$name: $(cat "$work/$name.err")"
    [ ! -s "$work/$name.out" ] || fault "$name printed: $(cat "$work/$name.out")"
  done
done
# The launcher stored nothing: the settings file was never written.
[ -z "$(find "$work/config" -mindepth 1)" ] || fault "the launcher changed settings: $(find "$work/config")"

# --help and --version, with no display and on a platform that needs none.
for program in Vexlo vexlo-open; do
  for setting in "DISPLAY=" "QT_QPA_PLATFORM=offscreen"; do
    runs help "$setting" -- "$build_dir/app/$program" --help
    [ "$(cat "$work/help.status")" = 0 ] || fault "$program --help ($setting): status $(cat "$work/help.status")"
    grep -q "^Usage: $program " "$work/help.out" || fault "$program --help ($setting): $(cat "$work/help.out")"
    [ ! -s "$work/help.err" ] || fault "$program --help ($setting) said: $(cat "$work/help.err")"
    runs version "$setting" -- "$build_dir/app/$program" --version
    [ "$(cat "$work/version.status")" = 0 ] || fault "$program --version ($setting): status $(cat "$work/version.status")"
    grep -Eq "^$program( \(Vexlo\))? [0-9]+\.[0-9]+\.[0-9]+$" "$work/version.out" ||
      fault "$program --version ($setting): $(cat "$work/version.out")"
    grep -q "^Copyright (C) " "$work/version.out" || fault "$program --version has no copyright line"
  done
done

exit $status
