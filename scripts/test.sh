#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds the sanitizer presets (ASan + UBSan
# with no recovery, then ThreadSanitizer) and runs every test under each. CI runs exactly this.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/check-format.sh
cmake --preset asan
cmake --build --preset asan
ctest --preset asan --parallel 2
# The job runs on several threads; ThreadSanitizer checks how they meet.
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan --parallel 2
