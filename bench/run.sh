#!/usr/bin/env bash
# The whole job against its stages and its peers, on this machine:
#   bash bench/run.sh [--size MIB] [--block-size SIZE] [--parts N] [--runs N] [--rate R] [--keep]
#                     [--lzms own|wimlib] [--baseline BUILD_DIR]...
# Builds the release preset, makes a deterministic data set, packs it, serves it with nginx
# over HTTPS on loopback and prints a table of medians and the ratios that matter, each with
# its goal beside it. --rate is the throttled server's nginx limit_rate (default 20m). --lzms
# picks the raw LZMS decoder of the programs measured (default own, the build's; wimlib is
# built in build/release-wimlib); the data set is shared. Each --baseline measures the qlmr-fetch
# of another build folder (an older revision, another backend) on the same data beside the
# whole-job lines, its runs taking turns with the build's own so that the machine's drifts
# (page-cache writeback above all) meet all of them alike.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
size=1024 block=4M parts=40 runs=3 keep=0 rate=20m lzms=own baselines=()
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=$2; shift ;;
    --block-size) block=$2; shift ;;
    --parts) parts=$2; shift ;;
    --runs) runs=$2; shift ;;
    --rate) rate=$2; shift ;;
    --keep) keep=1 ;;
    --lzms) lzms=$2; shift ;;
    --baseline) baselines+=("$(realpath "$2")"); shift ;;
    *) echo "usage: bench/run.sh [--size MIB] [--block-size SIZE] [--parts N] [--runs N] [--rate R] [--keep] [--lzms own|wimlib] [--baseline BUILD_DIR]" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/install-deps.sh > /dev/null
if [ "$lzms" = own ]; then
  cmake --preset release > /dev/null
  cmake --build --preset release > /dev/null
  bin=$top/build/release
else
  cmake --preset release -B "build/release-$lzms" -DQLMRDL_LZMS_BACKEND="$lzms" > /dev/null
  cmake --build "build/release-$lzms" > /dev/null
  bin=$top/build/release-$lzms
fi
work=$top/build/bench
port=47445
slow_port=47446
mkdir -p "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  [ "$keep" = 1 ] || rm -rf "$work/out"
}
trap cleanup EXIT
source scripts/lib/window-driver.sh
source bench/lib.sh
export no_proxy=127.0.0.1,localhost

