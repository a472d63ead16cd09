#!/usr/bin/env bash
# Measures, under Wine, how fast a cancel ends a read that waits on the network, on the Windows
# transport: nginx serves a body at 100 bytes a second over HTTPS on localhost, and
# abort_latency.exe raises the abort flag while a read waits.
#   bench/wine-abort-latency.sh [WINDOWS_BUILD_DIR [ROUNDS]]   (default build/windows-x64, 10)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/windows-x64}")
rounds=${2:-10}
arch=win32
grep -q '^CMAKE_TOOLCHAIN_FILE:.*x86_64' "$build/CMakeCache.txt" && arch=win64
work=$(mktemp -d)
trap 'kill $(cat "$work/nginx/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
bash scripts/make-pki.sh "$work/pki"
mkdir -p "$work/www"
head -c 1048576 /dev/urandom >"$work/www/slow.bin"
port=$(python3 -c "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])")
bash scripts/serve-https.sh "$work/www" "$port" "$work/pki/server.pem" "$work/pki/server.key" \
  "$work/nginx" 100 &
for _ in $(seq 100); do [ -f "$work/nginx/nginx.pid" ] && break; sleep 0.1; done
bash scripts/wine-run.sh "$arch" "$build/wineprefix" "$build/tests/abort_latency.exe" \
  "https://localhost:$port/slow.bin" "$work/pki/ca.pem" "$rounds"
