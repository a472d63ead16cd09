#!/usr/bin/env python3
"""Python's own file server behind TLS, as someone might publish with it in a hurry:
    python_https.py ROOT PORT CERT KEY
http.server answers every GET with the whole file (200, no Range), sends Last-Modified and no
ETag, and speaks HTTP/1.0 (one request per connection). That is kept as it is: it is the server
that does not serve ranges.

One thing is mended: a request target in absolute form ("GET https://host:port/path") is taken
as its path, which HTTP/1.1 servers must do (RFC 9112, 3.2.2) and http.server does not (404).
Wine's WinHTTP sends that form inside a proxy's CONNECT tunnel."""
import functools
import http.server
import ssl
import sys
import urllib.parse

root, port, cert, key = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)


class Handler(http.server.SimpleHTTPRequestHandler):
    def parse_request(self):
        if not super().parse_request():
            return False
        if "://" in self.path:
            target = urllib.parse.urlsplit(self.path)
            self.path = target.path + ("?" + target.query if target.query else "")
        return True


handler = functools.partial(Handler, directory=root)
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
# The handshake happens on the connection's own thread, at its first read: a client that stalls
# in it does not hold up the others.
server.socket = context.wrap_socket(server.socket, server_side=True,
                                    do_handshake_on_connect=False)
server.serve_forever()
