#!/usr/bin/env bash
# The Windows program under Wine beside the Linux one, on the same server and data:
#   bash bench/wine.sh [--mib MIB] [--runs N]
# Builds the release preset and the shipped 32-bit Windows program (preset windows) where this
# kernel runs 32-bit programs, its x64 twin (windows-x64) where not; packs MIB MiB of the bench
# data (default 256) in 4 MiB blocks and 20 parts, serves it with nginx over HTTPS on localhost
# (Wine matches a certificate's DNS names only) and prints wall time, CPU and peak memory of
# qlmr-fetch and of qlmr-fetch.exe, each also with --threads 1, and Wine's own start
# (--version). Medians of --runs (default 3). The CPU and memory of a Wine run are those of its
# process; wineserver runs apart and is not counted. Also the rate of the job's SHA-256 under
# Wine (BCrypt, which is Wine's own code there) against ours.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
mib=256 runs=3
while [ $# -gt 0 ]; do
  case $1 in
    --mib) mib=$2; shift ;;
    --runs) runs=$2; shift ;;
    *) echo "usage: bench/wine.sh [--mib MIB] [--runs N]" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/install-deps.sh --windows > /dev/null
. scripts/lib/ia32.sh
winpreset=windows-x64 arch=win64 label="x64"
if kernel_runs_32bit; then winpreset=windows arch=win32 label="i686"; fi
for preset in release "$winpreset"; do
  cmake --preset "$preset" > /dev/null
  cmake --build --preset "$preset" > /dev/null
done
bin=$top/build/release
win=$top/build/$winpreset
port=47451
source scripts/lib/window-driver.sh
source bench/lib.sh
bench_in "$top/build/bench-wine"
pack_set "$mib" 20
payload=$(du -cb "$work"/www/set/*.qlpk.* | tail -1 | cut -f1)
bash scripts/make-pki.sh "$work/pki" 2> /dev/null
serve_https "$work/www" "$port" "$work/pki" "$work/nginx"
pids+=("$served_pid")
url=https://localhost:$port/set/manifest_eu.json
ca=$work/pki/ca.pem
wine_fetch=(bash scripts/wine-run.sh "$arch" "$win/wineprefix" "$win/tools/qlmr-fetch.exe")
# The prefix and Wine's services stand before anything is timed.
"${wine_fetch[@]}" --version > /dev/null 2>&1

echo "bench: measuring, $runs runs each" >&2
linux=$(median_of "$runs" "$bin/tools/qlmr-fetch" --ca-file "$ca" "$url" "$work/out/dest")
linux1=$(median_of "$runs" "$bin/tools/qlmr-fetch" --ca-file "$ca" --threads 1 "$url" "$work/out/dest")
wine=$(median_of "$runs" "${wine_fetch[@]}" --ca-file "$ca" "$url" "$work/out/dest")
wine1=$(median_of "$runs" "${wine_fetch[@]}" --ca-file "$ca" --threads 1 "$url" "$work/out/dest")
start=$(median_of "$runs" "${wine_fetch[@]}" --version)
# The digests the job computes, on their own: the system's (Wine's BCrypt here) and ours.
read -r sha_system sha_own < <(bash scripts/wine-run.sh "$arch" "$win/wineprefix" \
  "$win/tests/sha256_rate.exe" "$(( payload / 1048576 + 4 ))" | tr -d '\r')

awk -v payload="$payload" -v tree="$(du -sb "$work/tree" | cut -f1)" -v linux="$linux" \
    -v linux1="$linux1" -v wine="$wine" -v wine1="$wine1" -v start="$start" -v runs="$runs" -v label="$label" \
    -v sha_system="$sha_system" -v sha_own="$sha_own" '
function field(s, i,   a) { split(s, a, " "); return a[i] }
function row(name, s) {
  printf "%-44s %8.2f %8.2f %9.0f\n", name, field(s, 1), field(s, 2), field(s, 3) / 1024
}
BEGIN {
  printf "payload %.0f MiB of a %.0f MiB tree, 4 MiB blocks, 20 parts; medians of %d\n\n", payload / 1048576, tree / 1048576, runs
  printf "%-44s %8s %8s %9s\n", "", "wall s", "cpu s", "peak MiB"
  row("Linux qlmr-fetch", linux)
  row("Linux qlmr-fetch --threads 1", linux1)
  row("Wine qlmr-fetch.exe (" label ")", wine)
  row("Wine qlmr-fetch.exe --threads 1", wine1)
  row("Wine qlmr-fetch.exe --version (start)", start)
  printf "\n%-52s %8s  %s\n", "", "figure", "goal"
  printf "%-52s %8.2f  %s\n", "Wine / Linux, whole job", field(wine, 1) / field(linux, 1), "<= 2.0"
  printf "%-52s %8.2f  %s\n", "Wine without its start / Linux", (field(wine, 1) - field(start, 1)) / field(linux, 1), "-"
  printf "%-52s %8.0f  %s\n", "Wine: SHA-256 MB/s, BCrypt (what the job uses)", sha_system, "-"
  printf "%-52s %8.0f  %s\n", "Wine: SHA-256 MB/s, ours (a job with --continue)", sha_own, "-"
  printf "%-52s %8.2f  %s\n", "Wine: s to hash the payload twice with BCrypt", 2 * payload / 1e6 / sha_system, "-"
  printf "%-52s %8.2f  %s\n", "Wine: the same with ours", 2 * payload / 1e6 / sha_own, "-"
}'
