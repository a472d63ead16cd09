#!/usr/bin/env bash
# The window program as a person uses it, under Xvfb, against a local nginx:
#   window_test.sh PROGRAM QLMR_PACK SCRIPTS_DIR PKI_DIR ARTEFACTS_DIR PORT
# PKI_DIR is where PROGRAM was built to find its extra CA; screenshots go to ARTEFACTS_DIR.
set -euo pipefail
program=$1; pack=$2; scripts=$3; pki=$4; artefacts=$5; port=$6

work=$(mktemp -d /tmp/qlmr-window-test-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  grep -v dconf "$work/program.log" >&2 || true
  exit 1
}

mkdir -p "$artefacts" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
export ASAN_OPTIONS=detect_leaks=0  # GTK keeps caches until exit

bash "$scripts/make-pki.sh" "$pki"
mkdir -p "$work/source/data/levels" "$work/pick" "$work/pick2"
for i in $(seq 1 40); do head -c $((i * 20000)) /dev/urandom > "$work/source/data/levels/l$i.pak"; done
seq 1 100000 > "$work/source/data/readme.txt"
echo "setup" > "$work/source/QLMRSetup.exe"
"$pack" --parts 4 --block-size 256K "$work/source" "$work/www/installer/eu" 2>/dev/null

serve() {  # serve [LIMIT_RATE]
  bash "$scripts/serve-https.sh" "$work/www" "$port" "$pki/server.pem" "$pki/server.key" \
    "$work/nginx-$1" "$1" > "$work/nginx-$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do curl -sk -o /dev/null "https://127.0.0.1:$port/" && return; sleep 0.1; done
  fail "nginx did not start"
}

Xvfb -displayfd 3 -screen 0 1024x768x24 3> "$work/display" > "$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")

start_program() {  # starts PROGRAM in the background; its exit code lands in $work/exit
  rm -f "$work/exit"
  ( set +e; "$program" > "$work/program.log" 2>&1; echo $? > "$work/exit" ) &
}
wait_exit() {  # wait_exit SECONDS -> prints the exit code
  for _ in $(seq $(($1 * 10))); do [ -f "$work/exit" ] && { cat "$work/exit"; return; }; sleep 0.1; done
  fail "the program did not end"
}
chooser() { xdotool search --sync --onlyvisible --name "Select the destination folder for the QUELMORA installer" | head -1; }
main_window() { xdotool search --sync --onlyvisible --name "^QUELMORA Downloader$" | head -1; }
pick() {  # pick FOLDER: types the folder's path into the chooser
  local w; w=$(chooser)
  xdotool windowfocus --sync "$w"
  sleep 0.3
  xdotool key ctrl+l
  sleep 0.3
  xdotool type --delay 10 "$1"
  sleep 0.3
  xdotool key Return
}
press_button() {  # the Cancel/Close button, centre of its 88 x 30 box at (360, 104)
  # Move off and back on first: a button that was disabled under the pointer only takes a click
  # after the pointer entered it again.
  xdotool mousemove --window "$1" 5 5
  sleep 0.2
  xdotool mousemove --window "$1" 404 119
  sleep 0.2
  xdotool click 1
}

echo "1. pick a folder, watch the download finish, close"
serve 0
start_program
pick "$work/pick"
w=$(main_window)
for _ in $(seq 300); do
  diff -r "$work/source" "$work/pick/QLMRFullSetup_EU" > /dev/null 2>&1 && break
  sleep 0.1
done
diff -r "$work/source" "$work/pick/QLMRFullSetup_EU" || fail "the extracted tree differs"
sleep 1
import -window root "$artefacts/finished.png"
press_button "$w"
[ "$(wait_exit 10)" = 0 ] || fail "exit code after success is not 0"

echo "2. Escape in the chooser"
start_program
w=$(chooser)
xdotool windowfocus --sync "$w"
sleep 0.3
xdotool key Escape
[ "$(wait_exit 10)" = 0 ] || fail "exit code after Escape is not 0"
[ -z "$(ls -A "$work/pick2")" ] || fail "something was created"

echo "3. a second instance while the first runs"
start_program
chooser > /dev/null
start=$(date +%s)
XDG_RUNTIME_DIR=$work/runtime timeout 10 "$program" > "$work/second.log" 2>&1 || fail "the second instance did not exit 0"
[ $(( $(date +%s) - start )) -le 3 ] || fail "the second instance did not exit at once"
xdotool windowfocus --sync "$(chooser)"
xdotool key Escape
wait_exit 10 > /dev/null

echo "4. Cancel during a slow transfer"
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true
serve 100k
start_program
pick "$work/pick2"
w=$(main_window)
sleep 2
press_button "$w"
sleep 2
import -window root "$artefacts/cancelled.png"
press_button "$w"
[ "$(wait_exit 10)" = 1 ] || fail "exit code after Cancel is not 1"

echo "window test: all scenarios passed; screenshots in $artefacts"
