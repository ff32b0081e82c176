#!/usr/bin/env python3
"""Draws the two tray pictures and writes them as ICO files holding six PNG images.

    tools/tray_icons/make_tray_icons.py src/shell/icons

The mark is a "K" cut from a rounded square; the alternate picture swaps its colours. Output is
deterministic, so the committed files can be checked by running this again.
"""
import struct
import sys
import zlib
from pathlib import Path

SIZES = [32, 16, 24, 48, 64, 256]  # the order the ICO lists them in
SAMPLES = 4  # per axis, for anti-aliasing

ORANGE = (242, 107, 29)
INK = (31, 35, 40)
WHITE = (255, 255, 255)


def in_rounded_square(x, y):
    r = 0.22
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and 0 <= x <= 1 and 0 <= y <= 1


def near_segment(x, y, ax, ay, bx, by, w):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= w * w


def in_mark(x, y):
    w = 0.075
    return (
        near_segment(x, y, 0.33, 0.24, 0.33, 0.76, w)
        or near_segment(x, y, 0.36, 0.53, 0.68, 0.24, w)
        or near_segment(x, y, 0.45, 0.45, 0.70, 0.76, w)
    )


def render(size, background, mark):
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            shape = ink = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if in_rounded_square(x, y):
                        shape += 1
                        if in_mark(x, y):
                            ink += 1
            n = SAMPLES * SAMPLES
            if shape == 0:
                row += bytes(4)
                continue
            f = ink / shape
            rgb = [round(b * (1 - f) + m * f) for b, m in zip(background, mark)]
            row += bytes(rgb + [round(255 * shape / n)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return out


def main():
    folder = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    for name, background, mark in [
        ("tray-main.ico", ORANGE, WHITE),
        ("tray-alternate.ico", INK, ORANGE),
    ]:
        images = [(s, render(s, background, mark)) for s in SIZES]
        (folder / name).write_bytes(ico(images))


if __name__ == "__main__":
    main()
