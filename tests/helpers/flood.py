#!/usr/bin/python3
"""flood.py PORT COUNT SECONDS [--host HOST] [--source ADDRESS]: opens COUNT TLS
connections to the proxy at HOST (127.0.0.1 unless given) as fast as it can,
each through its TLS handshake and no further, and holds them for SECONDS after
the last one opened. Prints {"holding": N}
once all are opened, then one JSON line:
how many handshakes completed ("opened"), how many failed ("failed"), how
many the server had closed by the end ("closed_by_server"), and how long the
opening took ("opening_s")."""
import json
import select
import socket
import ssl
import sys
import time


def main():
    args = sys.argv[1:]
    port, count, seconds = int(args[0]), int(args[1]), float(args[2])
    host = args[args.index("--host") + 1] if "--host" in args else "127.0.0.1"
    source = args[args.index("--source") + 1] if "--source" in args else None
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    held, failed = [], 0
    started = time.monotonic()
    for _ in range(count):
        try:
            raw = socket.create_connection((host, port), timeout=5,
                                           source_address=(source, 0) if source else None)
            held.append(context.wrap_socket(raw, server_hostname="localhost"))
        except OSError:
            failed += 1
    opening = time.monotonic() - started
    print(json.dumps({"holding": len(held)}), flush=True)
    time.sleep(seconds)
    closed = 0
    for connection in held:
        connection.setblocking(False)
        readable, _, _ = select.select([connection], [], [], 0)
        if readable:
            try:
                closed += connection.recv(1) == b""
            except (ssl.SSLError, OSError):
                closed += 1
        connection.close()
    print(json.dumps({"opened": len(held), "failed": failed, "closed_by_server": closed,
                      "opening_s": round(opening, 1)}), flush=True)


if __name__ == "__main__":
    main()
