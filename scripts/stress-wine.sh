#!/usr/bin/env bash
# Runs the Wine end-to-end tests of a Linux build folder round after round, both Wine prefixes
# in two CTest lanes with a busy loop beside them, as the full test run loads the machine:
#   bash scripts/stress-wine.sh BUILD_DIR [ROUNDS]
# The folder must be configured with -DQLMRDL_WINE_FETCH_BUILD_DIR (scripts/test.sh does so for
# build/asan). Each round's output goes to BUILD_DIR/stress-wine/round-N.log; QLMRDL_WINEDEBUG
# turns Wine's debug channels on (see scripts/lib/wine-env.sh). Ends non-zero if a round failed.
set -euo pipefail
build=$(realpath "$1")
rounds=${2:-20}
logs=$build/stress-wine
mkdir -p "$logs"
failed=0
for round in $(seq "$rounds"); do
  timeout 600 sh -c 'while :; do :; done' &
  load=$!
  start=$(date +%s)
  status=0
  ctest --test-dir "$build" -R '^Wine' --parallel 2 --no-tests=error --output-on-failure \
    > "$logs/round-$round.log" 2>&1 || status=$?
  kill "$load" 2>/dev/null || true
  wait "$load" 2>/dev/null || true
  [ "$status" = 0 ] || failed=$((failed + 1))
  echo "stress-wine: round $round: $([ "$status" = 0 ] && echo passed || echo FAILED)" \
    "in $(($(date +%s) - start)) s"
done
echo "stress-wine: $((rounds - failed)) passed, $failed failed"
[ "$failed" = 0 ]
