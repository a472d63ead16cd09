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
  # the power-cut test: the XFS with reflink that holds the job's ext4 (losetup, mount: util-linux)
  xfsprogs e2fsprogs
  # the destination checks: a FAT32 image
  dosfstools
  # the Debian package and its checks
  dpkg-dev fakeroot file lintian appstream desktop-file-utils man-db
)
# With --windows (scripts/test-windows.sh): cross compilers, GoogleTest's sources, Wine. The
# 32-bit Wine (an i386 package, about a gigabyte with its libraries) only where this kernel can
# run 32-bit programs at all; elsewhere it could never start.
# With --i386 (the 32-bit Linux build of test.sh): the multilib compiler and the i386 builds of
# the libraries that the library and its suites link (all Multi-Arch: same, so they sit beside
# the amd64 ones), and qemu-user-static where the kernel cannot run 32-bit programs itself.
# 32-bit Wine is never installed for this: emulated it does not work, and it would take over the
# wine wrapper of the 64-bit programs.
# With --interop (test.sh): the web servers and the proxy of the interoperability test.
. "$(dirname "$0")/lib/ia32.sh"
need_i386=0
for arg in "$@"; do
  case $arg in
    --windows)
      packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix googletest wine wine64)
      if kernel_runs_32bit; then
        need_i386=1
        packages+=(wine32:i386)
      else
        echo "install-deps: this kernel cannot run 32-bit programs; wine32 is left out" >&2
      fi
      ;;
    --interop)
      packages+=(apache2 lighttpd lighttpd-mod-openssl caddy squid)
      ;;
    --i386)
      need_i386=1
      packages+=(g++-multilib libssl-dev:i386 libcurl4-openssl-dev:i386 libwim-dev:i386
        libarchive-dev:i386 libgtest-dev:i386 libgmock-dev:i386)
      kernel_runs_32bit || packages+=(qemu-user-static)
      ;;
    *)
      echo "usage: bash scripts/install-deps.sh [--windows] [--i386] [--interop]" >&2
      exit 2
      ;;
  esac
done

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
# wine32 and the --i386 libraries are i386 packages.
if [ "$need_i386" = 1 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
fi
$sudo apt-get update
# Installing a server starts its system service (ports 80 and 3128), which collides or fails in
# a container and is never used here: a policy-rc.d that says 101 keeps every service stopped.
# Only ours is removed afterwards; one that was there before is left as it was.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  trap '$sudo rm -f "$policy"' EXIT
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" > /dev/null
  $sudo chmod 755 "$policy"
fi
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
