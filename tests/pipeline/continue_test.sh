#!/usr/bin/env bash
# qlmr-fetch --continue ended the hard way (SIGKILL: no handler, no clean-up) at random points of
# one job, each time followed by another run into the same folder, against nginx capped at
# 8 MB/s (below what even the ASan build decodes on a busy machine). The last run must complete;
# the tree must equal the source and no checkpoint may be left. The bytes nginx sent over all
# runs must stay within the payload plus, per kill, the checkpoint interval and one block in
# flight, with some room for what sat in socket buffers. A second job started into the folder
# while the second run writes there must be refused ("code 715").
#   continue_test.sh SCRIPTS_DIR PAYLOAD_FOLDER linux QLMR_FETCH
#   continue_test.sh SCRIPTS_DIR PAYLOAD_FOLDER wine ARCH PREFIX QLMR_FETCH_EXE
# PAYLOAD_FOLDER is made by continue_payload.sh. CONTINUE_KILLS (default 20) sets the kills.
# With CONTINUE_SERVER=python the server is Python's http.server instead, which ignores Range
# (each continuation reads its part from the start and drops what it had): only the tree is
# checked then, as that server logs no byte counts.
set -euo pipefail
# shellcheck source=SCRIPTDIR/../../scripts/lib/own-session.sh
source "$1/lib/own-session.sh" "$0" "$@"
scripts=$(realpath "$1") payload=$(realpath "$2") platform=$3
case $platform in
  linux) run=("$(realpath "$4")") ;;
  wine)
    ARCH=$4 PREFIX=$(realpath -m "$5")
    run=(bash "$scripts/wine-run.sh" "$ARCH" "$PREFIX" "$(realpath "$6")")
    # shellcheck source=SCRIPTDIR/../../scripts/lib/wine-env.sh
    . "$scripts/lib/wine-env.sh"
    ;;
  *) echo "usage: continue_test.sh SCRIPTS_DIR PAYLOAD_FOLDER linux|wine ..." >&2; exit 2 ;;
esac
kills=${CONTINUE_KILLS:-20}
interval_mib=8 block_mib=4

session_work_folder qlmr-continue
before_end() { if [ "$platform" = wine ]; then "$wine_server" -k 2>/dev/null || true; fi; }
fail() { echo "FAIL: $*" >&2; exit 1; }

bash "$scripts/make-pki.sh" "$work/pki"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
server=${CONTINUE_SERVER:-nginx}
if [ "$server" = python ]; then
  python3 "$scripts/../tests/net/interop/python_https.py" "$payload/www" "$port" \
    "$work/pki/server.pem" "$work/pki/server.key" > "$work/python.log" 2>&1 &
else
  bash "$scripts/serve-https.sh" "$payload/www" "$port" "$work/pki/server.pem" \
    "$work/pki/server.key" "$work/nginx" "${CONTINUE_RATE:-8m}" > "$work/nginx.out" 2>&1 &
fi
for _ in $(seq 100); do
  curl -sf -o /dev/null --cacert "$work/pki/ca.pem" "https://127.0.0.1:$port/set/manifest_eu.json" && break
  sleep 0.1
done
if [ "$platform" = wine ]; then
  bash "$scripts/wine-prefix.sh" "$ARCH" "$PREFIX"
  wine_detached "$wine_server" -p30 || true
  host=localhost
else
  host=127.0.0.1
