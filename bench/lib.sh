# Shared by the bench scripts: timing with GNU time and medians. The sourcing script sets
# $work (a folder of its own) before calling them.

fail() { echo "bench: $*" >&2; exit 1; }

# bench_in DIR: DIR becomes $work; on exit the servers whose PIDs are in $pids stop and the
# output folder goes.
pids=()
bench_in() {
  work=$1
  mkdir -p "$work"
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done; rm -rf "$work/out"' EXIT
  export no_proxy=127.0.0.1,localhost
}

# pack_set MIB PARTS: MIB MiB of bench data packed in PARTS parts into $work/www/set, once
# ($bin names the build).
pack_set() { pack_into set "$1" --parts "$2"; }

# pack_into NAME MIB PACK_OPTIONS...: MIB MiB of bench data packed with qlmr-pack's options into
# $work/www/NAME, once.
pack_into() {
  local name=$1 mib=$2
  shift 2
  local ready="$work/ready-$name-$mib-${*// /_}"
  [ -f "$ready" ] && return
  rm -rf "$work/tree" "$work/www/$name" "$work"/ready-"$name"-*
  echo "bench: making and packing $mib MiB of data into $name" >&2
  "$bin/bench/qlmr-bench-data" "$work/tree" "$mib" > /dev/null
  "$bin/tools/qlmr-pack" "$@" "$work/tree" "$work/www/$name" 2> /dev/null
  touch "$ready"
}

# measure COMMAND...: one run; prints "wall user+sys maxrss_kib" (GNU time).
measure() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" > /dev/null 2> "$work/stderr.txt" ||
    { cat "$work/stderr.txt" >&2; fail "failed: $*"; }
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time.txt"
}

# measure_fresh COMMAND...: measure, with an empty output folder and nothing left to write back.
measure_fresh() {
  rm -rf "$work/out"
  mkdir -p "$work/out"
  sync
  measure "$@"
}

# median_line: of the measure lines on standard input, the median by wall time.
median_line() {
  sort -n | awk '{ lines[NR] = $0 } END { print lines[int((NR + 1) / 2)] }'
}

# median_of N COMMAND...: runs N times (with a fresh output folder), prints the median line by wall time.
median_of() {
  local n=$1
  shift
  for _ in $(seq "$n"); do
    measure_fresh "$@"
  done | median_line
}

# cancel_latency SECONDS FETCH_ARGS...: milliseconds from SIGINT, sent SECONDS after the start,
# to the exit of qlmr-fetch (which must report the cancel). $bin names the build.
cancel_latency() {
  local after=$1
  shift
  rm -rf "$work/out" && mkdir -p "$work/out"
  "$bin/tools/qlmr-fetch" "$@" "$work/out/dest" 2> "$work/cancel.txt" &
  local pid=$! start end
  sleep "$after"
  start=$(date +%s%N)
  kill -INT "$pid"
  wait "$pid" || true
  end=$(date +%s%N)
  grep -q "Cancelled." "$work/cancel.txt" || fail "no cancel seen for $*: $(cat "$work/cancel.txt")"
  echo $(( (end - start) / 1000000 ))
}

# median_cancel RUNS SECONDS FETCH_ARGS...: the median of RUNS cancels.
median_cancel() {
  local n=$1
  shift
  for _ in $(seq "$n"); do cancel_latency "$@"; done | sort -n |
    awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'
}
