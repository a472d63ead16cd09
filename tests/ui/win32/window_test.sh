#!/usr/bin/env bash
# The Windows window program as a person uses it, under Xvfb and Wine, against a local nginx on
# localhost (Wine matches certificates by DNS name only):
#   window_test.sh WINDOWS_BUILD_DIR ARCH QLMR_PACK SCRIPTS_DIR PORT
# The programs run in a Wine virtual desktop of 640 x 300, which draws their captions (there is
# no window manager). xdotool types and clicks as a person would; tests/window_probe.exe reads
# the window's controls from outside, as another Windows process can. Screenshots go to
# WINDOWS_BUILD_DIR/guitest/screenshots.
set -euo pipefail
source "$4/lib/own-session.sh" "$0" "$@"
build=$1; arch=$2; pack=$3; scripts=$4; port=$5
pki=$build/guitest/pki
artefacts=$build/guitest/screenshots
desktop=qlmrtest

ARCH=$arch PREFIX=$build/wineprefix
. "$scripts/lib/wine-env.sh"
session_work_folder qlmr-wine-window
before_end() { "$wine_server" -k 2>/dev/null; }
fail() {
  echo "FAIL: $*" >&2
  cat "$work/program.log" >&2 2>/dev/null || true
  [ -f "$work/exit" ] && echo "the program had ended with exit code $(cat "$work/exit")" >&2
  [ -n "${DISPLAY:-}" ] && import -window root -crop 640x300+0+0 "$artefacts/failure.png" &&
    echo "screen at the failure: $artefacts/failure.png" >&2
  exit 1
}

# xvfb, nginx, waiting for a tree or an exit code; start_program and pick are replaced below.
source "$scripts/lib/window-driver.sh"

windows_path() { local p=$1; echo "Z:${p//\//\\}"; }
# probe ARGS...: the probe's own waits are shorter than this limit.
probe() { timeout 90 "$wine_loader" "$build/tests/window_probe.exe" "$desktop" "$@" | tr -d '\r'; }
# start_program EXE: runs EXE on the test desktop; its exit code goes to $work/exit.
start_program() {
  rm -f "$work/exit"
  (
    set +e
    "$wine_loader" "$build/tests/window_probe.exe" "$desktop" run "$(windows_path "$1")" \
      > "$work/program.log" 2>&1
    echo $? > "$work/exit"
  ) &
}
# click X Y: a left click at desktop coordinates.
click() {
  xdotool mousemove --window "$desk" "$1" "$2"
  sleep 0.2
  xdotool click 1
}
press_button() {
  local at
  at=$(probe button) || fail "no action button"
  # Off and back on: a button that was disabled under the pointer takes a click only then.
  xdotool mousemove --window "$desk" 5 5
  sleep 0.2
  click $at
}
# pick FOLDER: types the folder into the picker's file name box and accepts it.
pick() {
  local title="Select the destination folder for the QUELMORA installer" at
  probe wait-window "$title" 30 > /dev/null || fail "no folder picker"
  sleep 0.5
  at=$(probe child "$title" Edit) || fail "no file name box in the picker"
  focus "$desk"
  click $at
  sleep 0.3
  xdotool type --delay 20 "$(windows_path "$1")"
  sleep 0.3
  xdotool key Return
}
escape_picker() {
  probe wait-window "Select the destination folder for the QUELMORA installer" 30 > /dev/null ||
    fail "no folder picker"
  sleep 0.5
  focus "$desk"
  xdotool key Escape
}
expect_status() {
  probe wait-status "$1" "$2" > "$work/status" || { cat "$work/status" >&2; fail "status \"$1\""; }
}
status_field() { sed -n "s/^$1=//p" "$work/status"; }

