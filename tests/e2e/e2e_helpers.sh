# Shell helpers of the end-to-end tests, sourced after scripts/xvfb-session.sh.

fail() { echo "e2e: $*" >&2; exit 1; }

# wait_for_result_box CONFIRM TENTHS: the result box that follows the
# confirmation window CONFIRM, waited for at most TENTHS tenths of a second.
# It has the confirmation's caption (or エラー), so it is told apart as another
# window. Prints its id, or nothing when none came.
wait_for_result_box() {
  local confirm=$1 tenths=$2 box= window
  for _ in $(seq 1 "$tenths"); do
    for window in $(xdotool search --onlyvisible --name '^(確認|エラー)$' 2>/dev/null); do
      [ "$window" != "$confirm" ] && box=$window
    done
    [ -n "$box" ] && break
    sleep 0.1
  done
  echo "$box"
}
