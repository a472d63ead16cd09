#!/usr/bin/env bash
# Makes the Wine prefix of a Windows build folder, once:  wine-prefix.sh ARCH PREFIX
# ARCH is win32 or win64. The crash dialog is switched off, so that a crashing test program
# ends instead of waiting for someone to close a window.
set -euo pipefail
ARCH=$1 PREFIX=$2
. "$(dirname "$0")/lib/wine-env.sh"
mkdir -p "$(dirname "$PREFIX")"
exec 9>"$PREFIX.lock"
flock 9
[ -f "$PREFIX/system.reg" ] && exit 0
echo "wine-prefix: making $PREFIX ($ARCH)" >&2
wine_detached "$wine_loader" wineboot -i || {
  echo "wine-prefix: wineboot failed for $PREFIX" >&2
  exit 1
}
wine_detached "$wine_loader" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog \
  /t REG_DWORD /d 0 /f
wine_detached "$wine_server" -w
