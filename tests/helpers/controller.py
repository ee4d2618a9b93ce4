#!/usr/bin/python3
"""controller.py PORT PASSWORD [--host HOST] [--source ADDRESS]: a partner who logs in
through the proxy and then acts on command, one command a line on standard
input, one JSON line on standard output for each:

  click X Y   moves the pointer there and clicks the first button  {"sent": "click"}
  key NAME    presses and releases the key with that X keysym     {"sent": "key"}
              number (decimal)
  down NAME   presses it only, up NAME releases it                {"sent": "down"}
  stream RATE NAME...  presses and releases each key in turn,      {"sent": "stream", "keys": N}
              RATE keys a second (0: all at once); answers once
              all are sent. A NAME written ^NAME is typed with
              Shift held around it, as a browser sends a capital
  frame       asks for the whole screen and waits for it         {"frame": true}
  cuts        the same, and tells the server's cut texts (the    {"cuts": [HEX, ...]}
              user's copies) read since the last "cuts"
  paste HEX   sends the bytes (hexadecimal) as the client's cut  {"sent": "paste"}
              text, as noVNC's page does
  wait-close  waits until the server closes the connection       {"disconnected": true}

First it prints {"auth": "ok"} (or {"auth": "failed"}, {"error": ...})."""
import json
import struct
import sys
import time

from rfbclient import WebSocket, await_update, vnc_response


SHIFT = 0xFFE1


def say(report):
    print(json.dumps(report), flush=True)


def read_update(ws, cuts=None):
    """Reads server messages until a framebuffer update has been read whole;
    the cut texts on the way go to `cuts`."""
    for _ in range(await_update(ws, cuts)):
        x, y, w, h, encoding = struct.unpack(">HHHHi", ws.recv(12))
        if encoding != 0:
            raise ConnectionError("unexpected encoding %d" % encoding)
        ws.recv(w * h * 4)


def main():
    args = sys.argv[1:]
    port, password = int(args[0]), args[1]
    source = args[args.index("--source") + 1] if "--source" in args else None
    host = args[args.index("--host") + 1] if "--host" in args else "127.0.0.1"
    ws = WebSocket(host, port, timeout=20, source=source)
    if not ws.recv(12).startswith(b"RFB "):
        raise ConnectionError("not an RFB server")
    ws.send(b"RFB 003.008\n")
    count = ws.recv(1)[0]
    if count == 0:
        say({"auth": "failed"})
        return 2
    ws.recv(count)
    ws.send(bytes([2]))
    ws.send(vnc_response(password, ws.recv(16)))
    if struct.unpack(">I", ws.recv(4))[0] != 0:
        say({"auth": "failed"})
        return 2
    ws.send(bytes([1]))
    width, height = struct.unpack(">HH", ws.recv(4))
    ws.recv(16)
    ws.recv(struct.unpack(">I", ws.recv(4))[0])
    # raw 32-bit pixels: simple to read whole
    ws.send(struct.pack(">B3xBBBBHHHBBB3x", 0, 32, 24, 0, 1, 255, 255, 255, 16, 8, 0))
    ws.send(struct.pack(">BxHi", 2, 1, 0))
    say({"auth": "ok", "width": width, "height": height})
    ws.sock.settimeout(30)
    cuts = []
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] == "click":
                x, y = int(words[1]), int(words[2])
                # the server moves the pointer only where this client has not
                # put it already; the desktop's own pointer may be elsewhere
                ws.send(struct.pack(">BBHH", 5, 0, x + 1, y + 1))
                ws.send(struct.pack(">BBHH", 5, 0, x, y))
                ws.send(struct.pack(">BBHH", 5, 1, x, y))
                ws.send(struct.pack(">BBHH", 5, 0, x, y))
                say({"sent": "click"})
            elif words[0] == "key":
                keysym = int(words[1])
                ws.send(struct.pack(">BBxxI", 4, 1, keysym))
                ws.send(struct.pack(">BBxxI", 4, 0, keysym))
                say({"sent": "key"})
            elif words[0] in ("down", "up"):
                ws.send(struct.pack(">BBxxI", 4, 1 if words[0] == "down" else 0, int(words[1])))
                say({"sent": words[0]})
            elif words[0] == "stream":
                rate, keys = float(words[1]), words[2:]
                start = time.monotonic()
                for i, word in enumerate(keys):
                    if rate > 0:
                        time.sleep(max(0.0, start + i / rate - time.monotonic()))
                    keysym = int(word.lstrip("^"))
                    typed = struct.pack(">BBxxI", 4, 1, keysym) + struct.pack(">BBxxI", 4, 0, keysym)
                    if word.startswith("^"):
                        typed = struct.pack(">BBxxI", 4, 1, SHIFT) + typed + struct.pack(">BBxxI", 4, 0, SHIFT)
                    ws.send(typed)
                say({"sent": "stream", "keys": len(keys)})
            elif words[0] == "paste":
                data = bytes.fromhex(words[1])
                ws.send(struct.pack(">B3xI", 6, len(data)) + data)
                say({"sent": "paste"})
            elif words[0] in ("frame", "cuts"):
                ws.send(struct.pack(">BBHHHH", 3, 0, 0, 0, min(width, 64), min(height, 64)))
                read_update(ws, cuts)
                if words[0] == "frame":
                    say({"frame": True})
                else:
                    say({"cuts": [text.hex() for text in cuts]})
                    cuts.clear()
            elif words[0] == "wait-close":
                ws.sock.settimeout(None)
                while True:
                    ws._frame()
        except (EOFError, OSError):
            say({"disconnected": True})
            return 0
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as error:  # reported as data for the calling test
        say({"error": "%s: %s" % (type(error).__name__, error)})
        sys.exit(1)
