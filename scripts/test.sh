#!/usr/bin/env bash
# Installs what is missing, checks the formatting, runs the Windows half (cross-builds under
# MinGW-w64, suites under Wine), builds the sanitizer presets (ASan + UBSan with no recovery,
# then ThreadSanitizer) and runs every test under each; the ASan run includes qlmr-fetch.exe
# under Wine against nginx (with Wine's cabinet.dll and with the tests' stand-in) and the
# window test of QLMRDownloader.exe under Xvfb and Wine, the codec and packer suites over the
# wimlib LZMS backend (wimlib_backend_tests), and the interoperability test of both
# programs (Apache, lighttpd, Caddy, nginx, Python's server, Squid), which the other builds leave
# out: they would repeat it with the same network code. The suites without the window then run
# once more as 32-bit programs (preset linux-i386, emulated where the kernel cannot run them).
# Last, the Debian package is built and checked (test-package.sh). CI runs exactly this.
#   bash scripts/test.sh [--skip-windows]
# --skip-windows (or QLMRDL_SKIP_WINDOWS=1) leaves the Windows half out for quick local runs;
# it is ignored under CI (CI=true), which always runs both halves.
set -euo pipefail
cd "$(dirname "$0")/.."

skip_windows=${QLMRDL_SKIP_WINDOWS:-0}
for arg in "$@"; do
  case $arg in
    --skip-windows) skip_windows=1 ;;
    *)
      echo "usage: bash scripts/test.sh [--skip-windows]" >&2
      exit 2
      ;;
  esac
done
if [ "${CI:-}" = true ] && [ "$skip_windows" != 0 ]; then
  echo "test: CI runs the Windows half too; --skip-windows ignored" >&2
  skip_windows=0
fi

# Each step's time, so that the whole run's budget can be seen where it goes.
step_start=$SECONDS
step_done() {
  echo "test: $1 took $((SECONDS - step_start)) s (${SECONDS} s in all)" >&2
  step_start=$SECONDS
}

bash scripts/install-deps.sh --i386 --interop
bash scripts/check-format.sh
step_done "installing and the format check"

# A compiler cache, where one is installed, spares a local run the compiles that did not change;
# a fresh machine has none. It goes into build folders configured from here on.
if command -v ccache > /dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  echo "test: compiling through $(command -v ccache)" >&2
fi

wine_fetch_build=""
if [ "$skip_windows" = 0 ]; then
  bash scripts/test-windows.sh
  # The end-to-end and window tests run the shipped 32-bit programs where this machine can run
  # 32-bit programs, and the 64-bit ones otherwise.
  wine_fetch_build=$PWD/build/windows-x64
  . scripts/lib/ia32.sh
  if kernel_runs_32bit; then wine_fetch_build=$PWD/build/windows; fi
  step_done "the Windows half"
else
  echo "test: Windows half skipped (--skip-windows)" >&2
fi

cmake --preset asan -DQLMRDL_WINE_FETCH_BUILD_DIR="$wine_fetch_build"
cmake --build --preset asan
step_done "the ASan build"
ctest --preset asan --parallel 2
step_done "the ASan tests"

# The shipped Windows program is 32-bit: the same portable code with 4-byte pointers and size_t,
# a small address space and 64-bit counters on a 32-bit processor, as a 32-bit Linux build with
# UBSan (the differential codec tests, the end-to-end tests and the corpus replays included).
bash scripts/i386-binfmt.sh
cmake --preset linux-i386
cmake --build --preset linux-i386
step_done "the 32-bit build"
ctest --preset linux-i386 --parallel 2
step_done "the 32-bit tests"

# The job runs on several threads; ThreadSanitizer checks how they meet.
cmake --preset tsan
cmake --build --preset tsan
step_done "the TSan build"
ctest --preset tsan --parallel 2
step_done "the TSan tests"

# The Debian package, built from a release build and checked unpacked, never installed.
bash scripts/test-package.sh
step_done "the package"
