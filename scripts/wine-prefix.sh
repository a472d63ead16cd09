#!/usr/bin/env bash
# Makes the Wine prefix of a Windows build folder, once:  wine-prefix.sh ARCH PREFIX [CABINET_DLL]
# ARCH is win32 or win64. The crash dialog is switched off, so that a crashing test program
# ends instead of waiting for someone to close a window. With CABINET_DLL (the tests' stand-in
# with the Compression API), that file becomes the prefix's system cabinet.dll, preferred to
# Wine's own: the program loads cabinet.dll from the system folder only.
set -euo pipefail
ARCH=$1 PREFIX=$2 CABINET_DLL=${3:-}
. "$(dirname "$0")/lib/wine-env.sh"
mkdir -p "$(dirname "$PREFIX")"
exec 9>"$PREFIX.lock"
flock 9
install_cabinet() {
  [ -n "$CABINET_DLL" ] || return 0
  cmp -s "$CABINET_DLL" "$PREFIX/drive_c/windows/system32/cabinet.dll" ||
    cp "$CABINET_DLL" "$PREFIX/drive_c/windows/system32/cabinet.dll"
}
if [ -f "$PREFIX/system.reg" ]; then
  install_cabinet
  exit 0
fi
echo "wine-prefix: making $PREFIX ($ARCH)" >&2
# What Wine said goes to a file, never to a pipe (its services would keep one open), so that
# a failed wineboot can tell why.
WINE_DETACHED_LOG=$PREFIX.wineboot.log wine_detached "$wine_loader" wineboot -i || {
  echo "wine-prefix: wineboot failed for $PREFIX; what Wine said:" >&2
  tail -n 30 "$PREFIX.wineboot.log" >&2 || true
  exit 1
}
wine_detached "$wine_loader" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog \
  /t REG_DWORD /d 0 /f
if [ -n "$CABINET_DLL" ]; then
  wine_detached "$wine_loader" reg add 'HKCU\Software\Wine\DllOverrides' /v cabinet \
    /t REG_SZ /d native /f
  wine_detached "$wine_server" -w
  install_cabinet
fi
wine_detached "$wine_server" -w
