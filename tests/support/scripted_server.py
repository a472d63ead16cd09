#!/usr/bin/env python3
"""Scripted HTTP(S) servers and proxies on 127.0.0.1 for the transfer cases that both builds
run (tests/net/transfer_cases_test.cpp), the Linux program natively and the Windows one under
Wine, which cannot run the C++ test server:
    scripted_server.py COMMAND [ARGUMENTS...]
Makes a throw-away PKI (scripts/make-pki.sh), starts the listeners, runs COMMAND with
QLMRDL_SCRIPTED_SERVER="plain=PORT tls=PORT signin=PORT relay=PORT ca=CA_FILE" in its
environment, and exits with its exit code; the listeners end with it.

plain, tls: a request for /s?KEY=VALUE&... is answered as its query says:
    status=N      the status (200)
    len=N         the body: N bytes of PatternByte(i) = (i * 131 + (i >> 11)) & 0xFF (0)
    announce=N    the Content-Length sent ("none": no length, the body ends at the close)
    send=N        only the first N bytes of the body are sent, then `end` says what follows
    end=WAY       close (the default; TLS with close_notify), abrupt (TLS without it), hold
                  (the connection stays open and silent until the client goes)
    head=silent   the request is read and nothing is sent back, until the client goes
    trickle=MS    after `send` bytes (0), one byte every MS milliseconds
    etag=TAG      the ETag "TAG"; a request for "bytes=N-" with If-Range "TAG" then gets 206 with
                  the rest of the body, whole (`send` cuts only the first response)
Anything else gets 404. /log answers with one line for each request a proxy took: the
proxy's name, the request line and " signed" when it carried Proxy-Authorization.
signin: a proxy that asks every request to sign in (407, offering Negotiate, NTLM and Basic).
relay: a proxy that takes GET with an absolute URL and CONNECT to any host and carries them to
the port they name on 127.0.0.1, so that a made-up host name can only be reached through it.
A connection is closed after its response; nothing is kept open beyond a minute."""
import os
import select
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HOLD_LIMIT = 60.0
proxy_log = []
log_lock = threading.Lock()


def pattern(start, count):
    return bytes(((i * 131 + (i >> 11)) & 0xFF) for i in range(start, start + count))


