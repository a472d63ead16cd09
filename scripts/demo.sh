#!/usr/bin/env bash
# The program's main job, end to end on this machine: builds a demo build of the window
# program that trusts a demo signing key, packs and signs a sample payload of a few hundred
# files, serves it with nginx over HTTPS on 127.0.0.1 with a demo CA, and runs the program
# against it. With a display you pick the folder yourself; without one the demo runs under Xvfb,
# picks build/demo/downloads, waits for the end and saves a screenshot of the final window.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
demo=$top/build/demo
port=47444

fail() { echo "demo: $*" >&2; exit 1; }
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

bash scripts/install-deps.sh
# The demo build trusts the public half of a demo signing key (made once, kept in the build
# folder), and the demo payload is signed with its private half.
signing=$demo/signing
if [ ! -s "$signing/demo-key.pub" ]; then
  mkdir -p "$signing" && chmod 700 "$signing"
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$signing/demo-key.pem"
  openssl pkey -in "$signing/demo-key.pem" -pubout -out "$signing/demo-key.pub"
fi
cmake --preset demo > /dev/null
cmake --build --preset demo

echo "demo: making a sample payload"
bash scripts/make-pki.sh "$demo/pki"
rm -rf "$demo/source" "$demo/www" "$demo/downloads"
python3 - "$demo/source" <<'PY'
# A few hundred files of the kinds an installer holds: text, binaries, media-like noise, zeros.
import os, random, sys
root = sys.argv[1]
rng = random.Random(20261216)
words = [b"quelmora ", b"texture ", b"shader ", b"level ", b"dialogue\n", b"{\"id\": 17} "]
for d in range(12):
    for f in range(25):
        folder = os.path.join(root, "data", f"pack{d:02d}", ["text", "bin", "media"][f % 3])
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(1, 240_000)
        kind = f % 4
        if kind == 0:
            data = b"".join(rng.choice(words) for _ in range(size // 8))
        elif kind == 1:
            data = rng.randbytes(size)
        elif kind == 2:
            data = bytes(size)
        else:
            data = bytes(rng.randrange(64) for _ in range(size))
        with open(os.path.join(folder, f"file{f:03d}.dat"), "wb") as out:
            out.write(data)
with open(os.path.join(root, "QLMRSetup.exe"), "wb") as out:
    out.write(rng.randbytes(2_000_000))
PY
build/demo/tools/qlmr-pack --parts 8 --block-size 1M --sign-key "$signing/demo-key.pem" \
  "$demo/source" "$demo/www/installer/eu"

source scripts/lib/window-driver.sh
serve_https "$demo/www" "$port" "$demo/pki" "$demo/nginx"
pids+=("$served_pid")
echo "demo: serving https://127.0.0.1:$port/installer/eu/manifest_eu.json"
mkdir -p "$demo/downloads"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 no_proxy=127.0.0.1,localhost

if [ -n "${DISPLAY:-}" ] && xdpyinfo > /dev/null 2>&1; then
  echo "demo: pick a folder in the window that opens (for example $demo/downloads)"
  set +e
  build/demo/src/qlmr-downloader
  code=$?
  set -e
  echo "demo: the program ended with exit code $code"
else
  echo "demo: no display; running under Xvfb and picking $demo/downloads"
  start_xvfb "$demo"
  pids+=("$xvfb_pid")
  export XDG_RUNTIME_DIR=$demo/runtime
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  start_program build/demo/src/qlmr-downloader "$demo"
  pick "$demo/downloads"
  window=$(main_window)
  wait_for_tree "$demo/source" "$demo/downloads/QLMRFullSetup_EU" 120
  sleep 1
  import -window "$window" "$demo/final-window.png"
  press_button "$window"
  echo "demo: the program ended with exit code $(wait_exit "$demo" 10)"
  echo "demo: screenshot of the final window: $demo/final-window.png"
fi
cleanup
echo "demo: server stopped; the files are in $demo/downloads/QLMRFullSetup_EU"
