# Functions that drive the window program under Xvfb with xdotool, as a person would.
# Sourced by the window tests and the demo; they expect `fail` to be defined by the caller.
# Every wait has a time limit and ends in `fail` with what was awaited. Servers and displays
# are started from the calling shell itself (never inside $( )), so that they are its
# children: it can stop them, wait for them and know that they are gone.

# start_xvfb FOLDER: starts a virtual screen, exports DISPLAY, sets xvfb_pid.
start_xvfb() {
  rm -f "$1/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 3> "$1/display" > "$1/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.1; done
  [ -s "$1/display" ] || fail "Xvfb did not start within 10 s (see $1/xvfb.log)"
  export DISPLAY=:$(cat "$1/display")
}

# start_wm FOLDER: openbox on the current display; sets wm_pid once it manages the screen.
start_wm() {
  openbox --sm-disable > "$1/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return
    sleep 0.1
  done
  fail "openbox did not start within 10 s (see $1/openbox.log)"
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
  fail "the program did not end within $2 s"
}

# wait_for_tree SOURCE COPY SECONDS: until COPY holds the same files as SOURCE.
wait_for_tree() {
  for _ in $(seq $(($3 * 10))); do
    diff -r "$1" "$2" > /dev/null 2>&1 && return
    sleep 0.1
  done
  diff -rq "$1" "$2" >&2 || true
  fail "$2 still differs from $1 after $3 s"
}

# find_window SECONDS WHAT XDOTOOL_SEARCH_ARGS...: the first visible window that matches, once
# it is shown.
find_window() {
  local seconds=$1 what=$2 w
  shift 2
  w=$(timeout "$seconds" xdotool search --sync --onlyvisible "$@" 2>/dev/null | head -1) || true
  [ -n "$w" ] || fail "no $what within $seconds s"
  echo "$w"
}

chooser() {
  find_window 30 "folder chooser" --name "Select the destination folder for the QUELMORA installer"
}

main_window() { find_window 30 "main window" --name "^QUELMORA Downloader$"; }

# message_box: the program's message box, once it is shown.
message_box() { find_window 10 "message box" --name "^QLMRDownloader$"; }

# focus WINDOW: gives WINDOW the keyboard focus and waits until it has it.
focus() {
  timeout 10 xdotool windowfocus --sync "$1" || fail "window $1 did not take the focus within 10 s"
}

# type_location TEXT: types TEXT into the chooser's location entry. The entry completes a
# folder name as it is typed (a "/" or the name of a sole subfolder, selected after the
# cursor), so what it added is deleted and the entry is read back before going on.
type_location() {
  local w got
  w=$(chooser)
  for _ in 1 2 3; do
    focus "$w"
    sleep 0.3
    xdotool key ctrl+l
    sleep 0.3
    xdotool key ctrl+a BackSpace
    xdotool type --delay 10 "$1"
    sleep 1
    xdotool key Delete
    sleep 0.3
    # Select all: X's primary selection then holds the entry's text.
    xdotool key ctrl+a
    sleep 0.3
    got=$(timeout 5 xclip -o -selection primary 2>/dev/null || true)
    [ "$got" = "$1" ] && return
  done
  fail "the chooser's location reads '$got' instead of '$1'"
}

# pick FOLDER: types the folder's path into the chooser and accepts it.
pick() {
  type_location "$1"
  xdotool key Return
}

# dismiss WINDOW: presses OK (the default button) in a message box.
dismiss() {
  focus "$1"
  sleep 0.3
  xdotool key Return
}

# client_size WINDOW: the size of the window's own area, without a window manager's frame.
client_size() { xwininfo -id "$1" | awk '/^ *Width:/ {w = $2} /^ *Height:/ {h = $2} END {print w "x" h}'; }

# escape_chooser: closes the chooser as a person pressing Escape.
escape_chooser() {
  local w
  w=$(chooser)
  focus "$w"
  sleep 0.3
  xdotool key Escape
}

# cancel_chooser: the chooser's Cancel button, by its mnemonic (Escape may first close the
# location entry when that has the focus).
cancel_chooser() {
  local w
  w=$(chooser)
  focus "$w"
  sleep 0.3
  xdotool key alt+c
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

# listening PORT: whether anything accepts connections on 127.0.0.1:PORT.
listening() { timeout 2 bash -c "exec 3<> /dev/tcp/127.0.0.1/$1" 2>/dev/null; }

# serve_https ROOT PORT PKI_DIR PREFIX [LIMIT_RATE]: nginx in the background, once it answers
# with the certificate of PKI_DIR; sets served_pid. The port must be free: a server that an
# earlier run left there would answer in its place.
serve_https() {
  local here
  here=$(dirname "${BASH_SOURCE[0]}")
  ! listening "$2" || fail "port $2 is taken already: $(ss -Hltnp "sport = :$2" 2>/dev/null)"
  bash "$here/../serve-https.sh" "$1" "$2" "$3/server.pem" "$3/server.key" "$4" "${5:-0}" \
    > "$4.log" 2>&1 &
  served_pid=$!
  for _ in $(seq 100); do
    kill -0 "$served_pid" 2>/dev/null || break
    curl -s -o /dev/null --max-time 2 --cacert "$3/ca.pem" "https://127.0.0.1:$2/" && return
    sleep 0.1
  done
  fail "nginx did not start on port $2 within 10 s (see $4.log and $4/error.log)"
}

# stop_serving PID PORT: stops the nginx of serve_https and waits until it is gone and its port
# is closed.
stop_serving() {
  kill "$1" 2>/dev/null || true
  for _ in $(seq 100); do
    if ! kill -0 "$1" 2>/dev/null && ! listening "$2"; then
      wait "$1" 2>/dev/null || true
      return
    fi
    sleep 0.1
  done
  fail "nginx $1 was still running or port $2 still open 10 s after it was told to stop"
}
