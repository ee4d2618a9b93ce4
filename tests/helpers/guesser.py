#!/usr/bin/python3
"""guesser.py PORT SECONDS CONNECTIONS AVOID: plays an attacker who guesses VNC
passwords through the proxy with CONNECTIONS parallel connections for
SECONDS, and prints how many guesses the server judged ("failed"), how many
connections were turned away before the password step ("refused"), and any
other outcome, as one JSON line. It never tries AVOID, the real password."""
import json
import os
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rfbclient import WebSocket, vnc_response  # noqa: E402


def guess(port, password):
    ws = WebSocket("127.0.0.1", port, timeout=20)
    try:
        if not ws.recv(12).startswith(b"RFB "):
            return "other"
        ws.send(b"RFB 003.008\n")
        try:
            count = ws.recv(1)[0]
        except EOFError:
            return "refused"  # turned away before the password step
        if count == 0:
            return "refused"
        ws.recv(count)
        ws.send(bytes([2]))
        ws.send(vnc_response(password, ws.recv(16)))
        result = struct.unpack(">I", ws.recv(4))[0]
        return "failed" if result != 0 else "accepted"
    finally:
        ws.sock.close()


def main():
    port, seconds, connections, avoid = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    deadline = time.monotonic() + seconds
    counts = {}
    lock = threading.Lock()

    def worker(index):
        attempt = 0
        while time.monotonic() < deadline:
            attempt += 1
            password = "%07d" % ((index * 1000003 + attempt * 7919) % 10000000)
            if password == avoid:
                continue
            try:
                outcome = guess(port, password)
            except Exception:  # noqa: BLE001 - a dropped connection is an outcome too
                outcome = "other"
            with lock:
                counts[outcome] = counts.get(outcome, 0) + 1
            if outcome != "failed":
                time.sleep(0.25)  # a refused guesser comes back soon, not in a busy loop

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(connections)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(json.dumps(counts), flush=True)


if __name__ == "__main__":
    main()
