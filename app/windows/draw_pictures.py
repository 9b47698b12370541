#!/usr/bin/env python3
# SPDX-License-Identifier: MIT OR Apache-2.0
"""Draws the Windows Tarnwick's status bitmaps and icon into a folder.

The shapes, colours and strokes are those the Linux window paints
(app/status_pictures.cpp), so both windows show the same pictures: a disc of
30 pixels in a 32 x 32 square with a white stroke of 3.5 pixels, round caps
and joins; the icon is the probe with its status light and cable, at 16, 32
and 48 pixels. Edges are anti-aliased by sampling each pixel 8 x 8 times.

Both hold 32 bits per pixel with straight alpha: the static control of
common controls 6 takes a premultiplied copy of such a bitmap and blends it
onto the window; the icon also carries its mask.
"""

import math
import struct
import sys
from pathlib import Path

SAMPLES = 8
WHITE = (255, 255, 255)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


class Shape:
    """An inside test and the box outside which it never holds."""

    def __init__(self, inside, left, top, right, bottom):
        self.inside = inside
        self.box = (left, top, right, bottom)


def stroke(points, width):
    """A polyline drawn with round caps and joins."""
    half = width / 2
    segments = list(zip(points, points[1:]))
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return Shape(
        lambda x, y: any(
            segment_distance(x, y, a[0], a[1], b[0], b[1]) <= half for a, b in segments
        ),
        min(xs) - half,
        min(ys) - half,
        max(xs) + half,
        max(ys) + half,
    )


def ellipse(left, top, width, height):
    cx, cy, rx, ry = left + width / 2, top + height / 2, width / 2, height / 2
    return Shape(
        lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1,
        left,
        top,
        left + width,
        top + height,
    )


def rounded_rect_distance(left, top, width, height, radius):
    cx, cy = left + width / 2, top + height / 2
    hx, hy = width / 2 - radius, height / 2 - radius

    def distance(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0), max(qy, 0))
        return outside + min(max(qx, qy), 0) - radius

    return distance


def cubic(p0, p1, p2, p3, steps=32):
    points = []
    for i in range(steps + 1):
        t = i / steps
        u = 1 - t
        points.append(
            tuple(
                u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d
                for a, b, c, d in zip(p0, p1, p2, p3)
            )
        )
    return points


def render(size, layers, scale=1.0):
    """Paints (shape, colour) layers in order, source over; returns
    rows of straight-alpha (r, g, b, a) floats in 0..1, top row first."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            r = g = b = a = 0.0
            for shape, colour in layers:
                left, top, right, bottom = shape.box
                if (x + 1) / scale < left or x / scale > right:
                    continue
                if (y + 1) / scale < top or y / scale > bottom:
                    continue
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        px = (x + (sx + 0.5) / SAMPLES) / scale
                        py = (y + (sy + 0.5) / SAMPLES) / scale
                        hits += shape.inside(px, py)
                cover = hits / (SAMPLES * SAMPLES)
                if cover == 0:
                    continue
                # Premultiplied source over.
                r = colour[0] / 255 * cover + r * (1 - cover)
                g = colour[1] / 255 * cover + g * (1 - cover)
                b = colour[2] / 255 * cover + b * (1 - cover)
                a = cover + a * (1 - cover)
            row.append((r / a, g / a, b / a, a) if a > 0 else (0.0, 0.0, 0.0, 0.0))
        rows.append(row)
    return rows


def status_layers(which):
    disc = {"success": (34, 160, 60), "idle": (30, 110, 210), "failure": (205, 40, 40)}[which]
    marks = {
        "success": [[(9, 16.5), (14, 21.5), (23, 11)]],
        "idle": [[(9, 16), (23, 16)]],
        "failure": [[(10.5, 10.5), (21.5, 21.5)], [(21.5, 10.5), (10.5, 21.5)]],
    }[which]
    return [(ellipse(1, 1, 30, 30), disc)] + [(stroke(m, 3.5), WHITE) for m in marks]


def icon_layers():
    body = rounded_rect_distance(3, 8, 18, 16, 3)
    return [
        (Shape(lambda x, y: body(x, y) <= 0, 3, 8, 21, 24), (40, 90, 160)),
        (Shape(lambda x, y: abs(body(x, y)) <= 0.75, 2.25, 7.25, 21.75, 24.75), (20, 40, 70)),
        (ellipse(6, 11, 4, 4), (36, 193, 80)),
        (stroke(cubic((21, 16), (27, 16), (24, 26), (30, 26)), 2.5), (60, 60, 60)),
    ]


def byte(value):
    return max(0, min(255, round(value * 255)))


def dib(rows, mask):
    """A BITMAPINFOHEADER and its bottom-up 32-bit pixels; for an icon the
    header counts the AND mask in the height and the mask follows."""
    size = len(rows)
    header = struct.pack(
        "<IiiHHIIiiII", 40, size, size * 2 if mask else size, 1, 32, 0, size * size * 4, 0, 0, 0, 0
    )
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((byte(b), byte(g), byte(r), byte(a)))
    if mask:
        stride = (size + 31) // 32 * 4
        for row in reversed(rows):
            bits = bytearray(stride)
            for x, (_, _, _, a) in enumerate(row):
                if byte(a) == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            pixels += bits
    return header + pixels


def write_bitmap(path, rows):
    body = dib(rows, mask=False)
    path.write_bytes(struct.pack("<2sIHHI", b"BM", 14 + len(body), 0, 0, 14 + 40) + body)


def write_icon(path, images):
    entries, data = bytearray(), bytearray()
    offset = 6 + 16 * len(images)
    for rows in images:
        size = len(rows)
        body = dib(rows, mask=True)
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(body), offset)
        data += body
        offset += len(body)
    path.write_bytes(struct.pack("<HHH", 0, 1, len(images)) + entries + data)


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for which in ("success", "idle", "failure"):
        write_bitmap(folder / f"status_{which}.bmp", render(32, status_layers(which)))
    write_icon(
        folder / "tarnwick.ico",
        [render(size, icon_layers(), scale=size / 32) for size in (16, 32, 48)],
    )


if __name__ == "__main__":
    main()
