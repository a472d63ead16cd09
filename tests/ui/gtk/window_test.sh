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

source "$scripts/lib/window-driver.sh"
serve() { pids+=("$(serve_https "$work/www" "$port" "$pki" "$work/nginx-$1" "$1")"); }
pids+=("$(start_xvfb "$work")")
export DISPLAY=:$(cat "$work/display")

echo "1. pick a folder, watch the download finish, close"
serve 0
start_program "$program" "$work"
pick "$work/pick"
w=$(main_window)
wait_for_tree "$work/source" "$work/pick/QLMRFullSetup_EU" 30
sleep 1
import -window "$w" "$artefacts/finished.png"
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

echo "4. Cancel during a slow transfer"
kill "${pids[-1]}"
for _ in $(seq 50); do curl -sk -o /dev/null "https://127.0.0.1:$port/" || break; sleep 0.1; done
serve 100k
start_program "$program" "$work"
pick "$work/pick2"
w=$(main_window)
sleep 2
press_button "$w"
sleep 2
import -window "$w" "$artefacts/cancelled.png"
press_button "$w"
[ "$(wait_exit "$work" 10)" = 1 ] || fail "exit code after Cancel is not 1"

echo "window test: all scenarios passed; screenshots in $artefacts"
