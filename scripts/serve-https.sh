#!/usr/bin/env bash
# Serves a folder over HTTPS on 127.0.0.1 with nginx, in the foreground, with its own prefix,
# configuration and logs: nothing of the system's nginx set-up is touched.
#   serve-https.sh ROOT PORT CERT KEY PREFIX [LIMIT_RATE [EXTRA_CONF]]
# LIMIT_RATE (for example 200k) slows every response down, for tests that cancel mid-transfer.
# EXTRA_CONF is a file of further directives for the server block (redirects, for example).
# A caller that already listens on 127.0.0.1:PORT can hand its socket over in NGINX="fd;", as
# nginx itself does on a binary upgrade, so that no other program can take the port between.
set -euo pipefail
root=$(realpath "$1"); port=$2; cert=$(realpath "$3"); key=$(realpath "$4"); prefix=$5; rate=${6:-0}
extra=""
[ -n "${7:-}" ] && extra="include $(realpath "$7");"
mkdir -p "$prefix/tmp"
prefix=$(realpath "$prefix")
user_line=""
# Run as root, nginx would hand its workers to "nobody", who cannot read private test folders.
[ "$(id -u)" -eq 0 ] && user_line="user root root;"
cat > "$prefix/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $prefix/nginx.pid;
error_log $prefix/error.log warn;
events { worker_connections 256; }
http {
  # nginx's combined format and the connection's serial number, so that reuse can be seen.
  log_format connections '\$remote_addr - \$remote_user [\$time_local] "\$request" \$status '
                         '\$body_bytes_sent "\$http_referer" "\$http_user_agent" \$connection';
  access_log $prefix/access.log connections;
  client_body_temp_path $prefix/tmp/body;
  proxy_temp_path $prefix/tmp/proxy;
  fastcgi_temp_path $prefix/tmp/fastcgi;
  uwsgi_temp_path $prefix/tmp/uwsgi;
  scgi_temp_path $prefix/tmp/scgi;
  types { application/json json; }
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $cert;
    ssl_certificate_key $key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $root;
    limit_rate $rate;
    $extra
  }
}
CONF
exec nginx -p "$prefix" -e "$prefix/error.log" -c "$prefix/nginx.conf" -g "daemon off;"