mkdir -p "$artefacts" "$work/pick" "$work/pick2" "$work/pick3"
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
bash "$scripts/make-pki.sh" "$pki"
bash "$scripts/wine-prefix.sh" "$arch" "$PREFIX"
mkdir -p "$work/source/data/levels"
for i in $(seq 1 30); do head -c $((i * 8000)) /dev/urandom > "$work/source/data/levels/l$i.pak"; done
seq 1 100000 > "$work/source/data/readme.txt"
cp "$build/tests/setup_standin.exe" "$work/source/QLMRSetup.exe"
"$pack" --parts 4 --block-size 256K "$work/source" "$work/www/installer/eu" 2>/dev/null
# The same without the setup program, for the hand-off's "could not be found" box.
mkdir -p "$work/source-nosetup"
cp -r "$work/source/data" "$work/source-nosetup/"
"$pack" --parts 2 --block-size 256K "$work/source-nosetup" "$work/www-nosetup/installer/eu" \
  2>/dev/null

# serve RATE [ROOT]: nginx on the program's port, limited to RATE (0: no limit).
serve() {
  serve_https "${2:-$work/www}" "$port" "$pki" "$work/nginx-$1" "$1"
  server=$served_pid
}
start_xvfb "$work"
wine_detached "$wine_server" -k || true
# Kept between the short probe runs; it leaves the session, so it ends by itself half a minute
# after the last Wine program of the test, should the test be killed before its cleanup.
wine_detached "$wine_server" -p30
"$wine_loader" explorer "/desktop=$desktop,640x300" > "$work/explorer.log" 2>&1 &
desk=$(timeout 60 xdotool search --sync --name "^$desktop - Wine desktop\$" | head -1) || true
[ -n "$desk" ] || fail "no Wine desktop within 60 s (see $work/explorer.log)"
program=$build/tests/QLMRDownloader-guitest.exe

echo "1. pick a folder, watch the download finish, check the window, close"
serve 0
start_program "$program"
pick "$work/pick"
expect_status "Download and extraction completed." 20
wait_for_tree "$work/source" "$work/pick/QLMRFullSetup_EU" 10
[ "$(status_field button)" = Close ] || fail "the button does not read Close"
[ "$(status_field bar)" = 1000 ] || fail "the bar is not full"
[ "$(status_field destination)" = "Destination: $(windows_path "$work/pick/QLMRFullSetup_EU")" ] ||
  fail "destination line: $(status_field destination)"
[ ! -e "$work/pick/QLMRFullSetup_EU/started-in.txt" ] || fail "the shipped build started the setup"
probe geometry > "$work/geometry" || { cat "$work/geometry" >&2; fail "window geometry"; }
sed -n 's/^ok   client/client/p' "$work/geometry"
sleep 0.5
import -window "$desk" -crop 476x188+82+56 +repage "$artefacts/finished.png"
press_button
[ "$(wait_exit "$work" 15)" = 0 ] || fail "exit code after success is not 0"

echo "2. cancel the picker"
start_program "$program"
escape_picker
[ "$(wait_exit "$work" 15)" = 0 ] || fail "exit code after cancelling the picker is not 0"
[ -z "$(ls -A "$work/pick2")" ] || fail "something was created in the picker's folder"
[ ! -e "$build/tests/QLMRFullSetup_EU" ] || fail "something was created next to the program"

echo "3. a second instance while the first runs"
start_program "$program"
probe wait-window "Select the destination folder for the QUELMORA installer" 30 > /dev/null ||
  fail "no folder picker"
start=$(date +%s)
second=0
probe run "$(windows_path "$program")" > "$work/second.log" 2>&1 || second=$?
[ "$second" = 0 ] || fail "the second instance exited with $second"
[ $(( $(date +%s) - start )) -le 5 ] || fail "the second instance did not leave at once"
escape_picker
[ "$(wait_exit "$work" 15)" = 0 ] || fail "the first instance did not end with 0"

echo "4. Cancel during a slow transfer"
stop_serving "$server" "$port"
serve 100k
start_program "$program"
pick "$work/pick2"
expect_status "Downloading and extracting: *" 30
sleep 1
press_button
expect_status "Cancelled." 10
[ "$(status_field button)" = Close ] || fail "the button does not read Close after Cancel"
import -window "$desk" -crop 476x188+82+56 +repage "$artefacts/cancelled.png"
press_button
[ "$(wait_exit "$work" 15)" = 1 ] || fail "exit code after Cancel is not 1"

