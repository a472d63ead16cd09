# Sourced first by a test that starts servers and displays:
#   source own-session.sh "$0" "$@"
# The test then runs in a session of its own (it is started again under setsid when it does
# not lead one), so that everything it starts can be ended at once without touching its
# caller; a session and not just a process group, as `timeout` puts its command in a group of
# its own. A CTest time-out kills the test's shell with SIGKILL, which no trap sees:
# watch_session starts a watchdog outside the session that ends what is left of it once the
# test's shell is gone, however it went.

if [ "$(ps -o sid= -p $$ | tr -d ' ')" != "$$" ]; then
  export QLMR_SESSION_CALLER=$$
  exec setsid --wait bash "$@"
fi
# The process the caller started: setsid forks when the test already led a process group.
session_caller=${QLMR_SESSION_CALLER:-$$}
unset QLMR_SESSION_CALLER

# watch_session [FOLDER]: the watchdog; FOLDER is removed once the session has ended.
watch_session() {
  # No descriptor of ours stays open in it: a build lock taken with flock, or CTest's output
  # pipe, would be held for as long as it lives.
  setsid -f bash -c '
    for fd in /proc/$$/fd/*; do fd=${fd##*/}; [ "$fd" -le 2 ] || eval "exec $fd>&-"; done
    caller=$1 test=$2 folder=$3
    while kill -0 "$caller" 2>/dev/null && kill -0 "$test" 2>/dev/null; do sleep 0.5; done
    if pkill -TERM -s "$test"; then
      for _ in $(seq 30); do pgrep -s "$test" > /dev/null || break; sleep 0.1; done
      pkill -KILL -s "$test"
    fi
    [ -z "$folder" ] || rm -rf "$folder"
  ' watchdog "$session_caller" "$$" "${1:-}" < /dev/null > /dev/null 2>&1
}

# end_session: from the test's own EXIT trap, ends everything else in its session and waits
# for it, so that ports and displays are free once the test has ended.
end_session() {
  trap '' TERM
  pkill -TERM -s $$ || true
  local left
  for _ in $(seq 50); do
    left=$(jobs -pr)
    [ -z "$left" ] && break
    sleep 0.1
  done
  [ -z "$left" ] || kill -KILL $left 2>/dev/null || true
  wait 2>/dev/null || true
}

# session_work_folder NAME: the test's work folder $work (/tmp/NAME-XXXXXX), watched with the
# session, and the EXIT trap: the test's own before_end, when it defines one, then the end of
# everything else in the session, then the folder goes.
session_work_folder() {
  work=$(mktemp -d "/tmp/$1-XXXXXX")
  watch_session "$work"
  trap 'if declare -F before_end > /dev/null; then before_end || true; fi; end_session; rm -rf "$work"' EXIT
}
