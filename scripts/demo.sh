#!/usr/bin/env bash
# The demo against a local server comes with the window program; until then this builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release
