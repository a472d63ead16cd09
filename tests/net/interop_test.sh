#!/usr/bin/env bash
# qlmr-fetch against web servers and a proxy that nobody here wrote: Apache httpd, lighttpd,
# Caddy, nginx and Python's http.server (no ranges, Last-Modified but no ETag), each over HTTPS
# with a throw-away CA on a loopback port, all serving one payload of several 4 MiB ranges per
# part. Every server is tried in every mode: plainly, over 4 connections, through a relay that
# resets each connection after 3 MiB (for Python 3 MiB more after each cut in a row; with one
# connection and with 4), with the next two servers of the list as mirrors over 4 connections,
# and through Squid with CONNECT tunnels. A run passes when it says it completed, exits 0 and leaves a tree identical
# to the source; the relay must have cut and Squid must have carried the payload.
#   interop_test.sh SCRIPTS_DIR QLMR_PACK linux QLMR_FETCH
#   interop_test.sh SCRIPTS_DIR QLMR_PACK wine ARCH PREFIX QLMR_FETCH_EXE
# The Windows program runs under Wine in PREFIX, the test's own: the proxy mode sets WinHTTP's
# default proxy there, in the registry, as `netsh winhttp set proxy` does on Windows. It asks
# for the servers as localhost (Wine matches certificates by DNS name only).
# INTEROP_LANES (default 2) downloads run at once; INTEROP_KEEP=1 keeps the work folder.
# shellcheck disable=SC2317 # start_*, mode_* and before_end are called by name
set -euo pipefail
# shellcheck source=SCRIPTDIR/../../scripts/lib/own-session.sh
source "$1/lib/own-session.sh" "$0" "$@"
scripts=$(realpath "$1") pack=$(realpath "$2") platform=$3
here=$(dirname "$(realpath "$0")")
lanes=${INTEROP_LANES:-2}
case $platform in
  linux) program=$(realpath "$4") host=127.0.0.1 ;;
  wine)
    ARCH=$4 PREFIX=$(realpath -m "$5") program=$(realpath "$6") host=localhost
    # shellcheck source=SCRIPTDIR/../../scripts/lib/wine-env.sh
    . "$scripts/lib/wine-env.sh"
    ;;
  *) echo "usage: interop_test.sh SCRIPTS_DIR QLMR_PACK linux|wine ..." >&2; exit 2 ;;
esac
# Only the proxy mode may meet a proxy, and only the one it names.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

session_work_folder qlmr-interop
before_end() {
  if [ "$platform" = wine ]; then "$wine_server" -k 2>/dev/null || true; fi
  if [ "${INTEROP_KEEP:-0}" = 1 ]; then
    cp -a "$work" "$work.kept"
    echo "work folder kept in $work.kept" >&2
  fi
}
fail() { echo "FAIL: $*" >&2; exit 1; }
# Started as root, Apache, lighttpd and Squid hand their workers to www-data and proxy, who must
# reach the files and write their logs; started as anyone else, they stay that user.
chmod 755 "$work"
hand_to() { if [ "$(id -u)" -eq 0 ]; then chown -R "$1:" "$2"; fi; }

servers=(apache lighttpd caddy nginx python)
modes=(plain connections cut cut-connections mirrors proxy)
cut_after=$((3 << 20))

# --- the payload: about 26 MiB of noise in files of several sizes, small files and folders,
# 1 MiB blocks in 6 parts of about 4.4 MiB: ranges end inside blocks and at part ends.
source=$work/source www=$work/www
mkdir -p "$source/data/deep/er/still" "$source/empty-folder" "$source/docs"
for mib in 7 5 9 3 2; do head -c $((mib << 20)) /dev/urandom > "$source/data/noise-$mib.bin"; done
head -c 12345 /dev/urandom > "$source/data/deep/er/still/odd-size.bin"
for i in $(seq 40); do seq "$i" $((i * 300)) > "$source/docs/text-$i.txt"; done
: > "$source/docs/empty.txt"
echo "setup" > "$source/QLMRSetup.exe"
"$pack" --block-size 1M --parts 6 "$source" "$www/set" > "$work/pack.log" 2>&1 ||
  fail "qlmr-pack: $(cat "$work/pack.log")"
