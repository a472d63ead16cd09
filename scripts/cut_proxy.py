#!/usr/bin/env python3
"""A TCP relay that breaks connections, to measure resumed transfers:
    cut_proxy.py LISTEN_PORT UPSTREAM_PORT CUT_EVERY_BYTES
Relays 127.0.0.1:LISTEN_PORT to 127.0.0.1:UPSTREAM_PORT and resets each connection once it has
carried CUT_EVERY_BYTES towards the client (a TLS session cut without a word). Prints the
number of cuts to standard error when it is stopped (SIGTERM)."""
import select
import signal
import socket
import struct
import sys
import threading

listen_port, upstream_port, cut_every = (int(a) for a in sys.argv[1:4])
cuts = 0
lock = threading.Lock()


def relay(client):
    """One thread per connection, waiting on both sides at once: a close from here then really
    closes (a thread blocked in recv would keep the socket open)."""
    global cuts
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
                room = cut_every - carried
                if len(data) >= room:
                    data, cut = data[:room], True
                client.sendall(data)
                carried += len(data)
    except OSError:
        pass
    if cut:
        with lock:
            cuts += 1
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
while True:
    connection, _ = server.accept()
    threading.Thread(target=relay, args=(connection,), daemon=True).start()
