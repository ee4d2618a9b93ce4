#!/usr/bin/python3
"""Draws the application icon (128x128 RGBA PNG): a monitor on a dark tile
with two arrows that stand for the remote partner. Standard library only."""
import struct
import sys
import zlib

SIZE = 128


def inside_rounded(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def pixel(x, y):
    tile = (0x02, 0x0D, 0x21, 255)
    if not inside_rounded(x, y, 4, 4, 123, 123, 22):
        return (0, 0, 0, 0)
    if inside_rounded(x, y, 22, 28, 105, 86, 6):
        if inside_rounded(x, y, 28, 34, 99, 80, 3):
            # screen: a bright arrow pointing right on blue
            ax, ay = x - 40, y - 57
            if -6 <= ay <= 6 and 0 <= ax <= 30:
                return (0xFF, 0xFF, 0xFF, 255)
            if 30 <= ax <= 46 and abs(ay) <= 46 - ax:
                return (0xFF, 0xFF, 0xFF, 255)
            return (0x1E, 0x88, 0xE5, 255)
        return (0xE8, 0xEE, 0xF6, 255)
    if 56 <= x <= 71 and 86 <= y <= 98:
        return (0xE8, 0xEE, 0xF6, 255)
    if inside_rounded(x, y, 40, 96, 87, 104, 3):
        return (0xE8, 0xEE, 0xF6, 255)
    return tile


def png(width, height):
    raw = b"".join(
        b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width))
        for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(png(SIZE, SIZE))
