#!/usr/bin/python3
"""guesser.py PORT SECONDS CONNECTIONS AVOID [--host HOST] [--source ADDRESS | --sources A,B,...] [--park N]:
plays an attacker who guesses VNC passwords through the proxy with
CONNECTIONS parallel connections for SECONDS, and prints how many guesses the
server judged ("failed"), how many connections were turned away before the
password step ("refused" by the proxy's gate or the server, "cut" by the
launcher before the WebSocket opened), and any other outcome, as one JSON line. It never
tries AVOID, the real password. To HOST (127.0.0.1 unless given), from ADDRESS
when given, or from each of the --sources in turn, a guess each. With --park, N more
connections reach the password challenge and stay there, answering nothing;
"parked_held" lists how many seconds each was kept from its challenge until
the server closed it ("parked_open" counts those still open at the end)."""
import json
import os
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rfbclient import WebSocket, vnc_response  # noqa: E402


HOST = "127.0.0.1"


def guess(port, password, source):
    try:
        ws = WebSocket(HOST, port, timeout=20, source=source)
    except TimeoutError:
        raise
    except ConnectionError as error:
        if "refused" in str(error):
            return "refused"  # turned away by the proxy's gate
        return "cut"  # ended by the launcher before the WebSocket opened
    except (OSError, EOFError):
        return "cut"  # the same during the TLS handshake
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


def park(port, source, deadline):
    """Reaches the challenge and waits there; seconds held, or None when
    turned away before it or still open at the deadline."""
    ws = WebSocket(HOST, port, timeout=20, source=source)
    try:
        if not ws.recv(12).startswith(b"RFB "):
            return None
        ws.send(b"RFB 003.008\n")
        count = ws.recv(1)[0]
        if count == 0:
            return None
        ws.recv(count)
        ws.send(bytes([2]))
        ws.recv(16)
        reached = time.monotonic()
        ws.sock.settimeout(max(0.1, deadline - reached))
        try:
            ws.recv(1)
        except EOFError:
            return time.monotonic() - reached
        except OSError:
            if time.monotonic() >= deadline:
                return "open"
            return time.monotonic() - reached
        return time.monotonic() - reached
    except EOFError:
        return None
    finally:
        ws.sock.close()


def main():
    args = sys.argv[1:]
    port, seconds, connections, avoid = int(args[0]), float(args[1]), int(args[2]), args[3]
    global HOST
    HOST = args[args.index("--host") + 1] if "--host" in args else HOST
    source = args[args.index("--source") + 1] if "--source" in args else None
    sources = args[args.index("--sources") + 1].split(",") if "--sources" in args else [source]
    turn = iter(range(1 << 62))
    parked = int(args[args.index("--park") + 1]) if "--park" in args else 0
    deadline = time.monotonic() + seconds
    counts = {}
    held = []
    lock = threading.Lock()

    def parker():
        while time.monotonic() < deadline:
            try:
                outcome = park(port, source, deadline)
            except Exception:  # noqa: BLE001 - closed during the handshake
                outcome = None
            with lock:
                if outcome == "open":
                    counts["parked_open"] = counts.get("parked_open", 0) + 1
                elif outcome is not None:
                    held.append(round(outcome, 1))
            if outcome is None:
                time.sleep(0.25)

    def worker(index):
        attempt = 0
        while time.monotonic() < deadline:
            attempt += 1
            password = "%07d" % ((index * 1000003 + attempt * 7919) % 10000000)
            if password == avoid:
                continue
            with lock:
                address = sources[next(turn) % len(sources)]
            try:
                outcome = guess(port, password, address)
            except Exception:  # noqa: BLE001 - a dropped connection is an outcome too
                outcome = "other"
            with lock:
                counts[outcome] = counts.get(outcome, 0) + 1
            if outcome != "failed":
                time.sleep(0.25)  # a refused guesser comes back soon, not in a busy loop

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(connections)]
    threads += [threading.Thread(target=parker) for _ in range(parked)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if parked:
        counts["parked_held"] = held
    print(json.dumps(counts), flush=True)


if __name__ == "__main__":
    main()
