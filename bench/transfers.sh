#!/usr/bin/env bash
# Parallel ranges and resumed transfers against a server that caps each connection's rate:
#   bash bench/transfers.sh [--mib MIB] [--rate R] [--runs N]
# Packs MIB MiB of the bench data (default 384) into 4 parts of several 4 MiB ranges, serves it
# with nginx at limit_rate R per connection (default 4m, well below what this machine decodes)
# and prints, for 1, 2, 4 and 8 connections, the job's transfer rate against N x the cap and its
# peak memory, beside the job on an unthrottled server; then the same for 1 and 4 connections on
# a payload of parts of 5 MiB (one 4 MiB range and a short one each, 20 at the default size);
# then the job with three cuts per part (resumed) against the same job uncut, and the cancel
# latency with 4 connections; then three hosts (the manifest's and two mirrors) each at
# limit_rate 8m per connection with 6 connections, against 6 x the cap, and the same job with one
# mirror stopped halfway; last, the 5 MiB parts from the unthrottled server under
# --limit-rate 5M with 1 and 4 connections, the job's rate against that cap. Medians of --runs
# (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
mib=384 rate=4m runs=3
while [ $# -gt 0 ]; do
  case $1 in
    --mib) mib=$2; shift ;;
    --rate) rate=$2; shift ;;
    --runs) runs=$2; shift ;;
    *) echo "usage: bench/transfers.sh [--mib MIB] [--rate R] [--runs N]" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/install-deps.sh > /dev/null
