#!/usr/bin/env bash
# Destinations that cannot take the payload, found out before the download goes far:
# - on a read-only file system (a tmpfs remounted read-only: root passes any permission bits),
#   a folder that is there and one that would be made fail with "code 716" before any part is
#   asked for;
# - on FAT32 (an image on a loop device), a payload with a 4.5 GiB file fails with "code 717"
#   at that file's header: the file is never made, and no part after the first is asked for.
# The payload's big file is sparse and its zeros pack to a few megabytes.
#   destination_check_test.sh SCRIPTS_DIR QLMR_PACK QLMR_FETCH
# Root only, with mounts; without loop devices or mkfs.fat the FAT32 case says why and is left
# out; with no mount at all the test exits 77, which CTest counts as skipped.
set -euo pipefail
skip() { echo "SKIP: $*" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "not root: mounts need root"
for tool in mount unshare nginx curl; do
  command -v "$tool" > /dev/null || skip "no $tool (scripts/install-deps.sh installs it)"
done
unshare -m --propagation private true 2> /dev/null || skip "no mount namespace (unshare -m)"
# shellcheck source=SCRIPTDIR/../../scripts/lib/own-session.sh
source "$1/lib/own-session.sh" "$0" "$@"
# The mounts live in a namespace of the test's own, and go with its last process.
if [ -z "${QLMR_DEST_CHECK_WORK:-}" ]; then
  session_work_folder qlmr-dest-check
  export QLMR_DEST_CHECK_WORK=$work
  exec unshare -m --propagation private bash "$0" "$@"
fi
work=$QLMR_DEST_CHECK_WORK
unset QLMR_DEST_CHECK_WORK
before_end() {
  local target
  while read -r target; do
    umount "$target" 2> /dev/null || umount -l "$target" || true
  done < <(findmnt -rn -o TARGET | grep "^$work/" | tac)
}
trap 'before_end || true; end_session; rm -rf "$work"' EXIT
scripts=$(realpath "$1") pack=$(realpath "$2") fetch=$(realpath "$3")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A small file, the big one, then noise that fills the later parts.
mkdir -p "$work/source"
echo "the first file" > "$work/source/a-first.txt"
truncate -s 4608M "$work/source/b-huge.bin"
head -c 6M /dev/urandom > "$work/source/c-noise.bin"
"$pack" --parts 6 "$work/source" "$work/www/set" > "$work/pack.log" 2>&1 ||
  { cat "$work/pack.log" >&2; exit 1; }

bash "$scripts/make-pki.sh" "$work/pki"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
bash "$scripts/serve-https.sh" "$work/www" "$port" "$work/pki/server.pem" "$work/pki/server.key" \
  "$work/nginx" > "$work/nginx.out" 2>&1 &
url=https://127.0.0.1:$port/set/manifest_eu.json
for _ in $(seq 100); do
  curl -sf -o /dev/null --cacert "$work/pki/ca.pem" "$url" && break
  sleep 0.1
done

# fetch_into DEST: one job, one thread (nothing decoded ahead of what is extracted), its
# standard error in $work/err and the parts it asked for in $parts.
fetch_into() {
  : > "$work/nginx/access.log"
  status=0
  "$fetch" --threads 1 --ca-file "$work/pki/ca.pem" "$url" "$1" > /dev/null 2> "$work/err" ||
    status=$?
  # nginx logs a request as it ends; the job has ended, so have its requests.
  sleep 0.2
  parts=$(grep -o 'qlpk\.[0-9]*' "$work/nginx/access.log" | sort -u | tr '\n' ' ' || true)
}

mkdir -p "$work/ro"
mount -t tmpfs -o size=8g tmpfs "$work/ro"  # room for the payload: never written
mkdir "$work/ro/there"
mount -o remount,ro "$work/ro"
for dest in "$work/ro/there" "$work/ro/not/yet"; do
  fetch_into "$dest"
  [ "$status" = 1 ] || fail "$dest: exit $status"
  grep -q "^Error: code 716\. " "$work/err" || fail "$dest: not refused as unwritable: $(cat "$work/err")"
  [ -z "$parts" ] || fail "$dest: parts asked for before the refusal: $parts"
done

fat_case() {
  command -v mkfs.fat > /dev/null || { echo "FAT32 case left out: no mkfs.fat (dosfstools)"; return; }
  [ -e /dev/loop-control ] || { echo "FAT32 case left out: no loop devices"; return; }
  # Room for the whole payload, so that only the size of one file stands in the way.
  truncate -s 6G "$work/fat.img"
  mkfs.fat -F 32 "$work/fat.img" > "$work/mkfs.log" 2>&1 || { cat "$work/mkfs.log" >&2; exit 1; }
  mkdir -p "$work/fat"
  if ! mount -o loop "$work/fat.img" "$work/fat" 2> "$work/mount.log"; then
    echo "FAT32 case left out: the image does not mount here (a kernel without vfat?): $(cat "$work/mount.log")"
    return
  fi
  fetch_into "$work/fat/game"
  [ "$status" = 1 ] || fail "FAT32: exit $status"
  grep -q "^Error: code 717\. " "$work/err" || fail "FAT32: not refused as too large: $(cat "$work/err")"
  grep -q "b-huge.bin: 4831838208 bytes" "$work/err" || fail "FAT32: the file is not named: $(cat "$work/err")"
  [ -f "$work/fat/game/a-first.txt" ] || fail "FAT32: the file before the big one is missing"
  [ -e "$work/fat/game/b-huge.bin" ] && fail "FAT32: the big file was made"
  [ "$parts" = "qlpk.001 " ] || fail "FAT32: parts asked for: $parts, expected only the first"
}
fat_case

[ "$failures" = 0 ] || exit 1
echo "PASS"
