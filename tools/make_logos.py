#!/usr/bin/env python3
"""Draws the two embedded pictures: the mascot (resources/logo_mark.png), ink
lines on white, and the maker's mark (resources/logo_qmm.png), light artwork
on black so it can be alpha-keyed by its brightness. Pure Python: shapes
are signed distances, edges get one pixel of smoothing."""
import math
import os
import struct
import sys
import zlib


def write_png(path, width, height, pixels):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        raw.extend(pixels[y * width * 3:(y + 1) * width * 3])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))


def cover(d):
    return max(0.0, min(1.0, 0.5 - d))


def circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def ring(px, py, cx, cy, r, half):
    return abs(math.hypot(px - cx, py - cy) - r) - half


def segment(px, py, ax, ay, bx, by, half):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy) - half


def box(px, py, cx, cy, hw, hh, r):
    qx, qy = abs(px - cx) - hw + r, abs(py - cy) - hh + r
    return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r


def render(width, height, shade):
    pixels = bytearray(width * height * 3)
    for y in range(height):
        for x in range(width):
            r, g, b = shade(x + 0.5, y + 0.5)
            i = (y * width + x) * 3
            pixels[i] = max(0, min(255, int(r)))
            pixels[i + 1] = max(0, min(255, int(g)))
            pixels[i + 2] = max(0, min(255, int(b)))
    return pixels


def over(base, colour, a):
    return tuple(base[k] * (1 - a) + colour[k] * a for k in range(3))


def mascot(x, y):
    # A round digger with headphones and a grin: dark ink lines on a white
    # ground, so the badge shows it on white and the pads' ghost keeps only
    # the ink.
    ink = (12, 18, 48)
    c = (255.0, 255.0, 255.0)
    cx, cy = 260.0, 280.0
    band = ring(x, y, cx, cy - 10, 172, 10) if y < cy - 10 else 1e9
    c = over(c, ink, cover(band - 6))
    c = over(c, (255, 217, 106), cover(band))
    head = circle(x, y, cx, cy, 150)
    c = over(c, ink, cover(head - 9))
    shade = 0.8 + 0.2 * max(0.0, min(1.0, (cy + 150 - y) / 300.0))
    c = over(c, (200 * shade + 40, 190 * shade + 40, 255), cover(head + 3))
    for side in (-1, 1):
        cup = box(x, y, cx + side * 168, cy + 10, 26, 48, 18)
        c = over(c, ink, cover(cup - 8))
        c = over(c, (242, 201, 76), cover(cup))
        c = over(c, (168, 121, 22), cover(box(x, y, cx + side * 168, cy + 10, 12, 32, 10)))
    for side in (-1, 1):
        c = over(c, ink, cover(circle(x, y, cx + side * 55, cy - 25, 24)))
        c = over(c, (255, 255, 255), cover(circle(x, y, cx + side * 55 + 8, cy - 33, 8)))
    if y > cy + 30:
        c = over(c, ink, cover(ring(x, y, cx, cy + 10, 70, 8)))
    c = over(c, (255, 184, 77), cover(circle(x, y, cx - 95, cy + 45, 16)) * 0.5)
    c = over(c, (255, 184, 77), cover(circle(x, y, cx + 95, cy + 45, 16)) * 0.5)
    return c


def maker(x, y):
    # A ring with a tail and three bars inside: the maker's "Q".
    c = (0.0, 0.0, 0.0)
    cx, cy = 256.0, 240.0
    t = max(0.0, min(1.0, (y - 60) / 380.0))
    light = (255 - 80 * t, 217 - 60 * t, 106 + 120 * t)
    c = over(c, light, cover(ring(x, y, cx, cy, 160, 22)))
    c = over(c, light, cover(segment(x, y, cx + 95, cy + 95, cx + 200, cy + 200, 22)))
    for k, h in enumerate((70, 120, 90)):
        bx = cx - 60 + k * 60
        c = over(c, (200, 190, 255), cover(box(x, y, bx, cy, 16, h / 2, 14)))
    return c


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources")
    write_png(os.path.join(out, "logo_mark.png"), 520, 520, render(520, 520, mascot))
    write_png(os.path.join(out, "logo_qmm.png"), 512, 512, render(512, 512, maker))


if __name__ == "__main__":
    main()
