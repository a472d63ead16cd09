#!/usr/bin/env bash
# A job stopped dead at the steps of a checkpoint that matter: right after the file data was
# flushed (the checkpoint not yet replaced), and right after the new checkpoint was written
# (before any more data), at the 1st, 3rd and 6th checkpoint; and with a half-written checkpoint
# left beside the last one. Each time qlmr-fetch --continue must then complete with the source's
# tree, and go on (not start over) from a checkpoint beyond the first part.
#   continue_crash_test.sh SCRIPTS_DIR QLMR_PACK linux HELPER QLMR_FETCH
#   continue_crash_test.sh SCRIPTS_DIR QLMR_PACK wine ARCH PREFIX HELPER.exe QLMR_FETCH.exe
set -euo pipefail
# shellcheck source=SCRIPTDIR/../../scripts/lib/own-session.sh
source "$1/lib/own-session.sh" "$0" "$@"
scripts=$(realpath "$1") pack=$(realpath "$2") platform=$3
case $platform in
  linux) helper=("$(realpath "$4")") fetch=("$(realpath "$5")") host=127.0.0.1 ;;
  wine)
    ARCH=$4 PREFIX=$(realpath -m "$5")
    helper=(bash "$scripts/wine-run.sh" "$ARCH" "$PREFIX" "$(realpath "$6")")
    fetch=(bash "$scripts/wine-run.sh" "$ARCH" "$PREFIX" "$(realpath "$7")")
    host=localhost
    # shellcheck source=SCRIPTDIR/../../scripts/lib/wine-env.sh
    . "$scripts/lib/wine-env.sh"
    ;;
  *) echo "usage: continue_crash_test.sh SCRIPTS_DIR QLMR_PACK linux|wine ..." >&2; exit 2 ;;
esac

session_work_folder qlmr-continue-crash
before_end() {
  if [ "$platform" = wine ]; then "$wine_server" -k 2>/dev/null || true; fi
  if [ "${CRASH_KEEP:-0}" = 1 ]; then cp -a "$work" "$work.kept"; fi
}
fail() { echo "FAIL: $*" >&2; exit 1; }

# 12 MiB over files of every size in 256 KiB blocks and 3 parts: a checkpoint every MiB.
source=$work/source
mkdir -p "$source/data/deep"
for kib in 4100 3000 2500; do head -c $((kib << 10)) /dev/urandom > "$source/data/noise-$kib.bin"; done
for i in $(seq 60); do head -c $((i * 997)) /dev/urandom > "$source/data/deep/small-$i.bin"; done
"$pack" --block-size 256K --parts 3 "$source" "$work/www/set" > "$work/pack.log" 2>&1 ||
  fail "qlmr-pack: $(cat "$work/pack.log")"

bash "$scripts/make-pki.sh" "$work/pki"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
bash "$scripts/serve-https.sh" "$work/www" "$port" "$work/pki/server.pem" "$work/pki/server.key" \
  "$work/nginx" > "$work/nginx.out" 2>&1 &
for _ in $(seq 100); do
  curl -sf -o /dev/null --cacert "$work/pki/ca.pem" "https://127.0.0.1:$port/set/manifest_eu.json" && break
  sleep 0.1
done
if [ "$platform" = wine ]; then
  bash "$scripts/wine-prefix.sh" "$ARCH" "$PREFIX"
  wine_detached "$wine_server" -p30 || true
fi
url=https://$host:$port/set/manifest_eu.json ca=$work/pki/ca.pem

# Requests for the first part in nginx's log so far.
first_part_requests() { grep -c 'qlpk\.001 ' "$work/nginx/access.log" || true; }

check() {  # check NAME DEST: the last run must complete and leave the source's tree
  "${fetch[@]}" --continue --ca-file "$ca" "$url" "$2" > "$work/$1.log" 2>&1 ||
    fail "$1: the run after the stop failed: $(cat "$work/$1.log")"
  [ ! -e "$2/.qlmrdl-checkpoint" ] || fail "$1: the checkpoint was left behind"
  diff -r "$source" "$2" > "$work/$1.diff" || fail "$1: the tree differs: $(head "$work/$1.diff")"
}

for step in flushed written; do
  for n in 1 3 6; do
    name=$step-$n dest=$work/dest-$step-$n
    status=0
    "${helper[@]}" "$step" "$n" "$ca" "$url" "$dest" > "$work/$name-stop.log" 2>&1 || status=$?
    [ "$status" -ne 0 ] && [ "$status" -ne 1 ] || fail "$name: the job was not stopped ($status)"
    had_checkpoint=0
    [ -f "$dest/.qlmrdl-checkpoint" ] && had_checkpoint=1
    if [ "$step" = written ] || [ "$n" -gt 1 ]; then
      [ "$had_checkpoint" = 1 ] || fail "$name: no checkpoint was left"
    fi
    before=$(first_part_requests)
    if [ "$name" = written-3 ]; then
      # A checkpoint write that stopped half way leaves its new file beside the last one.
      head -c 100 /dev/urandom > "$dest/.qlmrdl-checkpoint.new"
    fi
    check "$name" "$dest"
    # The 5th and 6th checkpoints lie beyond the first part (about 4 MiB of 12): going on from
    # them never asks for it again.
    if [ "$n" = 6 ] && [ "$(first_part_requests)" != "$before" ]; then
      fail "$name: started over although a checkpoint was left"
    fi
  done
done
echo "stopped at 6 points of the checkpoint steps; every next run completed with the source's tree"
