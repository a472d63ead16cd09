# Sourced with ARCH (win32 or win64) and PREFIX set: the environment and programs of a Wine run
# in that prefix (QLMRDL_WINEDEBUG, when set, replaces the silenced WINEDEBUG, for example
# "+winhttp,+winsock"). Debian's "wine" command prefers the 32-bit loader whenever wine32 is
# installed, so each architecture's loader is named directly.
export WINEPREFIX=$PREFIX WINEARCH=$ARCH WINEDEBUG=${QLMRDL_WINEDEBUG:--all}
# No Mono or Gecko installer dialogs in a test prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Test servers are on loopback: a proxy from the environment must not be asked.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
case $ARCH in
  win64) wine_loader=/usr/lib/wine/wine64; export WINELOADER=$wine_loader ;;
  win32) wine_loader=/usr/lib/wine/wine ;;
  *) echo "wine: unknown architecture '$ARCH' (win32 or win64)" >&2; exit 2 ;;
esac
wine_server=/usr/lib/wine/wineserver64
[ -x "$wine_server" ] || wine_server=/usr/lib/wine/wineserver32
export WINESERVER=$wine_server

# Runs a command that may leave Wine's server or services running, with no descriptor of ours:
# a daemon that kept our output pipe, or a lock file descriptor of the caller (such as the
# build lock taken with flock), open would make others wait for as long as it lives. With
# WINE_DETACHED_LOG set, its output goes to that file.
wine_detached() {
  (
    for fd in /proc/$BASHPID/fd/*; do
      fd=${fd##*/}
      if [ "$fd" -gt 2 ] && [ "$fd" -ne 255 ]; then eval "exec $fd>&-"; fi
    done
    exec "$@" </dev/null >"${WINE_DETACHED_LOG:-/dev/null}" 2>&1
  )
}
