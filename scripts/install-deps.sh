#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the fuzzers, the benchmarks and the
# demo need. Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  # libraries
  libssl-dev libcurl4-openssl-dev libwim-dev libarchive-dev libgtk-3-dev
  # tests, fuzzing, benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # end-to-end tests, window tests and the demo
  nginx openssl ca-certificates curl tar xz-utils zstd time python3
  xvfb xauth xdotool xclip imagemagick x11-utils openbox
  # the Debian package and its checks
  dpkg-dev fakeroot file lintian appstream desktop-file-utils man-db
)
# With --windows (scripts/test-windows.sh): cross compilers, GoogleTest's sources, Wine. The
# 32-bit Wine (an i386 package, about a gigabyte with its libraries) only where this kernel can
# run 32-bit programs at all; elsewhere it could never start.
need_i386=0
if [ "${1:-}" = "--windows" ]; then
  packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix googletest wine wine64)
  . "$(dirname "$0")/lib/ia32.sh"
  if kernel_runs_32bit; then
    need_i386=1
    packages+=(wine32:i386)
  else
    echo "install-deps: this kernel cannot run 32-bit programs; wine32 is left out" >&2
  fi
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# wine32 is an i386 package.
if [ "$need_i386" = 1 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
fi
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
