#!/usr/bin/env bash
# qlmr-fetch --progress json as a launcher reads it, against nginx: for a whole job, a failed one
# and a cancelled one, every line of standard output is one JSON object with the fields, the
# counters never go back, the lines come at most every half second, and the last line, and
# only it, holds the outcome.
#   progress_json_test.sh SCRIPTS_DIR QLMR_PACK QLMR_FETCH
set -euo pipefail
# shellcheck source=SCRIPTDIR/../../scripts/lib/own-session.sh
source "$1/lib/own-session.sh" "$0" "$@"
scripts=$(realpath "$1") pack=$(realpath "$2") fetch=$(realpath "$3")
session_work_folder qlmr-progress-json
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$work/source/sub"
head -c 5M /dev/urandom > "$work/source/noise.bin"
echo "a small file" > "$work/source/sub/small.txt"
"$pack" --parts 3 "$work/source" "$work/www/set" > "$work/pack.log" 2>&1 ||
  { cat "$work/pack.log" >&2; exit 1; }
payload_bytes=$(cat "$work"/www/set/*.qlpk.* | wc -c)

bash "$scripts/make-pki.sh" "$work/pki"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
# 2 MB/s: a few seconds a job, so that lines come while it runs.
bash "$scripts/serve-https.sh" "$work/www" "$port" "$work/pki/server.pem" "$work/pki/server.key" \
  "$work/nginx" 2m > "$work/nginx.out" 2>&1 &
base=https://127.0.0.1:$port/set
for _ in $(seq 100); do
  curl -sf -o /dev/null --cacert "$work/pki/ca.pem" "$base/manifest_eu.json" && break
  sleep 0.1
done

# check NAME OUTCOME CODE SECONDS: the lines of $work/NAME.json for a job that took SECONDS.
check() {
  python3 - "$work/$1.json" "$2" "$3" "$4" "$payload_bytes" <<'PY' || fail "$1: see above"
import json, sys
path, outcome, code, seconds, payload = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
lines = open(path).read().splitlines()
assert lines, "no line at all"
objects = [json.loads(line) for line in lines]
fields = {"phase", "bytesDone", "bytesTotal", "rate", "secondsLeft"}
done = 0
for o in objects:
    assert fields <= o.keys(), f"fields missing: {o}"
    assert o["phase"] in ("starting", "connecting", "transferring", "finished"), o
    assert o["bytesDone"] >= done, f"bytes went back: {o}"
    done = o["bytesDone"]
    assert o["bytesTotal"] in (0, payload), o
    assert o["rate"] >= 0 and (o["secondsLeft"] is None or o["secondsLeft"] >= 0), o
for o in objects[:-1]:
    assert "outcome" not in o, f"an outcome before the last line: {o}"
last = objects[-1]
assert last["outcome"] == outcome and last["code"] == code, f"last line: {last}"
assert {"error", "detail", "message"} <= last.keys(), last
# One line at most every half second, and the last one.
assert len(objects) <= seconds / 0.5 + 2, f"{len(objects)} lines in {seconds} s"
if outcome == "succeeded":
    assert last["phase"] == "finished" and last["bytesDone"] == payload, last
    assert last["secondsLeft"] == 0 and last["message"] == "Download and extraction completed."
    moving = [o for o in objects if o["phase"] == "transferring" and o["rate"] > 0]
    assert moving and all(o["secondsLeft"] is not None for o in moving), "no rate while it ran"
if outcome == "cancelled":
    assert last["message"] == "Cancelled." and 0 < last["bytesDone"] < payload, last
if outcome == "failed":
    assert last["message"] == "Error: " + last["error"], last
print(f"{path}: {len(objects)} lines, last {last}")
PY
}

# run NAME URL [cancel]: one job, its lines in $work/NAME.json, timed.
run() {
  local start end pid
  start=$(date +%s.%N)
  "$fetch" --progress json --ca-file "$work/pki/ca.pem" "$2" "$work/dest-$1" \
    > "$work/$1.json" 2> "$work/$1.err" &
  pid=$!
  if [ "${3:-}" = cancel ]; then
    # Ctrl-C once bytes have come.
    for _ in $(seq 200); do
      grep -q '"bytesDone":[1-9]' "$work/$1.json" && break
      sleep 0.05
    done
    kill -INT "$pid"
  fi
  status=0
  wait "$pid" || status=$?
  end=$(date +%s.%N)
  seconds=$(python3 -c "print($end - $start)")
}

run whole "$base/manifest_eu.json"
[ "$status" = 0 ] || fail "whole job: exit $status: $(cat "$work/whole.err")"
check whole succeeded 0 "$seconds"
run failed "$base/no-such-manifest.json"
[ "$status" = 1 ] || fail "failed job: exit $status"
check failed failed 310 "$seconds"
run cancelled "$base/manifest_eu.json" cancel
[ "$status" = 1 ] || fail "cancelled job: exit $status"
check cancelled cancelled 0 "$seconds"

[ "$failures" = 0 ] || exit 1
echo "PASS"
