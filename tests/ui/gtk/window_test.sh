#!/usr/bin/env bash
# The window program as a person uses it, under Xvfb, against a local nginx:
#   window_test.sh PROGRAM QLMR_PACK SCRIPTS_DIR PKI_DIR ARTEFACTS_DIR PORT WM HANDOFF_PROGRAM
#                  [CONTINUE_PROGRAM]
# PKI_DIR is where PROGRAM was built to find its extra CA; screenshots go to ARTEFACTS_DIR.
# WM is "none" (a bare X server) or "openbox". HANDOFF_PROGRAM is PROGRAM built to start the
# extracted setup program, CONTINUE_PROGRAM built to go on from a job's checkpoint (its scenario
# is left out without it).
set -euo pipefail
source "$3/lib/own-session.sh" "$0" "$@"
program=$1; pack=$2; scripts=$3; pki=$4; artefacts=$5; port=$6; wm=$7; handoff=$8; continue=${9:-}

session_work_folder qlmr-window-test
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
mkdir -p "$work/source/data/levels" "$work/pick2"
for i in $(seq 1 40); do head -c $((i * 20000)) /dev/urandom > "$work/source/data/levels/l$i.pak"; done
seq 1 100000 > "$work/source/data/readme.txt"
echo "setup" > "$work/source/QLMRSetup.exe"
"$pack" --parts 4 --block-size 256K "$work/source" "$work/www/installer/eu" 2>/dev/null
manifest=$work/www/installer/eu/manifest_eu.json
cp "$manifest" "$work/manifest.json"

source "$scripts/lib/window-driver.sh"
# serve RATE: nginx on the programs' port, limited to RATE (0: no limit).
serve() {
  serve_https "$work/www" "$port" "$pki" "$work/nginx-$1" "$1"
  server=$served_pid
}
start_xvfb "$work"
if [ "$wm" = openbox ]; then start_wm "$work"; fi

