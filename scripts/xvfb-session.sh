# Sourced by the scripts that drive the dialog program under a private X
# server: starts Xvfb on a free display number, exports DISPLAY, and kills
# every process it started when the script exits.
#
#   xvfb_start            start the server (1024x768x24)
#   xvfb_track PID        kill PID too at the end
#   xvfb_wait_window NAME [TIMEOUT]   print the id of the first visible window
#                                     whose name matches NAME (a regex)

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
  local display
  for display in $(seq 90 189); do
    # A display is free when neither its lock file nor its socket exists.
    if [ ! -e "/tmp/.X${display}-lock" ] && [ ! -e "/tmp/.X11-unix/X${display}" ]; then
      Xvfb ":${display}" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
      local pid=$!
      local tries
      for tries in $(seq 1 100); do
        if xdpyinfo -display ":${display}" >/dev/null 2>&1; then
          xvfb_track "$pid"
          export DISPLAY=":${display}"
          return 0
        fi
        if ! kill -0 "$pid" 2>/dev/null; then break; fi
        sleep 0.05
      done
      kill "$pid" 2>/dev/null || true
    fi
  done
  echo "no free X display found" >&2
  return 1
}

xvfb_wait_window() {
  local name=$1 timeout=${2:-15}
  timeout "$timeout" xdotool search --sync --onlyvisible --name "$name" 2>/dev/null | head -n 1
}
