#!/usr/bin/python3
"""A minimal partner: RFB 3.8 with VNC authentication over a TLS WebSocket.

    rfbclient.py PORT PASSWORD [--pixel X Y [--watch]] [--hold] [--host HOST] [--source ADDRESS]
    rfbclient.py PORT PASSWORD --column X --expect Y=RRGGBB... --within MS

Prints one JSON object on standard output:
  {"auth": "ok", "width": W, "height": H, "name": N[, "pixel": [R, G, B]]}
  {"auth": "failed", "reason": "..."}
  {"error": "..."}
With --hold it stays connected after the handshake until the server closes
the connection, then prints {"disconnected": true}.
With --watch it goes on asking for frames, as a partner a round trip of
50 ms away does: each time for the 16x16 area at the origin again and for
what changed, until the pixel's colour changes; then it prints
{"changed": [R, G, B]}.
With --column it asks, every 50 ms, for the column of pixels at x that
holds the rows expected, afresh (a request for the area again: what the
server holds of the screen), until each expected row has its colour; then
it prints {"matched": true}, or after MS milliseconds {"seen": {"Y": "RRGGBB"}}.
Exit status: 0 ok, 2 authentication failed, 1 any other error.
"""
import base64
import json
import os
import socket
import ssl
import struct
import sys
import time

from Cryptodome.Cipher import DES


class WebSocket:
    def __init__(self, host, port, timeout, source=None):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        raw = socket.create_connection((host, port), timeout=timeout,
                                       source_address=(source, 0) if source else None)
        self.sock = context.wrap_socket(raw, server_hostname=host)
        key = base64.b64encode(os.urandom(16)).decode()
        # an IPv6 literal goes in brackets before the port
        authority = f"[{host}]" if ":" in host else host
        request = (
            "GET /websockify HTTP/1.1\r\n"
            f"Host: {authority}:{port}\r\n"
            "Upgrade: websocket\r\nConnection: Upgrade\r\n"
            f"Sec-WebSocket-Key: {key}\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Protocol: binary\r\n\r\n")
        self.sock.sendall(request.encode())
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("proxy closed during the WebSocket handshake")
            response += chunk
        head, self.pending = response.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ConnectionError("WebSocket handshake refused: " + head.split(b"\r\n", 1)[0].decode())
        self.data = b""

    def _recv_exact(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError()
            self.pending += chunk
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def _frame(self):
        """The next data frame's payload; pings are answered, as a browser
        answers them."""
        while True:
            first, second = self._recv_exact(2)
            opcode = first & 0x0F
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._recv_exact(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._recv_exact(8))[0]
            mask = self._recv_exact(4) if second & 0x80 else None
            payload = self._recv_exact(length)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            if opcode == 8:
                raise EOFError()
            if opcode == 9:
                self._send_frame(0x8A, payload)
            elif opcode != 10:
                return payload

    def recv(self, n):
        while len(self.data) < n:
            self.data += self._frame()
        out, self.data = self.data[:n], self.data[n:]
        return out

    def send(self, payload):
        self._send_frame(0x82, payload)

    def _send_frame(self, first, payload):
        mask = os.urandom(4)
        header = bytes([first])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        else:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)


def await_update(ws, cuts=None):
    """Reads server messages, passing over bells and cut text (each text
    added to `cuts` when given), until a framebuffer update begins; returns
    its rectangle count."""
    while True:
        kind = ws.recv(1)[0]
        if kind == 0:
            ws.recv(1)
            return struct.unpack(">H", ws.recv(2))[0]
        if kind == 2:  # bell
            continue
        if kind == 3:  # cut text
            ws.recv(3)
            text = ws.recv(struct.unpack(">I", ws.recv(4))[0])
            if cuts is not None:
                cuts.append(text)
            continue
        raise ConnectionError("unexpected server message %d" % kind)


def read_pixels(ws, pixels):
    """Reads one framebuffer update of raw rectangles; returns the colours
    it gives the pixels (x, y) it covers, by pixel."""
    colours = {}
    for _ in range(await_update(ws)):
        x, y, w, h, encoding = struct.unpack(">HHHHi", ws.recv(12))
        if encoding != 0:
            continue  # a pseudo-encoding: no pixels follow
        data = ws.recv(w * h * 4)
        for pixel in pixels:
            if x <= pixel[0] < x + w and y <= pixel[1] < y + h:
                at = ((pixel[1] - y) * w + pixel[0] - x) * 4
                b, g, r = data[at], data[at + 1], data[at + 2]
                colours[pixel] = [r, g, b]
    return colours


def read_update(ws, pixel):
    """The colour one update gives the pixel, None when it does not cover it."""
    return read_pixels(ws, [pixel]).get(pixel)


