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

# start_wm FOLDER: openbox on the current display; prints its pid once it manages the screen.
start_wm() {
  openbox --sm-disable > "$1/openbox.log" 2>&1 &
  local pid=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && { echo "$pid"; return; }
    sleep 0.1
  done
  fail "openbox did not start"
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

# type_location TEXT: types TEXT into the chooser's location entry. The entry completes a
# folder name as it is typed (a "/" or the name of a sole subfolder, selected after the
# cursor), so what it added is deleted and the entry is read back before going on.
type_location() {
  local w got
  w=$(chooser)
  for _ in 1 2 3; do
    xdotool windowfocus --sync "$w"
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
    got=$(xclip -o -selection primary 2>/dev/null || true)
    [ "$got" = "$1" ] && return
  done
  fail "the chooser's location reads '$got' instead of '$1'"
}

# pick FOLDER: types the folder's path into the chooser and accepts it.
pick() {
  type_location "$1"
  xdotool key Return
}

# message_box: the program's message box, once it is shown.
message_box() { timeout 10 xdotool search --sync --onlyvisible --name "^QLMRDownloader$" | head -1; }

# dismiss WINDOW: presses OK (the default button) in a message box.
dismiss() {
  xdotool windowfocus --sync "$1"
  sleep 0.3
  xdotool key Return
}

# client_size WINDOW: the size of the window's own area, without a window manager's frame.
client_size() { xwininfo -id "$1" | awk '/^ *Width:/ {w = $2} /^ *Height:/ {h = $2} END {print w "x" h}'; }

# escape_chooser: closes the chooser as a person pressing Escape.
escape_chooser() {
  xdotool windowfocus --sync "$(chooser)"
  sleep 0.3
  xdotool key Escape
}

# cancel_chooser: the chooser's Cancel button, by its mnemonic (Escape may first close the
# location entry when that has the focus).
cancel_chooser() {
  xdotool windowfocus --sync "$(chooser)"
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
