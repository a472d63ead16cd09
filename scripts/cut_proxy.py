#!/usr/bin/env python3
"""A TCP relay that breaks connections, for resumed transfers (bench/transfers.sh, the
interoperability test):
    cut_proxy.py LISTEN_PORT UPSTREAM_PORT CUT_EVERY_BYTES [--growing]
Relays 127.0.0.1:LISTEN_PORT to 127.0.0.1:UPSTREAM_PORT and resets each connection once it has
carried CUT_EVERY_BYTES towards the client (a TLS session cut without a word, mostly inside a
record). With --growing a connection that follows n cuts in a row is cut after
(n + 1) x CUT_EVERY_BYTES instead: a server that ignores Range sends a file whole again after
each cut, so a cut at the same byte every time would never let a longer file through. LISTEN_PORT 0 takes a free port and prints it on standard output once it listens.
Prints the number of cuts to standard error when it is stopped (SIGTERM)."""
import fcntl
import select
import signal
import socket
import struct
import sys
import termios
import threading
import time

listen_port, upstream_port, cut_every = (int(a) for a in sys.argv[1:4])
growing = sys.argv[4:5] == ["--growing"]
cuts_in_a_row = 0
cuts = 0
lock = threading.Lock()


def wait_until_taken(client, limit=30.0):
    """Until the client's side has acknowledged every byte sent to it (at most `limit` seconds):
    a reset throws away what is still queued here, and a client that reads slowly would then get
    much less than CUT_EVERY_BYTES from each connection."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        queued = struct.unpack("i", fcntl.ioctl(client, termios.TIOCOUTQ, b"\0" * 4))[0]
        if queued == 0:
            return
        time.sleep(0.005)


def relay(client, cut_after):
    """One thread per connection, waiting on both sides at once: a close from here then really
    closes (a thread blocked in recv would keep the socket open)."""
    global cuts, cuts_in_a_row
    upstream = socket.create_connection(("127.0.0.1", upstream_port))
    carried = 0
    cut = False
    try:
        while not cut:
            ready, _, _ = select.select([client, upstream], [], [])
            if client in ready:
                data = client.recv(65536)
                if not data:
                    break
                upstream.sendall(data)
            if upstream in ready:
                data = upstream.recv(65536)
                if not data:
                    break
                room = cut_after - carried
                if len(data) >= room:
                    data, cut = data[:room], True
                client.sendall(data)
                carried += len(data)
    except OSError:
        pass
    with lock:
        cuts_in_a_row = cuts_in_a_row + 1 if cut else 0
    if cut:
        with lock:
            cuts += 1
        try:
            wait_until_taken(client)
        except OSError:
            pass
        # RST instead of FIN: the client sees a reset connection.
        client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    for s in (client, upstream):
        try:
            s.close()
        except OSError:
            pass


def stop(*_):
    print(f"cuts {cuts}", file=sys.stderr, flush=True)
    sys.exit(0)


signal.signal(signal.SIGTERM, stop)
server = socket.create_server(("127.0.0.1", listen_port), reuse_port=False)
if listen_port == 0:
    print(server.getsockname()[1], flush=True)
while True:
    connection, _ = server.accept()
    with lock:
        cut_after = cut_every * (cuts_in_a_row + 1) if growing else cut_every
    threading.Thread(target=relay, args=(connection, cut_after), daemon=True).start()