def watch_column(ws, x, expected, within_ms):
    """Asks for the column at x again until the rows have their colours."""
    top, bottom = min(expected), max(expected) + 1
    pixels = [(x, row) for row in expected]
    deadline = time.monotonic() + within_ms / 1000
    seen = {}
    while time.monotonic() < deadline:
        ws.send(struct.pack(">BBHHHH", 3, 0, x, top, 1, bottom - top))
        seen.update({row: "%02x%02x%02x" % tuple(colour) for (_, row), colour in read_pixels(ws, pixels).items()})
        if all(seen.get(row) == colour for row, colour in expected.items()):
            return {"matched": True}
        time.sleep(0.05)
    return {"seen": {str(row): colour for row, colour in sorted(seen.items())}}


def vnc_response(password, challenge):
    key = (password.encode()[:8] + b"\0" * 8)[:8]
    # VNC takes the key bits in reverse order within each byte
    key = bytes(int(f"{b:08b}"[::-1], 2) for b in key)
    return DES.new(key, DES.MODE_ECB).encrypt(challenge)


def main():
    args = sys.argv[1:]
    port, password = int(args[0]), args[1]
    host = "127.0.0.1"
    pixel = None
    watch = "--watch" in args
    hold = "--hold" in args
    if "--host" in args:
        host = args[args.index("--host") + 1]
    source = args[args.index("--source") + 1] if "--source" in args else None
    if "--pixel" in args:
        i = args.index("--pixel")
        pixel = (int(args[i + 1]), int(args[i + 2]))
    column = int(args[args.index("--column") + 1]) if "--column" in args else None
    expected = {int(row): colour.lower() for row, colour in (a.split("=") for a in args if "=" in a)}
    within_ms = int(args[args.index("--within") + 1]) if "--within" in args else 0

    ws = WebSocket(host, port, timeout=20, source=source)
    version = ws.recv(12)
    if not version.startswith(b"RFB "):
        raise ConnectionError("not an RFB server: %r" % version)
    ws.send(b"RFB 003.008\n")
    count = ws.recv(1)[0]
    if count == 0:
        reason = ws.recv(struct.unpack(">I", ws.recv(4))[0]).decode(errors="replace")
        print(json.dumps({"auth": "failed", "reason": reason}))
        return 2
    types = ws.recv(count)
    if 2 not in types:
        raise ConnectionError("server offers no VNC authentication: %r" % list(types))
    ws.send(bytes([2]))
    ws.send(vnc_response(password, ws.recv(16)))
    result = struct.unpack(">I", ws.recv(4))[0]
    if result != 0:
        try:
            reason = ws.recv(struct.unpack(">I", ws.recv(4))[0]).decode(errors="replace")
        except EOFError:
            reason = ""
        print(json.dumps({"auth": "failed", "reason": reason}))
        return 2
    ws.send(bytes([1]))  # shared
    width, height = struct.unpack(">HH", ws.recv(4))
    ws.recv(16)  # server pixel format
    name = ws.recv(struct.unpack(">I", ws.recv(4))[0]).decode(errors="replace")
    report = {"auth": "ok", "width": width, "height": height, "name": name}

    if pixel or column is not None:
        # 32 bits per pixel, little endian, red at bit 16
        ws.send(struct.pack(">B3xBBBBHHHBBB3x", 0, 32, 24, 0, 1, 255, 255, 255, 16, 8, 0))
        ws.send(struct.pack(">BxHi", 2, 1, 0))  # raw encoding only
    if pixel:
        # a watcher sees the whole screen first, as a page does
        ws.send(struct.pack(">BBHHHH", 3, 0, 0, 0, width, height) if watch
                else struct.pack(">BBHHHH", 3, 0, pixel[0], pixel[1], 1, 1))
        colour = read_update(ws, pixel)
        if colour:
            report["pixel"] = colour
    print(json.dumps(report), flush=True)

    if column is not None and expected:
        print(json.dumps(watch_column(ws, column, expected, within_ms)), flush=True)

    if pixel and watch:
        ws.sock.settimeout(60)
        while True:
            time.sleep(0.05)
            ws.send(struct.pack(">BBHHHH", 3, 0, 0, 0, 16, 16) + struct.pack(">BBHHHH", 3, 1, 0, 0, width, height))
            colour = read_update(ws, pixel)
            if colour and colour != report.get("pixel"):
                print(json.dumps({"changed": colour}), flush=True)
                break

    if hold:
        ws.sock.settimeout(None)
        try:
            while True:
                ws._frame()
        except (EOFError, OSError):
            print(json.dumps({"disconnected": True}), flush=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as error:  # reported as data for the calling test
        print(json.dumps({"error": "%s: %s" % (type(error).__name__, error)}))
        sys.exit(1)
