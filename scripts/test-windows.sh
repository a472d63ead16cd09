#!/usr/bin/env bash
# The Windows half of the test run. Cross-builds the shipped 32-bit programs (preset windows) and
# the same sources for 64-bit Windows (preset windows-x64), checks that the programs import
# system DLLs only, and runs the Windows suites under Wine, each build in a Wine prefix of its
# own build folder with one Wine server kept up for the run. The end-to-end tests of
# qlmr-fetch.exe and the window test of QLMRDownloader.exe against nginx run from the Linux
# build afterwards (test.sh points it here).
#
# 32-bit programs need wine32 and a kernel that can run 32-bit programs. Where the kernel cannot
# (no IA-32 emulation, as on some virtual machines), only the 32-bit programs are built and
# checked, this is said loudly, and the suites run in the 64-bit build only.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --windows

# Fails when a program imports a DLL that is not part of Windows itself.
check_imports() {
  local objdump=$1 program=$2
  local dll
  for dll in $("$objdump" -p "$program" | awk '/DLL Name:/ {print tolower($3)}'); do
    case $dll in
      kernel32.dll | msvcrt.dll | winhttp.dll | bcrypt.dll | crypt32.dll | shell32.dll | \
        advapi32.dll | user32.dll | gdi32.dll | comctl32.dll | ole32.dll) ;;
      *)
        echo "test-windows: $program imports $dll, which Windows does not have" >&2
        return 1
        ;;
    esac
  done
}

# Builds a preset, or only the given targets of it.
build() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" ${1:+--target "$@"}
}

check_programs() {
  local objdump=$1 folder=$2
  check_imports "$objdump" "$folder/tools/qlmr-fetch.exe"
  check_imports "$objdump" "$folder/src/QLMRDownloader.exe"
}

run_suites() {
  local preset=$1 arch=$2
  local prefix=$PWD/build/$preset/wineprefix
  bash scripts/wine-prefix.sh "$arch" "$prefix"
  (
    ARCH=$arch PREFIX=$prefix
    . scripts/lib/wine-env.sh
    # One server for the whole run, started afresh (a server left by a single program would end
    # 30 seconds after it); it ends with the subshell.
    wine_detached "$wine_server" -k || true
    wine_detached "$wine_server" -p
    trap '"$wine_server" -k || true' EXIT
    ctest --preset "$preset" --parallel 2
  )
}

# The release zip that the shipped build makes must hold the programs and the texts.
check_zip() {
  local zip=$1 listing
  shift
  listing=$(cmake -E tar tf "$zip")
  for name in "$@" README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
    grep -qx "$name" <<< "$listing" || {
      echo "test-windows: $zip lacks $name" >&2
      return 1
    }
  done
}

. scripts/lib/ia32.sh
if kernel_runs_32bit; then
  if [ ! -x /usr/lib/wine/wine ]; then
    echo "test-windows: wine32 is missing (apt-get install wine32:i386)" >&2
    exit 1
  fi
  build windows
  check_programs i686-w64-mingw32-objdump build/windows
  check_zip build/windows/QLMRDownloader-*-win32.zip QLMRDownloader.exe qlmr-fetch.exe
  run_suites windows win32
else
  # The suites could not run here, so only what ships is built.
  build windows qlmr-fetch QLMRDownloader qlmr-windows-zip
  check_programs i686-w64-mingw32-objdump build/windows
  check_zip build/windows/QLMRDownloader-*-win32.zip QLMRDownloader.exe qlmr-fetch.exe
  echo "test-windows: NOTE: this kernel cannot execute 32-bit programs (a minimal 32-bit" \
    "program could not be started); the 32-bit programs were built and their imports" \
    "checked, and the suites run in the 64-bit build below" >&2
fi
build windows-x64
check_programs x86_64-w64-mingw32-objdump build/windows-x64
check_zip build/windows-x64/QLMRDownloader-*-win64.zip QLMRDownloader.exe qlmr-fetch.exe
run_suites windows-x64 win64