chmod -R a+rX "$www"
payload_bytes=$(cat "$www"/set/*.qlpk.* | wc -c)

bash "$scripts/make-pki.sh" "$work/pki"
ca=$work/pki/ca.pem cert=$work/pki/server.pem key=$work/pki/server.key

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# answers NAME PORT: until the server started last ($served_pid) answers on PORT as itself (the
# web servers with the manifest and this test's certificate), 15 s at most; fails at once when
# it has ended.
answers() {
  for _ in $(seq 150); do
    if [ "$1" = squid ]; then
      grep -qi "^Server: squid" <<< "$(curl -sI --max-time 2 "http://127.0.0.1:$2/")" && return
    else
      curl -sf -o /dev/null --max-time 2 --cacert "$ca" \
        "https://127.0.0.1:$2/set/manifest_eu.json" && return
    fi
    kill -0 "$served_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# serve NAME: starts NAME (start_NAME PORT DIR) in $work/NAME on a port the system calls free
# and waits until it answers; sets port_of[NAME]. Another program may take the port before the
# server binds it: the server then ends at once and another port is tried.
declare -A port_of
serve() {
  local dir=$work/$1 port
  mkdir -p "$dir"
  hand_to www-data "$dir"
  for _ in 1 2 3; do
    port=$(free_port)
    "start_$1" "$port" "$dir"
    if answers "$1" "$port"; then
      port_of[$1]=$port
      return
    fi
    kill "$served_pid" 2>/dev/null || true
    wait "$served_pid" 2>/dev/null || true
  done
  tail -n 20 "$dir"/*.log >&2 || true
  fail "$1 does not answer (logs in $dir)"
}

# --- one function per server: start_NAME PORT DIR starts it in the background, sets served_pid.
start_apache() {
  local m=/usr/lib/apache2/modules
  cat > "$2/apache2.conf" <<CONF
ServerRoot "$2"
DefaultRuntimeDir "$2"
PidFile "$2/apache2.pid"
ServerName localhost
Listen 127.0.0.1:$1
LoadModule mpm_event_module $m/mod_mpm_event.so
LoadModule authz_core_module $m/mod_authz_core.so
LoadModule mime_module $m/mod_mime.so
LoadModule socache_shmcb_module $m/mod_socache_shmcb.so
LoadModule ssl_module $m/mod_ssl.so
User www-data
Group www-data
ErrorLog "$2/error.log"
LogFormat "%h \"%r\" %>s %b \"%{Range}i\"" ranges
CustomLog "$2/access.log" ranges
TypesConfig /etc/mime.types
DocumentRoot "$www"
<Directory "$www">
  Require all granted
</Directory>
SSLEngine on
SSLCertificateFile "$cert"
SSLCertificateKeyFile "$key"
SSLSessionCache "shmcb:$2/ssl_scache(512000)"
CONF
  apache2 -f "$2/apache2.conf" -DFOREGROUND > "$2/stdout.log" 2>&1 &
  served_pid=$!
}

start_lighttpd() {
  cat > "$2/lighttpd.conf" <<CONF
server.document-root = "$www"
server.bind = "127.0.0.1"
server.port = $1
server.username = "www-data"
server.groupname = "www-data"
server.pid-file = "$2/lighttpd.pid"
server.errorlog = "$2/error.log"
server.modules = ("mod_openssl", "mod_accesslog")
accesslog.filename = "$2/access.log"
ssl.engine = "enable"
ssl.pemfile = "$cert"
ssl.privkey = "$key"
mimetype.assign = (".json" => "application/json", "" => "application/octet-stream")
CONF
  lighttpd -D -f "$2/lighttpd.conf" > "$2/stdout.log" 2>&1 &
  served_pid=$!
}

# Caddy: the certificate given, no ACME, no redirects, no admin endpoint; what it keeps (its
# storage, the autosaved configuration) stays in its folder.
start_caddy() {
  cat > "$2/Caddyfile" <<CONF
{
	admin off
	auto_https off
	storage file_system $2/storage
}
https://:$1 {
	bind 127.0.0.1
	tls $cert $key
	root * $www
	file_server
	log {
		output file $2/access.log
	}
}
CONF
  HOME=$2 XDG_DATA_HOME=$2 XDG_CONFIG_HOME=$2 \
    caddy run --config "$2/Caddyfile" --adapter caddyfile > "$2/stdout.log" 2>&1 &
  served_pid=$!
}

start_nginx() {
  bash "$scripts/serve-https.sh" "$www" "$1" "$cert" "$key" "$2" > "$2/stdout.log" 2>&1 &
  served_pid=$!
}

start_python() {
  python3 "$here/interop/python_https.py" "$www" "$1" "$cert" "$key" > "$2/stdout.log" 2>&1 &
  served_pid=$!
}

# Squid as a forward proxy for CONNECT tunnels to any port of this machine, caching nothing.
start_squid() {
  cat > "$2/squid.conf" <<CONF
http_port 127.0.0.1:$1
http_access allow localhost
http_access deny all
cache deny all
cache_mem 8 MB
access_log stdio:$2/access.log
cache_log $2/cache.log
cache_store_log none
pid_filename $2/squid.pid
coredump_dir $2
netdb_filename none
pinger_enable off
logfile_rotate 0
shutdown_lifetime 0 seconds
cache_effective_user proxy
CONF
  hand_to proxy "$2"
  squid -N -f "$2/squid.conf" > "$2/stdout.log" 2>&1 &
  served_pid=$!
}

for name in "${servers[@]}" squid; do serve "$name"; done
squid_port=${port_of[squid]}

# --- the program. fetch CELL URL [OPTIONS...]: a run into CELL/dest, its standard error in
# CELL/fetch.log; returns its exit code. PROXY (a port) sends it through Squid.
fetch() {
  local cell=$1 url=$2 run=("$program")
  shift 2
  [ "$platform" = wine ] && run=(bash "$scripts/wine-run.sh" "$ARCH" "$PREFIX" "$program")
  # libcurl's own way: https_proxy from the environment (no_proxy is unset above).
  [ -n "${PROXY:-}" ] && [ "$platform" = linux ] &&
    run=(env "https_proxy=http://127.0.0.1:$PROXY" "${run[@]}")
  timeout -k 5 120 "${run[@]}" "$@" --ca-file "$ca" "$url" "$cell/dest" \
    > "$cell/stdout.log" 2> "$cell/fetch.log"
}

# WinHTTP's default proxy lives in HKLM\...\Internet Settings\Connections, value WinHttpSettings
# (REG_BINARY), which `netsh winhttp set proxy` writes on Windows. Wine's netsh is a stub (8.0:
# "fixme:netsh:wmain stub", exit 0, nothing written), so the value is written with reg as Wine's
# winhttp reads it: DWORD 0x18, a DWORD that must be 0, flags (2: a named proxy), then the proxy
# and the bypass list (empty here), each as a DWORD length and that many characters; all
# little-endian.
winhttp_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections'
set_wine_proxy() {
  local value
  value=$(python3 -c '
import struct, sys
proxy = sys.argv[1].encode()
print((struct.pack("<IIII", 0x18, 0, 2, len(proxy)) + proxy + struct.pack("<I", 0)).hex())' "$1")
  wine_detached "$wine_loader" reg add "$winhttp_key" /v WinHttpSettings /t REG_BINARY \
    /d "$value" /f
  query_wine_proxy
  grep -qi "REG_BINARY *$value.\?\$" "$work/winhttp.reg" ||
    fail "WinHttpSettings did not take the value $value: $(cat "$work/winhttp.reg")"
}
clear_wine_proxy() {
  wine_detached "$wine_loader" reg delete "$winhttp_key" /v WinHttpSettings /f || true
  ! query_wine_proxy || fail "WinHttpSettings is still set in $PREFIX"
}
# Into a file, not a pipe: Wine's services that a program starts keep its output open.
query_wine_proxy() {
  # shellcheck disable=SC2016 # expanded by the inner shell
  wine_detached bash -c '"$1" reg query "$2" /v WinHttpSettings > "$3" 2>&1' _ "$wine_loader" \
    "$winhttp_key" "$work/winhttp.reg"
}
if [ "$platform" = wine ]; then
  # Made here, before the runs start at once; and no proxy left from an earlier run.
  bash "$scripts/wine-prefix.sh" "$ARCH" "$PREFIX"
  wine_detached "$wine_server" -p30 || true
  clear_wine_proxy
fi

# --- one function per mode: mode_NAME SERVER CELL prints "" when the run passed its mode's own
# checks, or what went wrong; the common checks follow in run_cell.
url_of() { echo "https://$host:${port_of[$1]}/set/manifest_eu.json"; }

mode_plain() { fetch "$2" "$(url_of "$1")" || echo "exit $?"; }

mode_connections() {
  fetch "$2" "$(url_of "$1")" --connections 4 --resume-transfers || echo "exit $?"
}

# The manifest from SERVER, the parts also from the next two servers of the list as mirrors,
# over 4 connections, so that the ranges go to all three.
mode_mirrors() {
  local i step mirrors=()
  for i in "${!servers[@]}"; do [ "${servers[$i]}" = "$1" ] && break; done
  for step in 1 2; do
    local other=${servers[$(((i + step) % ${#servers[@]}))]}
    mirrors+=(--mirror "https://$host:${port_of[$other]}/set/")
  done
  fetch "$2" "$(url_of "$1")" --connections 4 "${mirrors[@]}" || echo "exit $?"
}

# through_relay SERVER CELL OPTIONS...: the run through a relay of its own that resets each
# connection after $cut_after bytes; a run that was never cut tests nothing and fails.
through_relay() {
  local server=$1 cell=$2 relay_pid relay_port="" outcome=""
  shift 2
  # Python's server sends a part whole again after each cut: each cut in a row moves the next
  # one $cut_after bytes further, or no part longer than that would ever get through.
  local growing=()
  [ "$server" = python ] && growing=(--growing)
  python3 "$scripts/cut_proxy.py" 0 "${port_of[$server]}" "$cut_after" "${growing[@]}" \
    > "$cell/relay.port" 2> "$cell/relay.log" &
  relay_pid=$!
  for _ in $(seq 100); do
    relay_port=$(cat "$cell/relay.port" 2>/dev/null)
    [ -n "$relay_port" ] && break
    sleep 0.05
  done
  [ -n "$relay_port" ] || { echo "the relay did not start: $(cat "$cell/relay.log")"; return; }
  fetch "$cell" "https://$host:$relay_port/set/manifest_eu.json" "$@" || outcome="exit $?"
  kill "$relay_pid" 2>/dev/null
  wait "$relay_pid" 2>/dev/null
  local cuts
  cuts=$(sed -n 's/^cuts //p' "$cell/relay.log")
  echo "$cuts" > "$cell/cuts"
  [ "${cuts:-0}" -gt 0 ] || outcome="${outcome:+$outcome; }the relay cut nothing"
  echo "$outcome"
}
mode_cut() { through_relay "$1" "$2" --resume-transfers; }
mode_cut_connections() { through_relay "$1" "$2" --resume-transfers --connections 4; }

# Through Squid. Squid logs a CONNECT once its tunnel closes; the tunnels to this server must
# have carried at least the payload.
mode_proxy() {
  local outcome=""
  PROXY=$squid_port fetch "$2" "$(url_of "$1")" || outcome="exit $?"
  local target="$host:${port_of[$1]}" carried=0
  for _ in $(seq 50); do
    carried=$(awk -v t="$target" '$6 == "CONNECT" && $7 == t && $4 ~ /^TCP_TUNNEL\/200$/ {n += $5}
      END {print n + 0}' "$work/squid/access.log")
    [ "$carried" -ge "$payload_bytes" ] && break
    sleep 0.1
  done
  grep -F " CONNECT $target " "$work/squid/access.log" > "$2/squid.log" || true
  [ "$carried" -ge "$payload_bytes" ] ||
    outcome="${outcome:+$outcome; }Squid carried $carried bytes to $target, less than the parts"
  echo "$outcome"
}

# run_cell SERVER MODE: one run and its checks; the outcome goes to $work/cells/SERVER.MODE/result
# as "ok|FAIL SECONDS [WHAT]".
run_cell() {
  # A background subshell of its own: every check below ends in the result, none ends it.
  set +e
  local server=$1 mode=$2 cell=$work/cells/$1.$2 start outcome seconds
  mkdir -p "$cell"
  start=$(date +%s.%N)
  outcome=$("mode_${mode//-/_}" "$server" "$cell")
  seconds=$(echo "$start $(date +%s.%N)" | awk '{printf "%.1f", $2 - $1}')
  # Windows writes its line ends as CR LF.
  sed -i 's/\r$//' "$cell/fetch.log"
  grep -qx "Download and extraction completed." "$cell/fetch.log" ||
    outcome="${outcome:+$outcome; }not completed"
  if ! diff -r --no-dereference "$source" "$cell/dest" > "$cell/diff.log" 2>&1; then
    outcome="${outcome:+$outcome; }tree differs ($(wc -l < "$cell/diff.log") lines in diff.log)"
  elif ! diff <(cd "$source" && find . -printf '%y %p\n' | sort) \
    <(cd "$cell/dest" && find . -printf '%y %p\n' | sort) >> "$cell/diff.log"; then
    outcome="${outcome:+$outcome; }other entries in the destination"
  fi
  if [ -n "$outcome" ]; then
    local error
    error=$(grep -v '^$' "$cell/fetch.log" | tail -n 1)
    echo "FAIL $seconds $outcome${error:+: $error}" > "$cell/result"
  else
    echo "ok $seconds" > "$cell/result"
  fi
  rm -rf "$cell/dest"
}

# run_cells MODE...: every server in each MODE, $lanes runs at once.
run_cells() {
  local running=() still pid
  for mode in "$@"; do
    for server in "${servers[@]}"; do
      while [ ${#running[@]} -ge "$lanes" ]; do
        wait -n "${running[@]}" || true
        still=()
        for pid in "${running[@]}"; do kill -0 "$pid" 2>/dev/null && still+=("$pid"); done
        running=("${still[@]}")
      done
      run_cell "$server" "$mode" &
      running+=($!)
    done
  done
  wait "${running[@]}" || true
}

started=$(date +%s)
run_cells plain connections cut cut-connections mirrors
# WinHTTP's default proxy holds for every program in the prefix: set only for the proxy mode.
[ "$platform" = wine ] && set_wine_proxy "127.0.0.1:$squid_port"
run_cells proxy
[ "$platform" = wine ] && clear_wine_proxy

# --- the table: server x mode, then what failed.
result_of() { cat "$work/cells/$1.$2/result" 2>/dev/null || echo "FAIL - no result"; }
failures=0
printf '%s: %d MiB in %d parts, %d runs at once, %d s in all\n\n' "$platform" \
  $((payload_bytes >> 20)) "$(find "$www/set" -name '*.qlpk.*' | wc -l)" "$lanes" \
  $(($(date +%s) - started))
printf '%-9s' ""
for mode in "${modes[@]}"; do printf ' %-16s' "$mode"; done
printf '\n'
for server in "${servers[@]}"; do
  printf '%-9s' "$server"
  for mode in "${modes[@]}"; do
    read -r verdict seconds _ <<< "$(result_of "$server" "$mode")"
    printf ' %-16s' "$verdict ${seconds}s"
  done
  printf '\n'
done
echo
for server in "${servers[@]}"; do
  for mode in "${modes[@]}"; do
    read -r verdict seconds what <<< "$(result_of "$server" "$mode")"
    if [ "$verdict" != ok ]; then
      failures=$((failures + 1))
      echo "FAIL $server / $mode: $what"
      tail -n 5 "$work/cells/$server.$mode/fetch.log" 2>/dev/null | sed 's/^/    /' || true
    fi
  done
done
[ "$failures" = 0 ] && echo "all ${#servers[@]} x ${#modes[@]} runs passed"
exit $((failures > 0))
