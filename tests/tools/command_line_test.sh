#!/usr/bin/env bash
# The tools' command lines as a script meets them: --help and --version answer on standard
# output with exit 0; a bad command line gets one line on standard error and exit 2; qlmr-pack
# refuses a tree of names that players' disks would not hold as they are.
#   command_line_test.sh QLMR_FETCH QLMR_PACK VERSION
set -uo pipefail
fetch=$(realpath "$1") pack=$(realpath "$2") version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect EXIT_CODE STDOUT_PATTERN STDERR_LINES PROGRAM ARGS...
# STDOUT_PATTERN is an extended regular expression the first line of standard output must match
# ("" for no output at all).
expect() {
  local code=$1 pattern=$2 lines=$3
  shift 3
  "$@" > "$work/out" 2> "$work/err" < /dev/null
  local got=$?
  local what="$(basename "$1") ${*:2}"
  [ "$got" = "$code" ] || fail "$what: exit $got, expected $code"
  if [ -z "$pattern" ]; then
    [ -s "$work/out" ] && fail "$what: unexpected output: $(head -c 200 "$work/out")"
  else
    head -n 1 "$work/out" | grep -Eq -- "$pattern" || fail "$what: output '$(head -n 1 "$work/out")' does not match '$pattern'"
  fi
  local n
  n=$(wc -l < "$work/err")
  [ "$n" = "$lines" ] || fail "$what: $n lines on standard error, expected $lines: $(cat "$work/err")"
  if [ "$code" = 2 ]; then
    grep -q -- "--help" "$work/err" || fail "$what: the error does not point at --help"
  fi
}

for program in "$fetch" "$pack"; do
  name=$(basename "$program")
  expect 0 "^$name \\(QLMR Downloader\\) $version\$" 0 "$program" --version
  expect 0 "^Usage: $name \\[OPTION\\]\\.\\.\\. " 0 "$program" --help
  expect 0 "^Usage: $name " 0 "$program" -h
  expect 0 "^Usage: $name " 0 "$program" a b --help
  expect 2 "" 1 "$program"
  expect 2 "" 1 "$program" only-one
  expect 2 "" 1 "$program" a b c
  expect 2 "" 1 "$program" --no-such-option a b
  expect 2 "" 1 "$program" a b -x
done

expect 2 "" 1 "$fetch" https://h/m.json dest --ca-file
expect 2 "" 1 "$fetch" --threads 0 https://h/m.json dest
expect 2 "" 1 "$fetch" --threads many https://h/m.json dest
expect 2 "" 1 "$fetch" --threads -1 https://h/m.json dest
for bad in 0 17 4x -1 ""; do
  expect 2 "" 1 "$fetch" --connections "$bad" https://h/m.json dest
done
for bad in 0 1023 5X 1.5M -1 ""; do
  expect 2 "" 1 "$fetch" --limit-rate "$bad" https://h/m.json dest
done
for bad in text JSON ""; do
  expect 2 "" 1 "$fetch" --progress "$bad" https://h/m.json dest
done
expect 2 "" 1 "$pack" --mirror http://h/eu/ "$work" "$work/out-dir"
for bad in https://h/eu "h/eu/" ""; do
  expect 2 "" 1 "$pack" --mirror "$bad" "$work" "$work/out-dir"
  expect 2 "" 1 "$fetch" --mirror "$bad" https://h/m.json dest
done
for bad in "--block-size 0" "--block-size 65M" "--block-size 4X" "--block-size -1" \
  "--block-size 99999999999999999999" "--part-size 0" "--parts 0" "--parts 100" "--parts 5K" \
  "--workers 0" "--workers" "--payload-name"; do
  # shellcheck disable=SC2086 # the option and its value are two words
  expect 2 "" 1 "$pack" $bad "$work" "$work/out-dir"
done
[ -e "$work/out-dir" ] && fail "qlmr-pack wrote something despite a bad command line"

# "--" ends the options: a folder whose name starts with a dash is still a folder.
mkdir -p "$work/-source" && echo hello > "$work/-source/file.txt"
(cd "$work" && "$pack" -- -source packed > "$work/out" 2> "$work/err") ||
  fail "qlmr-pack -- -source packed: exit $?: $(cat "$work/err")"
[ -f "$work/packed/manifest_eu.json" ] || fail "qlmr-pack -- -source packed wrote no manifest"

# A key file that is missing or holds no P-256 public key is refused before anything is fetched.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out "$work/p384.pem" 2> /dev/null
openssl pkey -in "$work/p384.pem" -pubout -out "$work/p384.pub"
for bad in "$work/no-such.pub" "$work/p384.pub" "$work/p384.pem"; do
  expect 2 "" 1 "$fetch" --trusted-key "$bad" https://h/m.json dest
done

