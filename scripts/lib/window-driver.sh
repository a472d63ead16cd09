# Functions that drive the window program under Xvfb with xdotool, as a person would.
# Sourced by the window test and the demo; they expect `fail` to be defined by the caller.

# start_xvfb FOLDER: starts a virtual screen, exports DISPLAY, prints the server's pid.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 3> "$1/display" > "$1/xvfb.log" 2>&1 &
  local pid=$!
  for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.1; done
  [ -s "$1/display" ] || fail "Xvfb did not start"
  export DISPLAY=:$(cat "$1/display")
  echo "$pid"
}

# start_program PROGRAM FOLDER: runs PROGRAM in the background; its output goes to
# FOLDER/program.log and its exit code, once it ends, to FOLDER/exit.
start_program() {
  rm -f "$2/exit"
  ( set +e; "$1" > "$2/program.log" 2>&1; echo $? > "$2/exit" ) &
}

# wait_exit FOLDER SECONDS: prints the exit code of the program started with FOLDER.
wait_exit() {
  for _ in $(seq $(($2 * 10))); do [ -f "$1/exit" ] && { cat "$1/exit"; return; }; sleep 0.1; done
  fail "the program did not end"
}

# wait_for_tree SOURCE COPY SECONDS: until COPY holds the same files as SOURCE.
wait_for_tree() {
  for _ in $(seq $(($3 * 10))); do
    diff -r "$1" "$2" > /dev/null 2>&1 && return
    sleep 0.1
  done
  diff -rq "$1" "$2" >&2 || true
  fail "$2 differs from $1"
}

chooser() {
  xdotool search --sync --onlyvisible --name "Select the destination folder for the QUELMORA installer" | head -1
}

main_window() { xdotool search --sync --onlyvisible --name "^QUELMORA Downloader$" | head -1; }

# pick FOLDER: types the folder's path into the chooser and accepts it.
pick() {
  local w
  w=$(chooser)
  xdotool windowfocus --sync "$w"
  sleep 0.3
  xdotool key ctrl+l
  sleep 0.3
  xdotool type --delay 10 "$1"
  sleep 0.3
  xdotool key Return
}

# escape_chooser: closes the chooser as a person pressing Escape.
escape_chooser() {
  xdotool windowfocus --sync "$(chooser)"
  sleep 0.3
  xdotool key Escape
}

# press_button WINDOW: the Cancel/Close button, centre of its 88 x 30 box at (360, 104).
press_button() {
  # Move off and back on first: a button that was disabled under the pointer only takes a
  # click after the pointer entered it again.
  xdotool mousemove --window "$1" 5 5
  sleep 0.2
  xdotool mousemove --window "$1" 404 119
  sleep 0.2
  xdotool click 1
}

# serve_https ROOT PORT PKI_DIR PREFIX [LIMIT_RATE]: nginx in the background; prints its pid.
serve_https() {
  local here
  here=$(dirname "${BASH_SOURCE[0]}")
  bash "$here/../serve-https.sh" "$1" "$2" "$3/server.pem" "$3/server.key" "$4" "${5:-0}" \
    > "$4.log" 2>&1 &
  local pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null --cacert "$3/ca.pem" "https://127.0.0.1:$2/" && { echo "$pid"; return; }
    sleep 0.1
  done
  fail "nginx did not start (see $4.log and $4/error.log)"
}
