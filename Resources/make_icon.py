#!/usr/bin/env python3
"""Draws the launcher's application icon, Resources/icon/varnholt-launcher.png (256x256 RGBA):
a stone medallion with a violet glow, a gold rim and a gold "V", in the colours of the skin.

Needs only Python's standard library (the PNG is written with zlib). Every pixel is the mean
of 4x4 samples, so edges are smooth. The output is the same on every run. Run once; the PNG
is committed.
"""
import math
import pathlib
import struct
import zlib

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "icon" / "varnholt-launcher.png"
SIZE = 256
SS = 4  # samples per pixel along each axis

GOLD_LIGHT = (236, 205, 130)
GOLD = (196, 154, 74)
GOLD_DARK = (112, 80, 34)
STONE = (30, 27, 36)
VIOLET = (122, 70, 170)

CENTRE = SIZE / 2
OUTER = 124.0  # outer edge of the rim
INNER = 108.0  # inner edge of the rim
V_SHAPE = [(60, 66), (100, 66), (128, 150), (156, 66), (196, 66), (140, 204), (116, 204)]
SHADOW_OFFSET = (3, 5)


def lerp(a, b, t):
    t = min(1.0, max(0.0, t))
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def inside(polygon, x, y):
    """Even-odd rule."""
    result = False
    n = len(polygon)
    for i in range(n):
        x1, y1 = polygon[i]
        x2, y2 = polygon[(i + 1) % n]
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            result = not result
    return result


def grain(x, y):
    """A fixed pseudo-random value in [-1, 1] per pixel: the stone's grain."""
    h = (int(x) * 73856093) ^ (int(y) * 19349663)
    h = (h ^ (h >> 13)) * 1274126177 & 0xFFFFFFFF
    return ((h & 0xFFFF) / 0x7FFF) - 1.0


def sample(x, y):
    """The colour (r, g, b) and coverage at one sample point, or None outside the medallion."""
    r = math.hypot(x - CENTRE, y - CENTRE)
    if r > OUTER:
        return None
    if r > INNER:
        # The rim: gold, light at the top and dark at the bottom, with a rounded bevel.
        across = (r - INNER) / (OUTER - INNER)
        bevel = math.sin(across * math.pi)
        colour = lerp(GOLD_DARK, lerp(GOLD, GOLD_LIGHT, 1 - y / SIZE), 0.35 + 0.65 * bevel)
        return colour
    # The stone with a violet glow in the middle and a dark ring inside the rim.
    glow = max(0.0, 1 - r / 96) ** 1.6
    colour = lerp(STONE, VIOLET, 0.75 * glow)
    colour = tuple(c + 6 * grain(x, y) for c in colour)
    if r > INNER - 5:
        colour = lerp(colour, (10, 8, 12), (r - (INNER - 5)) / 5)
    if inside(V_SHAPE, x, y):
        return lerp(GOLD_LIGHT, GOLD, (y - 66) / 138)
    if inside(V_SHAPE, x - SHADOW_OFFSET[0], y - SHADOW_OFFSET[1]):
        return lerp(colour, (0, 0, 0), 0.6)
    return colour


def render():
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter type 0 for every scan line
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(SS):
                for sx in range(SS):
                    c = sample(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    if c is not None:
                        covered += 1
                        for i in range(3):
                            acc[i] += c[i]
            if covered:
                rgb = [min(250, max(0, round(a / covered))) for a in acc]  # never pure white
                alpha = round(255 * covered / (SS * SS))
                row += bytes(rgb + [alpha])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(width, height, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rgba, 9)) + chunk(b"IEND", b""))


def main():
    OUT.parent.mkdir(exist_ok=True)
    OUT.write_bytes(png(SIZE, SIZE, render()))


if __name__ == "__main__":
    main()
