#!/usr/bin/env bash
# Builds the Debian package and checks it without installing it: lintian must find no error,
# and the programs unpacked from it (dpkg-deb -x) must answer --version and do a small download
# from a local HTTPS server. Prints the package's contents and dependencies.
#   bash scripts/test-package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
work=$top/build/package/check

fail() { echo "test-package: $*" >&2; exit 1; }
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

cmake --preset package > /dev/null
cmake --build --preset package
rm -f build/package/qlmr-downloader_*.deb
cpack --preset package > /dev/null
deb=$(ls build/package/qlmr-downloader_*.deb)
echo "test-package: built $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends Section
dpkg-deb --contents "$deb"

# Lintian's verdict on the package; warnings are shown, errors fail the run.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian found errors in $deb"
rm -rf "$work" && mkdir -p "$work/root"
dpkg-deb -x "$deb" "$work/root"
bin=$work/root/usr/bin
appstreamcli validate --no-net "$work/root/usr/share/metainfo/"*.metainfo.xml
desktop-file-validate "$work/root/usr/share/applications/qlmr-downloader.desktop"

version=$(sed -n 's/^project(qlmrdl VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for program in qlmr-fetch qlmr-pack; do
  got=$("$bin/$program" --version)
  [ "$got" = "$program (QLMR Downloader) $version" ] || fail "$program --version said '$got'"
done
"$bin/qlmr-fetch" --help | head -n 1
for page in qlmr-downloader qlmr-fetch qlmr-pack; do
  man -l "$work/root/usr/share/man/man1/$page.1.gz" > /dev/null 2>&1 || fail "man page $page.1.gz"
done

# A small download with the unpacked programs: pack, serve over HTTPS on loopback, fetch,
# compare byte for byte.
mkdir -p "$work/source/data/sub dir" "$work/source/données"
head -c 3000000 /dev/urandom > "$work/source/data/noise.bin"
seq 1 200000 > "$work/source/data/sub dir/numbers.txt"
printf 'bonjour\n' > "$work/source/données/é.txt"
"$bin/qlmr-pack" --parts 3 --block-size 1M "$work/source" "$work/www/installer/eu"
bash scripts/make-pki.sh "$work/pki"
port=$(python3 -c "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])")
source scripts/lib/window-driver.sh
serve_https "$work/www" "$port" "$work/pki" "$work/nginx"
pids+=("$served_pid")
no_proxy=127.0.0.1 "$bin/qlmr-fetch" --ca-file "$work/pki/ca.pem" \
  "https://127.0.0.1:$port/installer/eu/manifest_eu.json" "$work/downloads"
diff -r "$work/source" "$work/downloads" || fail "the download differs from its source"
echo "test-package: the unpacked package passed (lintian, --version, a download of 3 parts)"