# long_folder NAME: a folder whose download destination is 200 characters long.
long_folder() {
  local base="$work/$1/" name
  name=$(printf "a-folder-with-a-long-name-%0*d" $((200 - ${#base} - 17 - 26)) 0)
  echo "$base$name"
}

# check_window WINDOW NAME: the window's own area is 470 x 160, nothing is drawn outside the
# controls' boxes (the status line's text included), a screenshot is kept as NAME.png.
check_window() {
  local shot="$artefacts/$2.png" size
  xdotool mousemove 0 0  # no tooltip in the picture
  sleep 0.5
  size=$(client_size "$1") || fail "$2: window $1 is gone"
  echo "   $2: window $size"
  [ "$size" = 470x160 ] || fail "$2: the window is $size, not 470x160"
  import -window "$1" "$shot"
  # Paint over the boxes in the background colour; one colour must remain. The status line
  # (y 32, 32 high) may reach into the 2-pixel gap above the bar; the bar draws its trough in
  # the bottom rows of its box, so text spilling onto it shows above the trough. The button's
  # frame and shadow take a few pixels around its box.
  local colours
  colours=$(convert "$shot" -fill "$(convert "$shot" -format '%[pixel:p{1,1}]' info:)" \
    -draw "rectangle 10,10 449,31" -draw "rectangle 10,32 449,65" \
    -draw "rectangle 10,84 449,91" -draw "rectangle 355,100 452,139" -format %k info:)
  [ "$colours" = 1 ] || fail "$2: something is drawn outside the controls (see $shot)"
  if [ "$wm" = openbox ]; then
    local actions hints
    actions=$(xprop -id "$1" _NET_WM_ALLOWED_ACTIONS)
    hints=$(xprop -id "$1" WM_NORMAL_HINTS)
    ! grep -qE "MAXIMIZE|RESIZE" <<< "$actions" || fail "$2: the window manager allows $actions"
    grep -q "minimum size: 470 by 160" <<< "$hints" && grep -q "maximum size: 470 by 160" <<< "$hints" \
      || fail "$2: size hints are $hints"
  fi
}

# wait_two_lines WINDOW: until the status line shows a second line of text (a final outcome;
# the texts before it take one line).
wait_two_lines() {
  for _ in $(seq 40); do
    import -window "$1" "$work/poll.png"
    [ "$(convert "$work/poll.png" -crop 436x14+12+50 -format %k info:)" != 1 ] && return
    sleep 0.5
  done
  fail "no two-line status text after 40 looks"
}

# bar_fraction WINDOW: about how much of the progress bar is filled, from 0 to 1: the pixels of
# its middle row, short of its rounded end, that differ from the empty trough at that end.
bar_fraction() {
  import -window "$1" "$work/bar.png"
  convert "$work/bar.png" -crop 426x1+12+88 txt:- | awk 'NR > 1 { colour[NR] = $3; last = $3 }
    END { n = 0; for (i in colour) if (colour[i] != last) n++; print n / (NR - 1) }'
}

# tooltip_height: the height of the shown tooltip, or nothing.
tooltip_height() {
  local w
  for w in $(xdotool search --onlyvisible --class "" 2>/dev/null); do
    if xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q TOOLTIP; then
      client_size "$w" | cut -dx -f2
      return
    fi
  done
}

# After a pick the program refuses: its message box (saved as SCREENSHOT), then the chooser
# again, whose Cancel ends the program with exit code 0.
#   expect_refused_pick SCREENSHOT WHAT
expect_refused_pick() {
  local m
  m=$(message_box) || fail "no message about $2"
  import -window "$m" "$artefacts/$1"
  dismiss "$m"
  sleep 0.5
  [ -n "$(xdotool search --onlyvisible --name "^Select the destination folder" || true)" ] ||
    fail "the chooser is not back"
  cancel_chooser
  [ "$(wait_exit "$work" 10)" = 0 ] || fail "exit code after Cancel in the chooser is not 0"
}

echo "1. pick a folder with a 200-character destination, watch the download finish, close"
serve 0
long=$(long_folder long)
mkdir -p "$long/already-here"  # a sole subfolder that the chooser's completion would offer
start_program "$program" "$work"
pick "$long"
w=$(main_window)
wait_for_tree "$work/source" "$long/QLMRFullSetup_EU" 30
sleep 1
check_window "$w" long-destination
press_button "$w"
[ "$(wait_exit "$work" 10)" = 0 ] || fail "exit code after success is not 0"

echo "2. Escape in the chooser"
start_program "$program" "$work"
escape_chooser
[ "$(wait_exit "$work" 10)" = 0 ] || fail "exit code after Escape is not 0"
[ -z "$(ls -A "$work/pick2")" ] || fail "something was created"

echo "3. a second instance while the first runs"
start_program "$program" "$work"
chooser > /dev/null
start=$(date +%s)
XDG_RUNTIME_DIR=$work/runtime timeout 10 "$program" > "$work/second.log" 2>&1 || fail "the second instance did not exit 0"
[ $(( $(date +%s) - start )) -le 3 ] || fail "the second instance did not exit at once"
escape_chooser
wait_exit "$work" 10 > /dev/null

echo "4. not enough free disk space for the manifest's size"
sed -i 's/"totalUncompressedSize": [0-9]*/"totalUncompressedSize": 9000000000000000000/' "$manifest"
mkdir -p "$work/full"
start_program "$program" "$work"
pick "$work/full"
w=$(main_window)
wait_two_lines "$w"
check_window "$w" disk-full
press_button "$w"
[ "$(wait_exit "$work" 10)" = 1 ] || fail "exit code after a full disk is not 1"
cp "$work/manifest.json" "$manifest"

echo "5. a long error text: a file stands where a folder of the payload goes"
broken=$(long_folder broken)
mkdir -p "$broken/QLMRFullSetup_EU"
echo "in the way" > "$broken/QLMRFullSetup_EU/data"
start_program "$program" "$work"
pick "$broken"
w=$(main_window)
wait_two_lines "$w"
check_window "$w" long-error
# The whole text is in the status line's tooltip, many lines of it.
xdotool mousemove --window "$w" 100 40
sleep 0.2
xdotool mousemove --window "$w" 110 42
height=""
for _ in $(seq 30); do height=$(tooltip_height); [ -n "$height" ] && break; sleep 0.1; done
echo "   long-error: tooltip $height pixels high"
[ -n "$height" ] && [ "$height" -gt 60 ] || fail "no tooltip with the whole error text"
press_button "$w"
[ "$(wait_exit "$work" 10)" = 1 ] || fail "exit code after an error is not 1"

echo "6. a typed folder that does not exist is refused, not created"
mkdir -p "$work/parent"
start_program "$program" "$work"
pick "$work/parent/missing"
expect_refused_pick missing-folder-message.png "the missing folder"
[ -z "$(ls -A "$work/parent")" ] || fail "the typed folder was created"

echo "7. a folder whose name is not UTF-8 is refused, nothing is created"
# The chooser opens where the program is: a copy of it beside the folder, which is picked
# from the list (a typed name is UTF-8 text and cannot name it).
mkdir -p "$work/bytes/bad"$'\xff'"name"
cp "$program" "$work/bytes/"
start_program "$work/bytes/$(basename "$program")" "$work"
w=$(chooser)
focus "$w"
sleep 0.5
xdotool key Home
sleep 0.3
xdotool key alt+s
expect_refused_pick not-utf8-message.png "the folder's name"
rm "$work/bytes/$(basename "$program")"
[ "$(ls -A "$work/bytes")" = "bad"$'\xff'"name" ] || fail "something was created beside the folder"
[ -z "$(ls -A "$work/bytes/bad"$'\xff'"name")" ] || fail "something was created in the folder"

echo "8. the hand-off switched on: a failed start is reported and the window stays"
for verdict in 3 0; do
  # xdg-open's exit status is the verdict: 3 says no tool could open the file.
  mkdir -p "$work/opener-$verdict" "$work/handoff-$verdict"
  printf '#!/bin/sh\necho "$1" > "%s"\nexit %s\n' "$work/opened-$verdict" "$verdict" \
    > "$work/opener-$verdict/xdg-open"
  chmod +x "$work/opener-$verdict/xdg-open"
  PATH="$work/opener-$verdict:$PATH" start_program "$handoff" "$work"
  pick "$work/handoff-$verdict"
  wait_for_tree "$work/source" "$work/handoff-$verdict/QLMRFullSetup_EU" 30
  # After a start the program closes its window at once, often before a look for it (every
  # half second) would see it; only the window that stays is looked for.
  if [ "$verdict" != 0 ]; then
    w=$(main_window)
    m=$(message_box) || fail "no message about the failed start"
    import -window "$m" "$artefacts/launch-failed-message.png"
    dismiss "$m"
    sleep 0.5
    check_window "$w" launch-failed
    press_button "$w"
  fi
  # Started or not, the download succeeded.
  [ "$(wait_exit "$work" 15)" = 0 ] || fail "exit code after the hand-off ($verdict) is not 0"
  [ "$(cat "$work/opened-$verdict")" = "$work/handoff-$verdict/QLMRFullSetup_EU/QLMRSetup.exe" ] \
    || fail "the opener was not given the setup program"
done

echo "9. Cancel during a slow transfer"
stop_serving "$server" "$port"
serve 100k
start_program "$program" "$work"
pick "$work/pick2"
w=$(main_window)
sleep 2
press_button "$w"
sleep 2
check_window "$w" cancelled
press_button "$w"
[ "$(wait_exit "$work" 10)" = 1 ] || fail "exit code after Cancel is not 1"

# What it checks does not depend on a window manager: only on the bare X server.
if [ -z "$continue" ]; then
  echo "window test ($wm): all scenarios passed; screenshots in $artefacts"
  exit 0
fi

echo "10. continuation switched on: Cancel past half, start again into the same folder"
stop_serving "$server" "$port"
serve 1m
source_bytes=$(du -sb --apparent-size "$work/source" | cut -f1)
mkdir -p "$work/again"
start_program "$continue" "$work"
pick "$work/again"
w=$(main_window)
for _ in $(seq 300); do
  [ "$(du -sb --apparent-size "$work/again" | cut -f1)" -ge $((source_bytes * 6 / 10)) ] && break
  sleep 0.1
done
press_button "$w"
sleep 1
check_window "$w" continue-cancelled
press_button "$w"
[ "$(wait_exit "$work" 10)" = 1 ] || fail "exit code after Cancel is not 1"
[ -f "$work/again/QLMRFullSetup_EU/.qlmrdl-checkpoint" ] || fail "Cancel did not keep the checkpoint"
start_program "$continue" "$work"
pick "$work/again"
w=$(main_window)
sleep 1.5
fraction=$(bar_fraction "$w")
echo "   the bar 1.5 s after the start again: $fraction of its width"
awk -v f="$fraction" 'BEGIN { exit !(f >= 0.35) }' || fail "the progress did not start near half ($fraction)"
check_window "$w" continue-again
wait_for_tree "$work/source" "$work/again/QLMRFullSetup_EU" 60
sleep 1
press_button "$w"
[ "$(wait_exit "$work" 10)" = 0 ] || fail "exit code after the continued job is not 0"
[ ! -e "$work/again/QLMRFullSetup_EU/.qlmrdl-checkpoint" ] || fail "the checkpoint was left"

echo "window test ($wm): all scenarios passed; screenshots in $artefacts"