# --sign-key signs the manifest's exact bytes the way `openssl dgst` checks them by hand; a key
# of another curve is refused before anything is packed.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/p256.pem" 2> /dev/null
openssl pkey -in "$work/p256.pem" -pubout -out "$work/p256.pub"
"$pack" --sign-key "$work/p256.pem" "$work/-source" "$work/signed" 2> "$work/err" ||
  fail "qlmr-pack --sign-key: exit $?: $(cat "$work/err")"
openssl dgst -sha256 -verify "$work/p256.pub" -signature "$work/signed/manifest_eu.json.sig" \
  "$work/signed/manifest_eu.json" > /dev/null || fail "openssl does not verify the manifest's signature"
expect 1 "" 1 "$pack" --sign-key "$work/p384.pem" "$work/-source" "$work/signed-p384"
[ -e "$work/signed-p384" ] && fail "qlmr-pack packed despite a key it cannot sign with"
# Packing again without a key leaves no signature of the old manifest behind.
"$pack" --force "$work/-source" "$work/signed" 2> /dev/null || fail "qlmr-pack --force: exit $?"
[ -e "$work/signed/manifest_eu.json.sig" ] && fail "a stale signature was left beside a new manifest"

# A tree whose names would not reach every player's disk as they are: refused before anything
# is written, every such path on a line of its own with its reason, whatever comes first.
tree=$work/unportable
mkdir -p "$tree/data/Sub" "$tree/data/sub" "$tree/CON" "$tree/"$'\xc3\x9c'bersicht
windows=(data/A.txt data/a.txt "data/space " data/trail. data/con.txt data/nul "data/a*b"
  $'data/tab\tx' data/Sub/ data/sub/ CON/)
everywhere=(data/a:b 'data/a\b' $'data/caf\xe9' .QLMRDL-checkpoint)
for name in QLMRSetup.exe $'\xc3\x9cbersicht/\xc3\xa4.txt' CON/inside.txt data/Sub/x data/sub/x \
  "${windows[@]}" "${everywhere[@]}"; do
  [ -d "$tree/$name" ] || echo "$name" > "$tree/$name"
done
# told PATH...: each path starts a line of the last standard error, as the packer shows it.
told() {
  local path shown
  for path in "$@"; do
    shown=$(printf '%s' "$path" | LC_ALL=C sed 's/\t/\\x09/; s/\xe9/\\xE9/')
    grep -qF -- "  $shown: " "$work/err" || fail "$pack_run: '$shown' is not told: $(cat "$work/err")"
  done
}
pack_run="qlmr-pack on a tree of unportable names"
mkdir "$work/unportable-out"
"$pack" "$tree" "$work/unportable-out" > /dev/null 2> "$work/err"
rc=$?
[ "$rc" = 1 ] || fail "$pack_run: exit $rc, expected 1"
told "${windows[@]}" "${everywhere[@]}"
n=$(grep -c '^  ' "$work/err")
[ "$n" = $((${#windows[@]} + ${#everywhere[@]})) ] ||
  fail "$pack_run: $n names told, expected $((${#windows[@]} + ${#everywhere[@]})): $(cat "$work/err")"
[ -z "$(ls -A "$work/unportable-out")" ] || fail "$pack_run: something was written"
# The escape passes what only Windows cannot write, never what no downloader writes as it is.
pack_run="qlmr-pack --allow-unportable-names on names refused everywhere"
"$pack" --allow-unportable-names "$tree" "$work/unportable-out" > /dev/null 2> "$work/err"
rc=$?
[ "$rc" = 1 ] || fail "$pack_run: exit $rc, expected 1"
told "${everywhere[@]}"
grep -qF "data/con.txt" "$work/err" && fail "$pack_run: a name it passes is told as refused"
[ -z "$(ls -A "$work/unportable-out")" ] || fail "$pack_run: something was written"
for name in "${everywhere[@]}"; do rm "$tree/$name"; done
pack_run="qlmr-pack --allow-unportable-names"
"$pack" --allow-unportable-names "$tree" "$work/unportable-out" > /dev/null 2> "$work/err" ||
  fail "$pack_run: exit $?: $(cat "$work/err")"
[ -f "$work/unportable-out/manifest_eu.json" ] || fail "$pack_run wrote no manifest"
grep -q "the Windows program will not write ${#windows[@]} of its names" "$work/err" ||
  fail "$pack_run does not say what Windows will not write: $(cat "$work/err")"
told "${windows[@]}"
# Past 50 names, how many more.
mkdir "$work/many"
for i in $(seq 100 159); do echo x > "$work/many/f$i."; done
"$pack" "$work/many" "$work/many-out" > /dev/null 2> "$work/err"
[ "$(grep -c '^  f[0-9]*\.: ends in a dot' "$work/err")" = 50 ] && grep -qx "  and 10 more" "$work/err" ||
  fail "qlmr-pack on 60 bad names does not show 50 and then the count: $(cat "$work/err")"
[ -e "$work/many-out" ] && fail "qlmr-pack made its output folder for a tree it refused"

[ "$failures" = 0 ] && echo "command-line checks passed"
exit $((failures > 0))
