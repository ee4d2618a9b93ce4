#!/usr/bin/python3
"""halfmessage.py PORT MODE [--host HOST] [--source ADDRESS] [--password P]:
a partner who leaves a message half sent and holds it, again as soon as its
connection ends. MODE "version": half of the ProtocolVersion, before any
password; MODE "key": logged in with the password, then 2 of the 8 bytes of
a key event; MODE "hoard": logged in, asks for the whole screen without
compression 50 times a second and reads nothing. Prints {"holding": true}
once the first half (or request) is out, then a line {"ended": N, "held_s":
S} each time the connection is ended under it."""
import json
import struct
import sys
import time

from rfbclient import WebSocket, vnc_response


def hold_once(host, port, source, mode, password, first):
    ws = WebSocket(host, port, timeout=30, source=source)
    ws.recv(12)
    if mode == "version":
        ws.send(b"RFB 00")
    else:
        ws.send(b"RFB 003.008\n")
        ws.recv(ws.recv(1)[0])
        ws.send(bytes([2]))
        ws.send(vnc_response(password, ws.recv(16)))
        if struct.unpack(">I", ws.recv(4))[0] != 0:
            raise ConnectionError("password refused")
        ws.send(bytes([1]))
        width, height = struct.unpack(">HH", ws.recv(4))
        ws.recv(16)
        ws.recv(struct.unpack(">I", ws.recv(4))[0])
        if mode == "hoard":
            ws.send(struct.pack(">BxHi", 2, 1, 0))  # raw pixels only
            ws.send(struct.pack(">BBHHHH", 3, 0, 0, 0, width, height))
        else:
            ws.send(bytes([4, 1]))
    if first:
        print(json.dumps({"holding": True}), flush=True)
    started = time.monotonic()
    if mode == "hoard":
        try:
            while True:
                time.sleep(0.02)
                ws.send(struct.pack(">BBHHHH", 3, 0, 0, 0, width, height))
        except OSError:
            return time.monotonic() - started
    ws.sock.settimeout(None)
    try:
        while True:
            ws._frame()
    except (EOFError, OSError):
        return time.monotonic() - started


def main():
    args = sys.argv[1:]
    port, mode = int(args[0]), args[1]
    host = args[args.index("--host") + 1] if "--host" in args else "127.0.0.1"
    source = args[args.index("--source") + 1] if "--source" in args else None
    password = args[args.index("--password") + 1] if "--password" in args else ""
    ended = 0
    while True:
        held = hold_once(host, port, source, mode, password, ended == 0)
        ended += 1
        print(json.dumps({"ended": ended, "held_s": round(held, 1)}), flush=True)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as error:  # reported as data for the calling test
        print(json.dumps({"error": "%s: %s" % (type(error).__name__, error)}), flush=True)
        sys.exit(1)