fi
url=https://$host:$port/set/manifest_eu.json
dest=$work/dest
total=$(du -sb --apparent-size "$payload/source" | cut -f1)
payload_bytes=$(cat "$payload"/www/set/*.qlpk.* | wc -c)
# One thread: nothing is read ahead of the block being extracted, so that what a kill can lose is
# the checkpoint interval and that block, as the bound below has it, however loaded the machine
# is (with decode threads, a machine too busy to decode at the capped rate lets the read-ahead
# fill up to its budget, 24 MiB here, beyond the checkpoint).
fetch=("${run[@]}" --continue --threads 1 --checkpoint-every "$interval_mib" --ca-file "$work/pki/ca.pem" "$url" "$dest")

# One kill per run, at a point of the job drawn at random from its own slice, so that the kills
# fall all over the job: by the bytes on disk, looked at every 20 ms. The slices end a slice short
# of the tree's end: a point in its last bytes is reached only as the job completes, and a kill
# then would come after the job had removed its checkpoint (the process still ending), which
# makes the next run start over, as it must for files without a checkpoint.
# du still gives the total, but fails, when a name it saw has gone (a checkpoint renamed).
extracted() {
  local bytes
  bytes=$(du -sb --apparent-size "$dest" 2> /dev/null | cut -f1) || true
  echo "${bytes:-0}"
}
# Another process starting a job into the folder while one writes there is refused at once.
second_job() {
  local status=0
  "${fetch[@]}" > "$work/second.log" 2>&1 || status=$?
  { [ "$status" = 1 ] && grep -q "Error: code 715" "$work/second.log"; } ||
    fail "a second job into the folder in use was not refused ($status): $(cat "$work/second.log")"
}
for k in $(seq "$kills"); do
  target=$(( total / (kills + 1) * (k - 1) + RANDOM % (total / (kills + 1) / 1024 + 1) * 1024 ))
  "${fetch[@]}" > "$work/run-$k.log" 2>&1 &
  pid=$!
  if [ "$k" = 2 ]; then
    # Once this run writes, it holds the folder.
    start=$(extracted)
    while kill -0 "$pid" 2>/dev/null && [ "$(extracted)" -le "$start" ]; do sleep 0.02; done
    if kill -0 "$pid" 2>/dev/null; then second_job; fi
  fi
  while kill -0 "$pid" 2>/dev/null && [ "$(extracted)" -lt "$target" ]; do sleep 0.02; done
  kill -KILL "$pid" 2>/dev/null || fail "run $k ended before its kill at $target bytes: $(cat "$work/run-$k.log")"
  wait "$pid" 2>/dev/null || true
  if grep -q "Download and extraction completed." "$work/run-$k.log"; then
    fail "run $k completed before its kill at $target bytes"
  fi
done
"${fetch[@]}" > "$work/last.log" 2>&1 || fail "the last run failed: $(cat "$work/last.log")"
grep -q "Download and extraction completed." "$work/last.log" || fail "no completion: $(cat "$work/last.log")"
[ ! -e "$dest/.qlmrdl-checkpoint" ] || fail "the checkpoint was left behind"
diff -r "$payload/source" "$dest" > "$work/diff.txt" || fail "the tree differs: $(head -20 "$work/diff.txt")"
if [ "$server" = python ]; then
  echo "python's http.server: $kills kills, then completed with the source's tree"
  exit 0
fi

kill "$(cat "$work/nginx/nginx.pid")"
sleep 0.5
sent=$(awk '$7 ~ /qlpk/ { s += $10 } END { print s + 0 }' "$work/nginx/access.log")
bound=$(( payload_bytes + kills * ((interval_mib + block_mib) << 20) ))
echo "payload $payload_bytes bytes; nginx sent $sent over $((kills + 1)) runs ($(( (sent - payload_bytes) / kills )) bytes again a kill); bound $bound"
if [ "$sent" -gt "$bound" ]; then
  # What each run asked for and got (a run begins with its manifest; curl's are the readiness
  # checks), and how each one ended, so that a failure says which run fetched more than it should
  # have.
  awk '/curl\// { next } $7 ~ /manifest/ { run++ } $7 ~ /qlpk/ { n[run]++; b[run] += $10; s[run] = s[run] " " $9 }
    END { for (r = 1; r <= run; r++) printf "run %d: %d requests (%s), %d bytes\n", r, n[r], s[r], b[r] }' \
    "$work/nginx/access.log" >&2
  for k in $(seq "$kills"); do echo "run $k: $(tail -1 "$work/run-$k.log")" >&2; done
  echo "last run: $(tail -3 "$work/last.log" | tr '\n' ' ')" >&2
  fail "nginx sent $sent bytes, more than $bound"
fi
