#!/usr/bin/python3
"""Draws the product emblem: the 32x32 raw RGBA window icon, the two 44x44 tray PNGs and the
application icons the packages install (32x32, 128x128 and 128x128@2x, i.e. 256x256).

The emblem is a thick ring broken by two notches at about ten and two o'clock; from the notches two
strokes run down to the bottom centre (a V inside the lower half of the ring), and a 2-pixel slit
splits the V and the bottom of the ring along the vertical centre line. Black, shape only in alpha.
Run from anywhere: writes next to this file. Uses only the standard library.
"""
import math
import os
import struct
import zlib

SS = 8  # supersampling per axis


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def emblem(size, badge=False):
    s = size / 44.0
    cx, cy = 22.0 * s, 22.0 * s
    rx, ry = 19.0 * s, 18.0 * s       # outer radii: ring about 38 wide and 36 high
    thick = 4.6 * s
    stroke = 2.4 * s                  # half width of the V strokes
    notch = 0.9 * s                   # half width of the notches
    slit = 1.0 * s                    # half width of the slit (2 px on 44)
    mid_rx, mid_ry = rx - thick / 2, ry - thick / 2
    ends = []
    for deg in (150.0, 30.0):         # ten and two o'clock
        a = math.radians(deg)
        ends.append((cx + mid_rx * math.cos(a), cy - mid_ry * math.sin(a)))
    bottom = (cx, cy + mid_ry)
    notch_lines = []
    for deg in (163.0, 17.0):         # just above where each stroke leaves the ring
        a = math.radians(deg)
        notch_lines.append(((cx + (rx + 1) * math.cos(a), cy - (ry + 1) * math.sin(a)),
                            (cx + (rx - thick - 1) * math.cos(a), cy - (ry - thick - 1) * math.sin(a))))
    alpha = []
    for y in range(size):
        for x in range(size):
            hits = 0
            for sy in range(SS):
                for sx in range(SS):
                    px = x + (sx + 0.5) / SS
                    py = y + (sy + 0.5) / SS
                    nx, ny = (px - cx) / rx, (py - cy) / ry
                    outer = nx * nx + ny * ny <= 1.0
                    ix, iy = (px - cx) / (rx - thick), (py - cy) / (ry - thick)
                    inside = ix * ix + iy * iy < 1.0
                    on = outer and not inside
                    if any(seg_dist(px, py, *a, *b) < notch for a, b in notch_lines):
                        on = False
                    if any(seg_dist(px, py, *e, *bottom) < stroke for e in ends) and py >= ends[0][1] - stroke:
                        on = True
                    if abs(px - cx) < slit and py > cy + 3.0 * s and py < cy + ry + 1:
                        on = False
                    if badge and math.hypot(px - 36.5 * s, py - 37.0 * s) < 6.6 * s:
                        on = True
                    hits += on
            alpha.append(round(255 * hits / (SS * SS)))
    return alpha


def png(size, alpha):
    raw = b"".join(b"\x00" + b"".join(bytes((0, 0, 0, a)) for a in alpha[y * size:(y + 1) * size])
                   for y in range(size))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "window-icon-32x32.rgba"), "wb") as f:
    f.write(b"".join(bytes((0, 0, 0, a)) for a in emblem(32)))
with open(os.path.join(here, "tray-44x44.png"), "wb") as f:
    f.write(png(44, emblem(44)))
with open(os.path.join(here, "tray-badge-44x44.png"), "wb") as f:
    f.write(png(44, emblem(44, badge=True)))
# The application icons of the packages (hicolor theme: 32x32, 128x128 and 128x128@2).
for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
    with open(os.path.join(here, name), "wb") as f:
        f.write(png(size, emblem(size)))
