#!/usr/bin/env bash
# What going on across runs costs and saves:
#   bash bench/continue.sh [--mib MIB] [--rate R] [--kills N] [--runs N]
# Packs MIB MiB of the bench data (default 512) in 4 MiB blocks into 8 parts and prints, with
# their goals:
# - the whole job's time with --continue against without it, on an unthrottled server: --runs
#   (default 15) pairs of jobs, the two taking turns, and the median of the pairs' ratios (the
#   time of one job moves by a tenth from run to run here, more than the difference sought); also
#   with a sync after each: with --continue the extracted files reach the disk within the job,
#   without it after;
# - the bytes sent again per kill: qlmr-fetch --continue killed (SIGKILL) at --kills (default
#   10) points spread over one job, each followed by another run, against nginx capped at R per
#   connection (default 20m, well below what this machine decodes), as on a real network;
# - the SHA-256 the job then uses against the library's, with and without the SHA extensions.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
mib=512 rate=20m kills=10 runs=15
while [ $# -gt 0 ]; do
  case $1 in
    --mib) mib=$2; shift ;;
    --rate) rate=$2; shift ;;
    --kills) kills=$2; shift ;;
    --runs) runs=$2; shift ;;
    *) echo "usage: bench/continue.sh [--mib MIB] [--rate R] [--kills N] [--runs N]" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/install-deps.sh > /dev/null