cmake --preset release > /dev/null
cmake --build --preset release > /dev/null
bin=$top/build/release
port=47447 cut_port=47448 fast_port=47449 host_ports=(47450 47451 47452) host_rate=8m
source scripts/lib/window-driver.sh
source bench/lib.sh
bench_in "$top/build/bench-transfers"
pack_set "$mib" 4
# Bench data packs to about 37 % of its size: about 20 parts of 5 MiB at the default size.
pack_into small $((mib * 7 / 10)) --part-size 5M
payload=$(du -cb "$work"/www/set/*.qlpk.* | tail -1 | cut -f1)
small_payload=$(du -cb "$work"/www/small/*.qlpk.* | tail -1 | cut -f1)
small_parts=$(ls "$work"/www/small/*.qlpk.* | wc -l)
parts=$(ls "$work"/www/set/*.qlpk.* | wc -l)
bash scripts/make-pki.sh "$work/pki" 2> /dev/null
serve_https "$work/www" "$port" "$work/pki" "$work/nginx" "$rate"
pids+=("$served_pid")
serve_https "$work/www" "$fast_port" "$work/pki" "$work/nginx-fast"
pids+=("$served_pid")
ca=$work/pki/ca.pem
url=https://127.0.0.1:$port/set/manifest_eu.json
fetch() { median_of "$runs" "$bin/tools/qlmr-fetch" --ca-file "$ca" "$@" "$work/out/dest"; }

echo "bench: measuring, $runs runs each" >&2
declare -A by
for n in 1 2 4 8; do by[$n]=$(fetch --connections "$n" "$url"); done
fast=$(fetch "https://127.0.0.1:$fast_port/set/manifest_eu.json")
small_url=https://127.0.0.1:$port/small/manifest_eu.json
small1=$(fetch --connections 1 "$small_url")
small4=$(fetch --connections 4 "$small_url")
# Three cuts per part on average: the relay resets each connection after payload/(3 parts + 1)
# bytes, so that the last piece of the payload arrives uncut.
cut_every=$((payload / (3 * parts + 1)))
python3 scripts/cut_proxy.py "$cut_port" "$port" "$cut_every" 2> "$work/cuts.txt" &
pids+=($!)
sleep 0.5
cut_url=https://127.0.0.1:$cut_port/set/manifest_eu.json
uncut=${by[1]}
cut=$(fetch --resume-transfers "$cut_url")
cut4=$(fetch --resume-transfers --connections 4 "$cut_url")
cancel4=$(median_cancel "$runs" 1 --ca-file "$ca" --connections 4 "$url")
fast_small_url=https://127.0.0.1:$fast_port/small/manifest_eu.json
capped1=$(fetch --limit-rate 5M --connections 1 "$fast_small_url")
capped4=$(fetch --limit-rate 5M --connections 4 "$fast_small_url")
kill "${pids[-1]}" && wait "${pids[-1]}" 2> /dev/null || true
cuts=$(grep -o '[0-9]*' "$work/cuts.txt" | tail -1)

# Three hosts serving the same folder, each capped per connection.
for i in 0 1 2; do
  serve_https "$work/www" "${host_ports[$i]}" "$work/pki" "$work/nginx-host$i" "$host_rate"
  pids+=("$served_pid")
  host_pid[$i]=$served_pid
done
host_url=https://127.0.0.1:${host_ports[0]}/set/manifest_eu.json
mirrors=(--mirror "https://127.0.0.1:${host_ports[1]}/set/" --mirror "https://127.0.0.1:${host_ports[2]}/set/")
three=$(fetch --connections 6 "${mirrors[@]}" "$host_url")
# The last mirror stopped halfway through each run (by the three hosts' median), started again
# for the next one (in this shell, so that the exit stops the servers started here).
half=$(awk -v s="$three" 'BEGIN { split(s, a, " "); print a[1] / 2 }')
: > "$work/killed-runs.txt"
for _ in $(seq "$runs"); do
  (sleep "$half" && stop_serving "${host_pid[2]}" "${host_ports[2]}") &
  stopper=$!
  measure_fresh "$bin/tools/qlmr-fetch" --ca-file "$ca" --connections 6 "${mirrors[@]}" \
    "$host_url" "$work/out/dest" >> "$work/killed-runs.txt"
  wait "$stopper"
  serve_https "$work/www" "${host_ports[2]}" "$work/pki" "$work/nginx-host2" "$host_rate"
  pids+=("$served_pid")
  host_pid[2]=$served_pid
done
killed=$(median_line < "$work/killed-runs.txt")

awk -v payload="$payload" -v parts="$parts" -v rate="$rate" -v n1="${by[1]}" -v n2="${by[2]}" \
    -v n4="${by[4]}" -v n8="${by[8]}" -v cut="$cut" -v cut4="$cut4" -v uncut="$uncut" \
    -v cuts="$cuts" -v cancel4="$cancel4" -v runs="$runs" -v fast="$fast" \
    -v small_payload="$small_payload" -v small_parts="$small_parts" -v small1="$small1" \
    -v small4="$small4" -v capped1="$capped1" -v capped4="$capped4" \
    -v three="$three" -v killed="$killed" -v host_rate="$host_rate" '
function field(s, i,   a) { split(s, a, " "); return a[i] }
function cap_mb(r,   v) { v = r + 0; if (r ~ /m$/) v *= 1048576; else if (r ~ /k$/) v *= 1024; return v / 1048576 }
function row(name, s, n, bytes) {
  if (bytes == "") bytes = payload
  printf "%-40s %7.2f %8.1f %10.1f %7.2f %9.0f\n", name, field(s, 1), bytes / 1048576 / field(s, 1), n * cap_mb(rate), bytes / 1048576 / field(s, 1) / (n * cap_mb(rate)), field(s, 3) / 1024
}
BEGIN {
  printf "payload %.0f MiB in %d parts; nginx limit_rate %s per connection; medians of %d\n\n", payload / 1048576, parts, rate, runs
  printf "%-40s %7s %8s %10s %7s %9s\n", "", "wall s", "MiB/s", "N x cap", "ratio", "peak MiB"
  row("--connections 1", n1, 1)
  row("--connections 2", n2, 2)
  row("--connections 4 (goal: ratio >= 0.9)", n4, 4)
  row("--connections 8", n8, 8)
  printf "%-40s %7.2f %8.1f %10s %7s %9.0f\n", "unthrottled server, 1 connection", field(fast, 1), payload / 1048576 / field(fast, 1), "-", "-", field(fast, 3) / 1024
  printf "\n%.0f MiB in %d parts of 5 MiB\n", small_payload / 1048576, small_parts
  row("--connections 1", small1, 1, small_payload)
  row("--connections 4 (goal: ratio >= 0.9)", small4, 4, small_payload)
  printf "\n%-52s %8s  %s\n", "", "figure", "goal"
  printf "%-52s %8.3f  %s\n", "resumed, " cuts / (2 * runs) " cuts a job / uncut, 1 connection", field(cut, 1) / field(uncut, 1), "<= 1.05"
  printf "%-52s %8.3f  %s\n", "resumed, 4 connections / uncut, 4 connections", field(cut4, 1) / field(n4, 1), "<= 1.05"
  printf "%-52s %8.0f  %s\n", "peak MiB, 8 connections - unthrottled 1 connection", (field(n8, 3) - field(fast, 3)) / 1024, "<= 64 (2 x 8 ranges of 4 MiB) + 7 x 1 (TLS)"
  printf "%-52s %8d  %s\n", "cancel with 4 connections, ms", cancel4, "<= 200"
  printf "%-52s %8.3f  %s\n", "--limit-rate 5M, 1 connection: MiB/s / 5", small_payload / 1048576 / field(capped1, 1) / 5, "0.95 to 1.00"
  printf "%-52s %8.3f  %s\n", "--limit-rate 5M, 4 connections: MiB/s / 5", small_payload / 1048576 / field(capped4, 1) / 5, "0.95 to 1.00"
  printf "\nthree hosts at limit_rate %s per connection, 6 connections\n", host_rate
  printf "%-40s %7.2f %8.1f %10.1f %7.2f %9.0f\n", "all three (goal: ratio >= 0.9)", field(three, 1), payload / 1048576 / field(three, 1), 6 * cap_mb(host_rate), payload / 1048576 / field(three, 1) / (6 * cap_mb(host_rate)), field(three, 3) / 1024
  printf "%-52s %8.2f  %s\n", "one stopped halfway: seconds more than all three", field(killed, 1) - field(three, 1), "a few"
}'
