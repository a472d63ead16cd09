#!/usr/bin/env bash
# Power cuts during jobs with continuation, each followed by qlmr-fetch --continue. The job
# extracts into ext4 on a loop device with direct I/O, whose backing file lies on XFS with
# reflink: a clone of it (cp --reflink=always, which XFS makes atomically, in-flight writes
# waited for) holds every write the disk acknowledged and none of the dirty page cache, as a
# power cut leaves the disk. The cuts: at random points of a qlmr-fetch job slowed down by
# nginx, once right after that job ended, and at both steps of every 2nd checkpoint of a job
# that continue_crash_helper holds there (the files flushed with the last checkpoint still in
# place; the new one renamed into place). Each clone is mounted (ext4 replays its journal) and
# qlmr-fetch --continue completes the job in it: the tree must equal the source, no checkpoint
# may be left, and the run must fetch exactly the payload beyond the checkpoint that the cut
# left (all of it where there was none). The cut right after the job completed must hold the
# source's tree already. What each did not fetch again is printed.
#   power_cut_test.sh SCRIPTS_DIR QLMR_PACK HELPER QLMR_FETCH
# Root only, with loop devices, mkfs.xfs and reflink; anywhere else it says why and exits 77,
# which CTest counts as skipped. POWER_CUTS (default 8) sets the random cuts.
set -euo pipefail
skip() { echo "SKIP: $*" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "not root: loop devices and mounts need root"
for tool in losetup mount mkfs.xfs mkfs.ext4 unshare nginx; do
  command -v "$tool" > /dev/null || skip "no $tool (scripts/install-deps.sh installs it)"
done
[ -e /dev/loop-control ] || skip "this kernel has no loop devices (no /dev/loop-control)"
unshare -m --propagation private true 2> /dev/null || skip "no mount namespace (unshare -m)"
# shellcheck source=SCRIPTDIR/../../scripts/lib/own-session.sh
source "$1/lib/own-session.sh" "$0" "$@"
# The mounts are made in a mount namespace of the test's own, so that they go with its last
# process however it ends, also when it is killed and no trap runs; each loop device detaches
# itself once its file system is gone. The work folder and its watchdog are made outside first
# (the same shell, exec keeps its process), where the folder is no mount point and can go.
if [ -z "${QLMR_POWER_CUT_WORK:-}" ]; then
  session_work_folder qlmr-power-cut
  export QLMR_POWER_CUT_WORK=$work
  exec unshare -m --propagation private bash "$0" "$@"
fi
work=$QLMR_POWER_CUT_WORK
unset QLMR_POWER_CUT_WORK
# session_work_folder's trap, once more in the new shell.
trap 'before_end || true; end_session; rm -rf "$work"' EXIT
scripts=$(realpath "$1") pack=$(realpath "$2") helper=$(realpath "$3") fetch=$(realpath "$4")
random_cuts=${POWER_CUTS:-8}

job="" held=""
before_end() {
  # What still writes into a mount keeps it busy.
  local pid
  for pid in $job $held; do kill -KILL "$pid" 2> /dev/null && wait "$pid" 2> /dev/null; done
  local dev file target
  while read -r dev file; do
    case $file in "$work"/*) losetup -d "$dev" 2> /dev/null || true ;; esac
  done < <(losetup -n -l -O NAME,BACK-FILE)
  # The last made first: the ext4 mounts before the XFS that holds their images.
  while read -r target; do
    umount "$target" 2> /dev/null || umount -l "$target" || true
  done < <(findmnt -rn -o TARGET | grep "^$work/" | tac)
}
fail() { echo "FAIL: $*" >&2; exit 1; }

# The machine's own settings, left as they are: they decide how much of what was written is
# still only in the page cache when a cut comes.
settings=""
for f in /proc/sys/vm/dirty_*; do settings+=" ${f##*/}=$(cat "$f")"; done
echo "dirty page settings:$settings"

# XFS with reflink, in a sparse image on a tmpfs in the work folder (150 MB of memory at most):
# its flushes then cost nothing, and the machine's disk, however busy, never holds up the job's,
# which only have to reach the XFS for a clone to hold what they made durable. Seen with the
# image on a disk that another program was filling: not one checkpoint was through before the
# job ended.
xfs=$work/xfs
mkdir -p "$work/memory" "$xfs" "$work/disk" "$work/cut"
mount -t tmpfs -o size=1G,mode=700 tmpfs "$work/memory" 2> "$work/mount.log" ||
  skip "no tmpfs could be mounted: $(cat "$work/mount.log")"
truncate -s 1G "$work/memory/xfs.img"
mkfs.xfs -q -m reflink=1 "$work/memory/xfs.img" > "$work/mkfs.log" 2>&1 ||
  skip "mkfs.xfs -m reflink=1 failed: $(cat "$work/mkfs.log")"
mount -o loop "$work/memory/xfs.img" "$xfs" 2> "$work/mount.log" ||
  skip "the XFS image does not mount on a loop device: $(cat "$work/mount.log")"
head -c 4096 /dev/urandom > "$xfs/probe"
cp --reflink=always "$xfs/probe" "$xfs/probe.clone" 2> "$work/reflink.log" ||
  skip "no reflink on XFS here: $(cat "$work/reflink.log")"
rm "$xfs/probe" "$xfs/probe.clone"

# The job's disk: ext4 on a loop device that writes its backing file with direct I/O, so that
# what it acknowledged is in the file and not in a page cache of the XFS below. Without lazy
# initialisation, nothing but the job writes to it once it is mounted.
disk_image=$xfs/disk.img
truncate -s 256M "$disk_image"
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$disk_image"
disk_loop=$(losetup -f --show --direct-io=on "$disk_image")
mount "$disk_loop" "$work/disk"
echo "job's disk: ext4 ($(findmnt -n -o OPTIONS "$work/disk")) on $disk_loop, direct I/O" \
  "$(losetup -n -O DIO -l "$disk_loop" | tr -d ' ' | sed 's/1/on/;s/0/off/'), over XFS with reflink"
losetup -d "$disk_loop"  # detaches itself once unmounted
take_cut() { cp --reflink=always "$disk_image" "$xfs/$1.img"; cuts+=("$1"); }
cuts=()

# 19 MiB (16 MB of payload) over files that span blocks and parts, small ones in folders, an
# empty one; 512 KiB blocks in 4 parts, a checkpoint every MiB.
source=$work/source
mkdir -p "$source/big" "$source/small/a/b" "$source/small/c"
for kib in 6000 4500 3000; do
  head -c $((kib << 10)) /dev/urandom > "$source/big/noise-$kib.bin"
done
seq 1 600000 > "$source/big/numbers.txt"
folders=(small small/a/b small/c)
for i in $(seq 120); do
  head -c $((i * 211)) /dev/urandom > "$source/${folders[i % 3]}/file-$i.bin"
done
: > "$source/small/empty.txt"
"$pack" --block-size 512K --parts 4 "$source" "$work/www/set" > "$work/pack.log" 2>&1 ||
  fail "qlmr-pack: $(cat "$work/pack.log")"
total=$(du -sb --apparent-size "$source" | cut -f1)
payload_bytes=$(cat "$work"/www/set/*.qlpk.* | wc -c)

# The jobs' server is slowed down so that a job takes several seconds; the continuations' is
# not.
bash "$scripts/make-pki.sh" "$work/pki"
ca=$work/pki/ca.pem
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}
slow_port=$(free_port)
fast_port=$(free_port)
while [ "$fast_port" = "$slow_port" ]; do fast_port=$(free_port); done
for server in slow:$slow_port:4m fast:$fast_port:0; do
  IFS=: read -r name port rate <<< "$server"
  bash "$scripts/serve-https.sh" "$work/www" "$port" "$work/pki/server.pem" \
    "$work/pki/server.key" "$work/nginx-$name" "$rate" > "$work/nginx-$name.out" 2>&1 &
  for _ in $(seq 100); do
    curl -sf -o /dev/null --cacert "$ca" "https://127.0.0.1:$port/set/manifest_eu.json" && break
    sleep 0.1
  done
done
slow_url=https://127.0.0.1:$slow_port/set/manifest_eu.json
fast_url=https://127.0.0.1:$fast_port/set/manifest_eu.json

# Random cuts of a qlmr-fetch job: the kth at a point drawn from the kth of POWER_CUTS + 1
# slices of the tree, by the bytes written (page cache included), looked at every 20 ms.
started=$SECONDS
dest=$work/disk/dest
"$fetch" --continue --checkpoint-every 1 --ca-file "$ca" "$slow_url" "$dest" \
  > "$work/job.log" 2>&1 &
job=$!
# du still gives the total, but fails, when a name it saw has gone (a checkpoint renamed).
extracted() {
  local bytes
  bytes=$(du -sb --apparent-size "$dest" 2> /dev/null | cut -f1) || true
  echo "${bytes:-0}"
}
slice=$((total / (random_cuts + 1)))
for k in $(seq "$random_cuts"); do
  target=$((slice * (k - 1) + RANDOM % (slice / 1024 + 1) * 1024))
  while kill -0 "$job" 2> /dev/null && [ "$(extracted)" -lt "$target" ]; do sleep 0.02; done
  kill -0 "$job" 2> /dev/null ||
    fail "the job ended before its cut at $target bytes: $(cat "$work/job.log")"
  take_cut "random-$k"
done
wait "$job" || fail "the job failed: $(cat "$work/job.log")"
job=""
take_cut ended
echo "qlmr-fetch job: $((SECONDS - started)) s"

# The moments that matter, in a job held at both steps of every 2nd checkpoint.
started=$SECONDS
mkfifo "$work/steps" "$work/go"
"$helper" pause 2 "$ca" "$slow_url" "$work/disk/held" \
  > "$work/steps" < "$work/go" 2> "$work/held.log" &
held=$!
exec {steps}< "$work/steps" {go}> "$work/go"
while read -r step k <&"$steps"; do
  take_cut "$step-$k"
  echo on >&"$go"
done
exec {steps}<&- {go}>&-
wait "$held" || fail "the held job failed: $(cat "$work/held.log")"
held=""
echo "held job: $((SECONDS - started)) s"

# kept: the payload offset of the checkpoint in FOLDER, 0 when there is none. A cut may come at
# any moment of a checkpoint's writing, but never leaves a torn one in its place.
read_checkpoint() {
  local file=$1/.qlmrdl-checkpoint
  kept=0
  [ -e "$file" ] || return 0
  [ "$(head -c 8 "$file")" = QLMRCKPT ] || fail "$name: the cut left a checkpoint that is not one"
  kept=$(od -An -t u8 --endian=little -j 96 -N 8 "$file" | tr -d ' ')
}

started=$SECONDS
declare -A at
for name in "${cuts[@]}"; do
  mount -o loop "$xfs/$name.img" "$work/cut" || fail "$name: the image does not mount"
  case $name in random-* | ended) folder=$work/cut/dest ;; *) folder=$work/cut/held ;; esac
  read_checkpoint "$folder"
  at[$name]=$kept
  # A job that said it completed has its whole tree on the storage, and no checkpoint. Its lock
  # file's removal may not be (it is not flushed: that would wait for every job's data), which
  # does no harm: the next job takes the lock and removes the file.
  if [ "$name" = ended ] && ! diff -r -x .qlmrdl-lock "$source" "$folder" > "$work/$name.diff"; then
    fail "the cut right after the job had completed left $(grep -c . "$work/$name.diff")" \
      "lines of differences from the source: $(head -5 "$work/$name.diff")"
  fi
  "$fetch" --continue --ca-file "$ca" "$fast_url" "$folder" > "$work/$name.log" 2>&1 ||
    fail "$name: the run after the cut failed: $(cat "$work/$name.log")"
  [ ! -e "$folder/.qlmrdl-checkpoint" ] || fail "$name: the checkpoint was left behind"
  diff -r "$source" "$folder" > "$work/$name.diff" ||
    fail "$name: the tree differs: $(head "$work/$name.diff")"
  umount "$work/cut"
  rm "$xfs/$name.img"
done
echo "${#cuts[@]} continuations: $((SECONDS - started)) s"

# What each continuation fetched: its run begins with its manifest (curl's are the readiness
# checks), and the runs came one after the other. Each must have gone on from the checkpoint
# that its cut left, fetching the payload beyond it and nothing more.
mapfile -t sent < <(awk '/curl\// { next } $7 ~ /manifest/ { run++ } $7 ~ /qlpk/ { b[run] += $10 }
  END { for (r = 1; r <= run; r++) print b[r] + 0 }' "$work/nginx-fast/access.log")
[ "${#sent[@]}" = "${#cuts[@]}" ] || fail "${#sent[@]} runs in nginx's log for ${#cuts[@]} cuts"
i=0 went_on=0 pauses=0
for name in "${cuts[@]}"; do
  kept=${at[$name]}
  printf '%-11s checkpoint at %8d; fetched again %8d; not fetched again %8d of %d (%d%%)\n' \
    "$name" "$kept" "${sent[i]}" $((payload_bytes - sent[i])) "$payload_bytes" \
    $((100 * (payload_bytes - sent[i]) / payload_bytes))
  [ "${sent[i]}" = $((payload_bytes - kept)) ] ||
    fail "$name: fetched ${sent[i]} bytes, not the $((payload_bytes - kept)) beyond its checkpoint"
  case $name in
    random-*) [ "$kept" = 0 ] || went_on=$((went_on + 1)) ;;
    written-*)
      # The rename and the folder's flush were through: the cut holds the new checkpoint, not
      # the one before it that the flushed-K cut held.
      [ "$kept" -gt "${at[flushed-${name#written-}]}" ] ||
        fail "$name: the cut after its checkpoint was written holds the one before"
      pauses=$((pauses + 1))
      ;;
  esac
  i=$((i + 1))
done
[ "$went_on" -gt 0 ] || fail "none of the $random_cuts random cuts left a checkpoint"
[ "$pauses" -ge 2 ] || fail "the held job was held at $pauses checkpoints, not at 2 or more"
echo "$random_cuts random cuts ($went_on with a checkpoint), one after the job, $pauses" \
  "checkpoints cut at both steps: every next run completed with the source's tree"
