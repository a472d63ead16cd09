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

# The codec, packer and pipeline suites again with our own LZMS decoder as the backend (the
# one the Windows build uses); the differential tests above already compare it with wimlib.
cmake --preset asan -B build/asan-own -DQLMRDL_LZMS_BACKEND=own
cmake --build build/asan-own --target codec_tests tools_tests pipeline_tests
ctest --test-dir build/asan-own --parallel 2 --no-tests=error \
  -R '^(LzmsBlockReader|LzmsDecompressor|PackRoundTrip|PackerTest|PartStreamTest|PipelineTest|EndToEndTest)\.'
# The job runs on several threads; ThreadSanitizer checks how they meet.
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan --parallel 2
