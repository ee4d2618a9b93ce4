#!/usr/bin/python3
"""slowrequests.py PORT SECONDS PER_ADDRESS --sources A,B,... [--host HOST]:
from each source address, PER_ADDRESS connections to the proxy at HOST that
complete TLS and then send an HTTP request one byte every 2 s, never
finishing it; a connection the server closes is opened again at once (1 s
after a failure). For SECONDS; then prints one JSON line: how many
connections were opened ("opened"), and how many the server closed
("closed"); the same when it is ended (SIGTERM) before."""
import json
import os
import signal
import socket
import ssl
import sys
import threading
import time

REQUEST = b"GET /share.html HTTP/1.1\r\nHost: localhost\r\n" + b"X-Slow: " + b"a" * 4096


def main():
    args = sys.argv[1:]
    port, seconds, per_address = int(args[0]), float(args[1]), int(args[2])
    host = args[args.index("--host") + 1] if "--host" in args else "127.0.0.1"
    sources = args[args.index("--sources") + 1].split(",")
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    deadline = time.monotonic() + seconds
    counts = {"opened": 0, "closed": 0}
    lock = threading.Lock()

    def hold(source):
        while time.monotonic() < deadline:
            try:
                raw = socket.create_connection((host, port), timeout=5, source_address=(source, 0))
                connection = context.wrap_socket(raw, server_hostname="localhost")
            except OSError:
                time.sleep(1)
                continue
            with lock:
                counts["opened"] += 1
            try:
                for byte in REQUEST:
                    if time.monotonic() >= deadline:
                        break
                    connection.sendall(bytes([byte]))
                    time.sleep(2)
            except OSError:
                with lock:
                    counts["closed"] += 1
            connection.close()

    def ended(*_):
        with lock:
            print(json.dumps(counts), flush=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, ended)
    threads = [threading.Thread(target=hold, args=(source,), daemon=True)
               for source in sources for _ in range(per_address)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(seconds + 10)
    print(json.dumps(counts), flush=True)


if __name__ == "__main__":
    main()
