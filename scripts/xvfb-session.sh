# Sourced by the scripts that drive the dialog program under a private X
# server: starts Xvfb on a display number of its own, exports DISPLAY, and
# kills every process it started when the script exits.
#
#   xvfb_start            start the server (1024x768x24)
#   xvfb_start_window_manager
#                         start openbox on it, as a desktop has a window manager
#   xvfb_track PID        kill PID too at the end
#   xvfb_wait_window NAME [TIMEOUT]   print the id of the first visible window
#                                     whose name matches NAME (a regex)
#   xvfb_wait_gone NAME [TENTHS]      wait (up to TENTHS tenths of a second,
#                                     default 50) until no visible window's
#                                     name matches NAME

# The program's windows have Japanese names, which xdotool matches only
# under a UTF-8 locale: the caller's may be plain C (a login without LANG).
# C.UTF-8 is on every Debian system.
export LC_ALL=C.UTF-8

xvfb_pids=()

xvfb_cleanup() {
  local pid
  for pid in "${xvfb_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${xvfb_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap xvfb_cleanup EXIT

xvfb_track() { xvfb_pids+=("$1"); }

xvfb_start() {
  # Xvfb picks a free display number itself and writes it to the given
  # descriptor once it accepts connections, so parallel runs never share one.
  # -noreset: by default the server resets whenever its last client leaves,
  # and a client that connects during the reset is dropped ("cannot connect
  # to the display"). The program's own display check is such a client (it
  # connects and leaves just before Qt connects), and so are xdotool and the
  # accessibility bus launcher; four clients connecting in turn lost 13 of
  # 1200 connections without it, none with it.
  local number_file
  number_file=$(mktemp)
  Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  local pid=$!
  xvfb_track "$pid"
  local tries
  for tries in $(seq 1 200); do
    if [ -s "$number_file" ]; then
      export DISPLAY=":$(tr -d '[:space:]' <"$number_file")"
      rm -f "$number_file"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$number_file"
  echo "Xvfb did not start" >&2
  return 1
}

xvfb_start_window_manager() {
  openbox --sm-disable >/dev/null 2>&1 &
  xvfb_track $!
  # openbox takes the screen's root window; until then windows go undecorated.
  local _
  for _ in $(seq 1 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.05
  done
  return 0
}

xvfb_wait_window() {
  local name=$1 timeout=${2:-15}
  timeout "$timeout" xdotool search --sync --onlyvisible --name "$name" 2>/dev/null | head -n 1
}

xvfb_wait_gone() {
  local name=$1 tenths=${2:-50} _
  for _ in $(seq 1 "$tenths"); do
    xdotool search --onlyvisible --name "$name" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