echo "5. the hand-off build starts the extracted setup program and gives it the foreground"
stop_serving "$server" "$port"
serve 0
start_program "$build/tests/QLMRDownloader-guitest-launch.exe"
pick "$work/pick3"
[ "$(wait_exit "$work" 60)" = 0 ] || fail "exit code after the hand-off is not 0"
[ "$(cat "$work/pick3/QLMRFullSetup_EU/started-in.txt" 2>/dev/null)" = \
  "$(windows_path "$work/pick3/QLMRFullSetup_EU")" ] || fail "the setup program did not start there"
[ "$(probe foreground)" = "QLMR setup stand-in" ] || fail "the setup program is not in front"

echo "6. the hand-off build without a setup program in the payload: warning, window stays"
stop_serving "$server" "$port"
serve 0 "$work/www-nosetup"
mkdir -p "$work/pick4"
start_program "$build/tests/QLMRDownloader-guitest-launch.exe"
pick "$work/pick4"
probe wait-window QLMRDownloader 60 > /dev/null || fail "no message box"
expected="Extraction completed, but the launch target could not be found:
$(windows_path "$work/pick4/QLMRFullSetup_EU\QLMRSetup.exe")"
[ "$(probe texts QLMRDownloader)" = "$expected" ] ||
  fail "message box text: $(probe texts QLMRDownloader)"
sleep 0.3
import -window "$desk" +repage "$artefacts/setup-missing.png"
click $(probe child QLMRDownloader Button OK) || fail "no OK button in the message box"
for _ in $(seq 50); do probe status > "$work/status"; [ "$(status_field button)" = Close ] && break; sleep 0.2; done
[ "$(status_field status)" = "Download and extraction completed." ] || fail "status after the box"
[ "$(status_field button)" = Close ] || fail "the button does not read Close after the box"
press_button
[ "$(wait_exit "$work" 15)" = 0 ] || fail "exit code after a missing setup program is not 0"

echo "7. continuation switched on: Cancel past half, start again into the same folder"
stop_serving "$server" "$port"
# The click on Cancel starts the probe under Wine, a second or more on a busy machine: at 512 KB/s
# the 40 % left after the mark take 3 s, at 1 MB/s they took 1.5 s and the job could complete
# before the click.
serve 512k
source_bytes=$(du -sb --apparent-size "$work/source" | cut -f1)
mkdir -p "$work/pick5"
start_program "$build/tests/QLMRDownloader-guitest-continue.exe"
pick "$work/pick5"
expect_status "Downloading and extracting: *" 30
for _ in $(seq 300); do
  [ "$(du -sb --apparent-size "$work/pick5" | cut -f1)" -ge $((source_bytes * 6 / 10)) ] && break
  sleep 0.1
done
mark=$(date +%s%N)
press_button
echo "   Cancel clicked $(( ($(date +%s%N) - mark) / 1000000 )) ms after the 60 % mark"
expect_status "Cancelled." 10
press_button
[ "$(wait_exit "$work" 15)" = 1 ] || fail "exit code after Cancel is not 1"
[ -f "$work/pick5/QLMRFullSetup_EU/.qlmrdl-checkpoint" ] || fail "Cancel did not keep the checkpoint"
start_program "$build/tests/QLMRDownloader-guitest-continue.exe"
pick "$work/pick5"
expect_status "Downloading and extracting: *" 30
bar=$(status_field bar)
echo "   the bar when the download shows again: $bar of 1000"
[ "$bar" -ge 350 ] || fail "the progress did not start near half ($bar of 1000)"
import -window "$desk" -crop 476x188+82+56 +repage "$artefacts/continued.png"
expect_status "Download and extraction completed." 30
wait_for_tree "$work/source" "$work/pick5/QLMRFullSetup_EU" 10
press_button
[ "$(wait_exit "$work" 15)" = 0 ] || fail "exit code after the continued job is not 0"
[ ! -e "$work/pick5/QLMRFullSetup_EU/.qlmrdl-checkpoint" ] || fail "the checkpoint was left"

echo "window test under Wine: all scenarios passed; screenshots in $artefacts"