def read_head(sock):
    """The request head up to its blank line, or None when the client went first."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return None
        data += chunk
        if len(data) > 65536:
            return None
    return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")


def wait_for_close(sock):
    """Holds the connection until the client closes it (or HOLD_LIMIT passes)."""
    deadline = time.monotonic() + HOLD_LIMIT
    while time.monotonic() < deadline:
        ready, _, _ = select.select([sock], [], [], 0.1)
        if ready:
            try:
                if not sock.recv(4096):
                    return
            except (OSError, ssl.SSLError):
                return


def finish(sock, clean):
    """Closes `sock`; a clean close of TLS sends close_notify first."""
    try:
        if clean and isinstance(sock, ssl.SSLSocket):
            sock.settimeout(1)
            sock = sock.unwrap()
    except (OSError, ssl.SSLError):
        pass
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()


def serve_script(sock, head):
    target = head.split(" ")[1] if head.count(" ") >= 2 else ""
    url = urllib.parse.urlsplit(target)
    if url.path == "/log":
        with log_lock:
            body = "".join(line + "\n" for line in proxy_log).encode()
        sock.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: %d\r\n\r\n"
                     % len(body) + body)
        return True
    if url.path != "/s":
        sock.sendall(b"HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")
        return True
    script = dict(urllib.parse.parse_qsl(url.query))
    if script.get("head") == "silent":
        wait_for_close(sock)
        return False
    length = int(script.get("len", "0"))
    announce = script.get("announce", str(length))
    send = int(script.get("send", "0" if "trickle" in script else str(length)))
    status = script.get("status", "200")
    out = ""
    first = 0
    if "etag" in script:
        etag = '"%s"' % script["etag"]
        out += "ETag: %s\r\n" % etag
        asked = header(head, "range")
        if asked.startswith("bytes=") and asked.endswith("-") and header(head, "if-range") == etag:
            first = int(asked[6:-1])
            status, send, announce = "206", length, str(length - first)
            out += "Content-Range: bytes %d-%d/%d\r\n" % (first, length - 1, length)
    out = "HTTP/1.1 %s Status\r\nConnection: close\r\n" % status + out
    if announce != "none":
        out += "Content-Length: %s\r\n" % announce
    sock.sendall((out + "\r\n").encode())
    sent = first
    while sent < send:
        n = min(65536, send - sent)
        sock.sendall(pattern(sent, n))
        sent += n
    if "trickle" in script:
        pause = int(script["trickle"]) / 1000.0
        deadline = time.monotonic() + HOLD_LIMIT
        while sent < length and time.monotonic() < deadline:
            time.sleep(pause)
            sock.sendall(pattern(sent, 1))
            sent += 1
    end = script.get("end", "close")
    if end == "hold":
        wait_for_close(sock)
    return end == "close"


def header(head, name):
    for line in head.split("\r\n")[1:]:
        key, _, value = line.partition(":")
        if key.strip().lower() == name:
            return value.strip()
    return ""


def note(proxy, head):
    signed = " signed" if header(head, "proxy-authorization") else ""
    with log_lock:
        proxy_log.append("%s %s%s" % (proxy, head.split("\r\n")[0], signed))


def serve_signin(sock, head):
    note("signin", head)
    sock.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                 b"Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n"
                 b"Proxy-Authenticate: Basic realm=\"qlmr\"\r\n"
                 b"Connection: close\r\nContent-Length: 0\r\n\r\n")
    return True


def pipe(a, b):
    """Carries bytes both ways until either side closes."""
    deadline = time.monotonic() + HOLD_LIMIT
    while time.monotonic() < deadline:
        ready, _, _ = select.select([a, b], [], [], 0.5)
        for source in ready:
            data = source.recv(65536)
            if not data:
                return
            (b if source is a else a).sendall(data)


def serve_relay(sock, head):
    note("relay", head)
    method, target, _ = head.split("\r\n")[0].split(" ", 2)
    if method == "CONNECT":
        port = int(target.rsplit(":", 1)[1])
        upstream = socket.create_connection(("127.0.0.1", port))
        sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        pipe(sock, upstream)
    else:
        url = urllib.parse.urlsplit(target)
        upstream = socket.create_connection(("127.0.0.1", url.port or 80))
        path = url.path + ("?" + url.query if url.query else "")
        rest = head.split("\r\n", 1)[1]
        upstream.sendall(("%s %s HTTP/1.1\r\n%s\r\n\r\n" % (method, path, rest)).encode())
        pipe(sock, upstream)
    upstream.close()
    return True


def listen(name, handler, tls_context=None):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)

    def connection(sock):
        clean = True
        try:
            sock.settimeout(HOLD_LIMIT)
            if tls_context is not None:
                sock = tls_context.wrap_socket(sock, server_side=True)
            head = read_head(sock)
            if head is not None:
                clean = handler(sock, head)
        except (OSError, ssl.SSLError, ValueError, IndexError):
            pass
        finally:
            finish(sock, clean)

    def accept():
        while True:
            sock, _ = listener.accept()
            threading.Thread(target=connection, args=(sock,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return "%s=%d" % (name, listener.getsockname()[1])


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    scripts = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
    with tempfile.TemporaryDirectory(prefix="qlmr-scripted-") as pki:
        subprocess.run(["bash", os.path.join(scripts, "make-pki.sh"), pki], check=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(pki, "server.pem"), os.path.join(pki, "server.key"))
        ports = [listen("plain", serve_script), listen("tls", serve_script, context),
                 listen("signin", serve_signin), listen("relay", serve_relay)]
        env = dict(os.environ)
        env["QLMRDL_SCRIPTED_SERVER"] = " ".join(ports + ["ca=" + os.path.join(pki, "ca.pem")])
        sys.exit(subprocess.run(sys.argv[1:], env=env).returncode)


main()