cmake --preset release > /dev/null
cmake --build --preset release > /dev/null
bin=$top/build/release
port=47450 slow_port=47451
source scripts/lib/window-driver.sh
source bench/lib.sh
bench_in "$top/build/bench-continue"
pack_into set "$mib" --block-size 4M --parts 8
payload=$(du -cb "$work"/www/set/*.qlpk.* | tail -1 | cut -f1)
bash scripts/make-pki.sh "$work/pki" 2> /dev/null
serve_https "$work/www" "$port" "$work/pki" "$work/nginx"
pids+=("$served_pid")
rm -rf "$work/nginx-slow"
serve_https "$work/www" "$slow_port" "$work/pki" "$work/nginx-slow" "$rate"
pids+=("$served_pid")
ca=$work/pki/ca.pem

echo "bench: the job with and without --continue, $runs pairs in turns" >&2
: > "$work/pairs"
job_url=https://127.0.0.1:$port/set/manifest_eu.json
wall() { cut -d' ' -f1; }
for _ in $(seq "$runs"); do
  off=$(measure_fresh "$bin/tools/qlmr-fetch" --ca-file "$ca" "$job_url" "$work/out/dest" | wall)
  on=$(measure_fresh "$bin/tools/qlmr-fetch" --continue --ca-file "$ca" "$job_url" \
    "$work/out/dest" | wall)
  offsync=$(measure_fresh bash -c '"$0" --ca-file "$1" "$2" "$3" && sync' \
    "$bin/tools/qlmr-fetch" "$ca" "$job_url" "$work/out/dest" | wall)
  onsync=$(measure_fresh bash -c '"$0" --continue --ca-file "$1" "$2" "$3" && sync' \
    "$bin/tools/qlmr-fetch" "$ca" "$job_url" "$work/out/dest" | wall)
  echo "$off $on $offsync $onsync" >> "$work/pairs"
done
# median COLUMN_EXPRESSION: the median over the pairs of an awk expression of $1..$4
median() {
  awk "{ print $1 }" "$work/pairs" | sort -g |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
off=$(median '$1') on=$(median '$2') ratio=$(median '$2 / $1') syncratio=$(median '$4 / $3')
spread=$(awk '{ print $2 / $1 }' "$work/pairs" | sort -g |
  awk '{ v[NR] = $1 } END { printf "%.2f to %.2f", v[int(NR / 4) + 1], v[int(3 * NR / 4) + 1] }')

echo "bench: $kills kills over one job at $rate" >&2
rm -rf "$work/out" && mkdir -p "$work/out"
dest=$work/out/dest
total=$(du -sb --apparent-size "$work/tree" | cut -f1)
fetch=("$bin/tools/qlmr-fetch" --continue --ca-file "$ca" "https://127.0.0.1:$slow_port/set/manifest_eu.json" "$dest")
extracted() { du -sb --apparent-size "$dest" 2>/dev/null | cut -f1 || echo 0; }
for k in $(seq "$kills"); do
  target=$(( total / (kills + 1) * k ))
  "${fetch[@]}" > "$work/run.log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null && [ "$(extracted)" -lt "$target" ]; do sleep 0.02; done
  kill -KILL "$pid" 2>/dev/null || fail "run $k ended before its kill"
  wait "$pid" 2>/dev/null || true
done
"${fetch[@]}" > "$work/run.log" 2>&1 || fail "the last run failed: $(cat "$work/run.log")"
diff -r "$work/tree" "$dest" > /dev/null || fail "the continued tree differs from the source"
kill -HUP "$(cat "$work/nginx-slow/nginx.pid")" 2>/dev/null || true  # reopens (flushes) the log
sleep 1
sent=$(awk '$7 ~ /qlpk/ { s += $10 } END { print s + 0 }' "$work/nginx-slow/access.log")

echo "bench: SHA-256" >&2
sha() {  # sha FILTER [ENV...]: bytes per second of the benchmark, in MB/s
  env "${@:2}" "$bin/bench/qlmr-bench-hot" --benchmark_filter="$1" --benchmark_min_time=1 \
    --benchmark_format=csv 2> /dev/null | awk -F, 'NR > 1 { print $6 / 1e6; exit }'
}
nosha=OPENSSL_ia32cap=:~0x20000000
library=$(sha 'Sha256Library') savable=$(sha 'Sha256Savable') own=$(sha 'Sha256Own/2/')
library0=$(sha 'Sha256Library' "$nosha") savable0=$(sha 'Sha256Savable' "$nosha")
own0=$(sha 'Sha256Own/1/')

awk -v off="$off" -v on="$on" -v ratio="$ratio" -v syncratio="$syncratio" -v spread="$spread" \
    -v runs="$runs" -v payload="$payload" -v sent="$sent" \
    -v kills="$kills" -v rate="$rate" -v library="$library" -v savable="$savable" -v own="$own" \
    -v library0="$library0" -v savable0="$savable0" -v own0="$own0" -v mib="$mib" '
BEGIN {
  printf "%d MiB of data, payload %.0f MiB in 4 MiB blocks, 8 parts\n\n", mib, payload / 1048576
  printf "%-60s %9s  %s\n", "", "figure", "goal"
  printf "%-60s %9.2f  %s\n", "whole job, s: without --continue (median)", off, "-"
  printf "%-60s %9.2f  %s\n", "whole job, s: with --continue (median)", on, "-"
  printf "%-60s %9.3f  %s\n", "with / without --continue (median of " runs " pairs)", ratio, "<= 1.03"
  printf "%-60s %9s  %s\n", "  the middle half of the ratios", spread, "-"
  printf "%-60s %9.3f  %s\n", "the same, each job followed by sync", syncratio, "-"
  printf "%-60s %9.1f  %s\n", "MiB sent again a kill (" kills " kills, " rate " a connection)", (sent - payload) / kills / 1048576, "<= 24"
  printf "%-60s %9.0f  %s\n", "MiB sent in all, payload " sprintf("%.0f", payload / 1048576), sent / 1048576, "-"
  printf "%-60s %9.3f  %s\n", "SHA-256 with SHA extensions: savable / library (Linux job)", savable / library, ">= 0.9"
  printf "%-60s %9.3f  %s\n", "SHA-256 with SHA extensions: ours / library (Windows job)", own / library, ">= 0.9"
  printf "%-60s %9.3f  %s\n", "SHA-256 without them: savable / library (Linux job)", savable0 / library0, ">= 0.7"
  printf "%-60s %9.3f  %s\n", "SHA-256 without them: ours (BMI2) / library (Windows job)", own0 / library0, ">= 0.7"
  printf "%-60s %9.0f  %s\n", "SHA-256 MB/s: library, savable, ours (with)", library, savable " " own
  printf "%-60s %9.0f  %s\n", "SHA-256 MB/s: library, savable, ours (without)", library0, savable0 " " own0
}'
