#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds the sanitizer preset (ASan + UBSan,
# no recovery) and runs every test. CI runs exactly this.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/check-format.sh
cmake --preset asan
cmake --build --preset asan
ctest --preset asan --parallel 2
