#!/usr/bin/env bash
# Makes the payload the continuation tests share, once per build folder: about 270 MiB of files
# that span blocks and parts (noise, text, 200 small files), packed in 4 MiB blocks into 7 parts.
#   continue_payload.sh QLMR_PACK FOLDER   ->  FOLDER/source, FOLDER/www/set
set -euo pipefail
pack=$(realpath "$1") folder=$2
[ -f "$folder/done" ] && exit 0
rm -rf "$folder"
mkdir -p "$folder/source/big" "$folder/source/small/deeper"
for mib in 90 70 50 30; do head -c $((mib << 20)) /dev/urandom > "$folder/source/big/noise-$mib.bin"; done
seq 1 3000000 > "$folder/source/big/numbers.txt"
for i in $(seq 200); do
  head -c $((RANDOM * 3)) /dev/urandom > "$folder/source/small/file-$i.bin"
done
: > "$folder/source/small/deeper/empty.txt"
"$pack" --block-size 4M --parts 7 "$folder/source" "$folder/www/set" > "$folder/pack.log" 2>&1
chmod -R a+rX "$folder"
touch "$folder/done"