# prepare NAME MIB [peers]: data set, payload, plain tar and (with "peers") the peers'
# archives, once per size and packing.
prepare() {
  local name=$1 mib=$2 peers=${3:-} blocks=${4:-$block} d=$work/$1
  [ -f "$d/ready-$blocks-$parts" ] && return
  rm -rf "$d"
  mkdir -p "$d"
  echo "bench: making $mib MiB of data ($name)" >&2
  "$bin/bench/qlmr-bench-data" "$d/tree" "$mib" > /dev/null
  echo "bench: packing it in $blocks blocks (LZMS is slow to compress)" >&2
  "$bin/tools/qlmr-pack" --block-size "$blocks" --parts "$parts" "$d/tree" "$d/www/$name" 2> /dev/null
  "$bin/bench/qlmr-bench-stage" lzms-to "$d/payload.tar" "$d"/www/"$name"/*.qlpk.* > /dev/null
  if [ "$peers" = peers ]; then
    echo "bench: compressing it with zstd -19 --long and xz -6 for comparison" >&2
    zstd -q -T0 -19 --long=27 "$d/payload.tar" -o "$d/www/$name/payload.tar.zst"
    xz -T0 -6 -k -c "$d/payload.tar" > "$d/www/$name/payload.tar.xz"
  fi
  touch "$d/ready-$blocks-$parts"
}

prepare full "$size" peers
prepare quarter $((size / 4))
prepare full64 "$size" "" 64M
prepare quarter64 $((size / 4)) "" 64M

bash scripts/make-pki.sh "$work/pki" 2> /dev/null
mkdir -p "$work/www"
ln -sfn "$work/full/www/full" "$work/www/full"
ln -sfn "$work/quarter/www/quarter" "$work/www/quarter"
ln -sfn "$work/full64/www/full64" "$work/www/full64"
ln -sfn "$work/quarter64/www/quarter64" "$work/www/quarter64"
serve_https "$work/www" "$port" "$work/pki" "$work/nginx"
pids+=("$served_pid")
serve_https "$work/www" "$slow_port" "$work/pki" "$work/nginx-slow" "$rate"
pids+=("$served_pid")
slow_url=https://127.0.0.1:$slow_port
url=https://127.0.0.1:$port
ca=$work/pki/ca.pem
d=$work/full
tarbytes=$(stat -c %s "$d/payload.tar")
parts_list=$(ls "$d"/www/full/*.qlpk.* | sort)

echo "bench: measuring, $runs runs each" >&2
fetch() { median_of "$runs" "$bin/tools/qlmr-fetch" --ca-file "$ca" "$@" "$work/out/dest"; }
# in_turns ARGS...: the build's and every baseline's qlmr-fetch, one run of each in turn,
# --runs rounds; prints each one's median line, separated by "|". Every other round goes in the
# reverse order: here the first job after another kind of job runs slower, whichever build it is.
in_turns() {
  local builds=("$bin" "${baselines[@]}") i round order
  for i in "${!builds[@]}"; do : > "$work/turns-$i"; done
  for round in $(seq "$runs"); do
    order=("${!builds[@]}")
    if [ $((round % 2)) = 0 ]; then order=($(printf '%s\n' "${order[@]}" | tac)); fi
    for i in "${order[@]}"; do
      measure_fresh "${builds[$i]}/tools/qlmr-fetch" --ca-file "$ca" "$@" "$work/out/dest" >> "$work/turns-$i"
    done
  done
  for i in "${!builds[@]}"; do
    printf "%s|" "$(median_line < "$work/turns-$i")"
  done
}
IFS='|' read -r job bases <<< "$(in_turns "$url/full/manifest_eu.json")"
IFS='|' read -r job1 bases1 <<< "$(in_turns --threads 1 "$url/full/manifest_eu.json")"
IFS='|' read -r job64 bases64 <<< "$(in_turns "$url/full64/manifest_eu.json")"
quarter=$(fetch "$url/quarter/manifest_eu.json")
quarter64=$(fetch "$url/quarter64/manifest_eu.json")
# Throttled: the full data set through the rate-limited server, the job against curl.
slow_args=()
for f in $parts_list; do slow_args+=(-o /dev/null "$slow_url/full/$(basename "$f")"); done
slowcurl=$(median_of "$runs" curl -s --cacert "$ca" "${slow_args[@]}")
slowjob=$(median_of "$runs" "$bin/tools/qlmr-fetch" --ca-file "$ca" "$slow_url/full/manifest_eu.json" "$work/out/dest")

cancel_download=$(median_cancel "$runs" 1 --ca-file "$ca" "$slow_url/quarter/manifest_eu.json")
# The full-speed job may end within a second: the cancel comes early, while it is at full speed.
cancel_busy=$(median_cancel "$runs" 0.4 --ca-file "$ca" "$url/full/manifest_eu.json")
cancel_big=$(median_cancel "$runs" 0.4 --ca-file "$ca" "$url/full64/manifest_eu.json")
# One curl process for all parts, as the job uses one client: the CA bundle is parsed once.
curl_args=()
for f in $parts_list; do curl_args+=(-o /dev/null "$url/full/$(basename "$f")"); done
download=$(median_of "$runs" curl -s --cacert "$ca" "${curl_args[@]}")
hashing=$(median_of "$runs" "$bin/bench/qlmr-bench-stage" sha2 $parts_list)
decoding=$(median_of "$runs" "$bin/bench/qlmr-bench-stage" lzms $parts_list)
extract=$(median_of "$runs" "$bin/bench/qlmr-bench-stage" tar "$d/payload.tar" "$work/out/dest")
gnutar=$(median_of "$runs" tar -xf "$d/payload.tar" -C "$work/out")
zstdpeer=$(median_of "$runs" bash -c "curl -s --cacert '$ca' '$url/full/payload.tar.zst' | zstd -d --long=27 -q | tar -x -C '$work/out'")
xzpeer=$(median_of "$runs" bash -c "curl -s --cacert '$ca' '$url/full/payload.tar.xz' | xz -d | tar -x -C '$work/out'")

wall() { echo "$1" | cut -d' ' -f1; }
awk -v tar="$tarbytes" -v qtar="$(stat -c %s "$work/quarter/payload.tar")" -v payload="$(du -cb $parts_list | tail -1 | cut -f1)" \
    -v job="$job" -v quarter="$quarter" -v download="$download" -v hashing="$hashing" \
    -v decoding="$decoding" -v extract="$extract" -v gnutar="$gnutar" -v zstdpeer="$zstdpeer" \
    -v xzpeer="$xzpeer" -v zst="$(stat -c %s "$d/www/full/payload.tar.zst")" \
    -v xzsize="$(stat -c %s "$d/www/full/payload.tar.xz")" \
    -v job1="$job1" -v job64="$job64" -v quarter64="$quarter64" -v slowcurl="$slowcurl" \
    -v slowjob="$slowjob" -v cores="$(nproc)" -v rate="$rate" -v lzms="$lzms" \
    -v names="${baselines[*]}" -v bases="$bases" -v bases1="$bases1" -v bases64="$bases64" \
    -v cancel_download="$cancel_download" -v cancel_busy="$cancel_busy" -v cancel_big="$cancel_big" '
function field(s, i,   a) { split(s, a, " "); return a[i] }
function row(name, s, bytes) {
  if (bytes == "") bytes = tar
  printf "%-44s %8.2f %8.2f %9.1f %9.0f\n", name, field(s, 1), field(s, 2), bytes / 1048576 / field(s, 1), field(s, 3) / 1024
}
BEGIN {
  printf "tar %.0f MiB, payload %.0f MiB (%.3f), zstd -19 --long %.3f, xz -6 %.3f; LZMS decoder: %s\n\n", tar / 1048576, payload / 1048576, payload / tar, zst / tar, xzsize / tar, lzms
  printf "%-44s %8s %8s %9s %9s\n", "", "wall s", "cpu s", "MB/s out", "peak MiB"
  row("whole job: qlmr-fetch", job)
  row("whole job, --threads 1 (one stage after another)", job1)
  row("whole job, a quarter of the data", quarter, qtar)
  row("whole job, 64 MiB blocks", job64)
  row("whole job, 64 MiB blocks, a quarter", quarter64, qtar)
  nb = split(names, name, " ")
  split(bases, base, "|"); split(bases1, base1, "|"); split(bases64, base64, "|")
  for (i = 1; i <= nb; i++) {
    printf "baseline %d: %s\n", i, name[i]
    row("  baseline " i ": whole job", base[i])
    row("  baseline " i ": --threads 1", base1[i])
    row("  baseline " i ": 64 MiB blocks", base64[i])
  }
  row("stage: download parts (one curl, -o /dev/null)", download)
  row("stage: SHA-256 twice", hashing)
  row("stage: LZMS block reader", decoding)
  row("stage: Tar extractor", extract)
  row("tar -xf of the same tar", gnutar)
  row("peer: curl | zstd -d | tar -x", zstdpeer)
  row("peer: curl | xz -d | tar -x", xzpeer)
  cpu = field(download, 2) + field(hashing, 2) + field(decoding, 2) + field(extract, 2)
  slowest = field(download, 1)
  if (field(hashing, 1) > slowest) slowest = field(hashing, 1)
  if (field(decoding, 1) > slowest) slowest = field(decoding, 1)
  if (field(extract, 1) > slowest) slowest = field(extract, 1)
  printf "\n%-52s %8s  %s\n", "", "figure", "goal"
  printf "%-52s %8.3f  %s\n", "whole job / --threads 1 job", field(job, 1) / field(job1, 1), "<= 0.6"
  printf "%-52s %8.3f  %s\n", "whole job / curl | zstd -d | tar -x", field(job, 1) / field(zstdpeer, 1), "<= 0.6"
  printf "%-52s %8.3f  %s\n", "whole job / (its own CPU s / " cores " cores)", field(job, 1) / (field(job, 2) / cores), "<= 1.10"
  for (i = 1; i <= nb; i++) {
    printf "%-52s %8.3f  %s\n", "job CPU s / baseline " i " job CPU s", field(job, 2) / field(base[i], 2), "<= 0.75"
    printf "%-52s %8.3f  %s\n", "job wall / baseline " i " job wall", field(job, 1) / field(base[i], 1), "-"
    printf "%-52s %8.3f  %s\n", "--threads 1: job CPU s / baseline " i, field(job1, 2) / field(base1[i], 2), "-"
    printf "%-52s %8.3f  %s\n", "64 MiB blocks: job wall / baseline " i, field(job64, 1) / field(base64[i], 1), "-"
    printf "%-52s %8.3f  %s\n", "64 MiB blocks: job CPU s / baseline " i, field(job64, 2) / field(base64[i], 2), "-"
  }
  printf "%-52s %8.3f  %s\n", "whole job / (stages CPU s / " cores " cores)", field(job, 1) / (cpu / cores), "<= 1.15"
  printf "%-52s %8.3f  %s\n", "whole job / slowest stage", field(job, 1) / slowest, "-"
  printf "%-52s %8.3f  %s\n", "64 MiB blocks / 4 MiB blocks: job CPU s", field(job64, 2) / field(job, 2), "<= 1.25"
  printf "%-52s %8.3f  %s\n", "64 MiB blocks / 4 MiB blocks: job wall", field(job64, 1) / field(job, 1), "<= 1.3"
  printf "%-52s %8.3f  %s\n", "throttled (" rate "): job rate / curl rate", field(slowcurl, 1) / field(slowjob, 1), ">= 0.95"
  printf "%-52s %8.1f  %s\n", "throttled: job MB/s of payload", payload / 1048576 / field(slowjob, 1), "-"
  printf "%-52s %8.0f  %s\n", "peak MiB, 4 MiB blocks, 1x (quarter)", field(quarter, 3) / 1024, "flat"
  printf "%-52s %8.0f  %s\n", "peak MiB, 4 MiB blocks, 4x (full)", field(job, 3) / 1024, "flat"
  printf "%-52s %8.0f  %s\n", "peak MiB, 64 MiB blocks, 1x (quarter)", field(quarter64, 3) / 1024, "flat"
  printf "%-52s %8.0f  %s\n", "peak MiB, 64 MiB blocks, 4x (full)", field(job64, 3) / 1024, "flat"
  printf "%-52s %8d  %s\n", "cancel ms, downloading (throttled)", cancel_download, "<= 200"
  printf "%-52s %8d  %s\n", "cancel ms, full speed, 4 MiB blocks", cancel_busy, "<= 200"
  printf "%-52s %8d  %s\n", "cancel ms, full speed, 64 MiB blocks", cancel_big, "<= 200"
  printf "%-52s %8.3f  %s\n", "Tar extractor / tar -xf", field(extract, 1) / field(gnutar, 1), "-"
}'
