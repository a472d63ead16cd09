#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine (CMake's emulator for the Windows presets):
#   wine-run.sh [--standin-cabinet DLL] ARCH PREFIX PROGRAM.exe [ARGUMENTS...]
# The prefix is made first when it does not exist yet; with --standin-cabinet, DLL is its
# system cabinet.dll (see wine-prefix.sh).
set -euo pipefail
cabinet=""
if [ "$1" = --standin-cabinet ]; then
  cabinet=$2
  shift 2
fi
ARCH=$1 PREFIX=$2
shift 2
. "$(dirname "$0")/lib/wine-env.sh"
if [ -n "$cabinet" ] || [ ! -f "$PREFIX/system.reg" ]; then
  bash "$(dirname "$0")/wine-prefix.sh" "$ARCH" "$PREFIX" $cabinet
fi
# Wine's own services start with the first program of a session and inherit its output: a test
# runner reading that output would then wait for them to end. So the server and the services are
# started here first, detached from our output (a no-op when they already run; the test script
# keeps one server for its whole run). Only a preparation: should wineboot fail (it says nothing,
# its output being detached), the program still runs and its own result counts, but the failure
# is told.
wine_detached "$wine_server" -p30 || true
wine_detached "$wine_loader" wineboot ||
  echo "wine-run: wineboot failed with exit code $? in $PREFIX; running the program anyway" >&2
exec "$wine_loader" "$@"
