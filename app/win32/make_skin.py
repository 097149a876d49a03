#!/usr/bin/env python3
"""Draws the Win32 window's images into OUT_DIR: the icon (16, 32, 48 and
64 px, 32-bit) and the three state images of the close button, the minimize
button and the skinned push buttons, as 32-bit bitmaps with premultiplied
alpha for AlphaBlend. Standard library only, so the build needs nothing but
Python; the look follows the Qt window's skin.

    make_skin.py OUT_DIR
"""
import math
import os
import struct
import sys

SAMPLES = 4  # per axis, for anti-aliased edges


class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]  # straight RGBA 0..1

    def paint(self, inside, colour):
        """Blends `colour` (callable x, y -> (r, g, b, a) or a tuple) over every
        pixel by the share of its sub-samples for which inside(x, y) holds."""
        step = 1.0 / SAMPLES
        for py in range(self.height):
            for px in range(self.width):
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        if inside(px + (sx + 0.5) * step, py + (sy + 0.5) * step):
                            hits += 1
                if not hits:
                    continue
                r, g, b, a = colour(px + 0.5, py + 0.5) if callable(colour) else colour
                self.blend(px, py, (r, g, b, a * hits / SAMPLES ** 2))

    def blend(self, x, y, src):
        dst = self.pixels[y * self.width + x]
        sa = src[3]
        da = dst[3] * (1 - sa)
        out_a = sa + da
        if out_a <= 0:
            return
        for i in range(3):
            dst[i] = (src[i] * sa + dst[i] * da) / out_a
        dst[3] = out_a

    def rows_bgra(self, premultiplied):
        """Bottom-up rows of B, G, R, A bytes, as bitmaps store them."""
        out = bytearray()
        for y in reversed(range(self.height)):
            for x in range(self.width):
                r, g, b, a = self.pixels[y * self.width + x]
                k = a if premultiplied else 1.0
                out += bytes(round(max(0.0, min(1.0, c * k)) * 255) for c in (b, g, r))
                out.append(round(a * 255))
        return bytes(out)


def rgb(hex_colour, alpha=1.0):
    return (((hex_colour >> 16) & 255) / 255, ((hex_colour >> 8) & 255) / 255,
            (hex_colour & 255) / 255, alpha)


def vertical_gradient(top, bottom, y0, y1):
    def colour(_x, y):
        t = min(1.0, max(0.0, (y - y0) / max(1e-6, y1 - y0)))
        return tuple(a + (b - a) * t for a, b in zip(top, bottom))
    return colour


def diagonal_gradient(start, end, size):
    def colour(x, y):
        t = min(1.0, max(0.0, (x + y) / (2 * size)))
        return tuple(a + (b - a) * t for a, b in zip(start, end))
    return colour


def rounded_rect(x0, y0, x1, y1, radius):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
    return inside


def outline(outer, inner):
    return lambda x, y: outer(x, y) and not inner(x, y)


def segment(ax, ay, bx, by, width):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= (width / 2) ** 2
    return inside


def circle(cx, cy, radius):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def title_button(width, height, top, bottom, glyph):
    """A title-line button: square top edge, rounded bottom corners."""
    c = Canvas(width, height)
    body = rounded_rect(0, -5, width, height, 4)
    c.paint(body, vertical_gradient(rgb(top), rgb(bottom), 0, height))
    c.paint(outline(body, rounded_rect(1, -4, width - 1, height - 1, 3)), (1, 1, 1, 0.43))
    cx, cy = width / 2, height / 2
    if glyph == "cross":
        for dx in (-4, 4):
            c.paint(segment(cx - 4, cy - dx, cx + 4, cy + dx, 1.8), (1, 1, 1, 1))
    else:
        c.paint(segment(cx - 4.5, cy + 3, cx + 4.5, cy + 3, 2), (1, 1, 1, 1))
    return c


def push_button(top, bottom, border):
    width, height = 98, 25
    c = Canvas(width, height)
    body = rounded_rect(0, 0, width, height - 1, 3)
    c.paint(body, vertical_gradient(rgb(top), rgb(bottom), 0, height))
    c.paint(outline(body, rounded_rect(1, 1, width - 1, height - 2, 2)), rgb(border))
    c.paint(lambda x, y: 4 <= x <= width - 4 and 1 <= y <= 2, (1, 1, 1, 0.55))
    return c


def icon_image(size):
    s = float(size)
    c = Canvas(size, size)
    c.paint(rounded_rect(0, 0, s, s, s * 0.2), diagonal_gradient(rgb(0x2f8fe0), rgb(0x174a8f), s))
    # A small picture: sky frame, sun and two hills, and the conversion arrow.
    fx0, fy0, fx1, fy1 = s * 0.16, s * 0.22, s * 0.84, s * 0.74
    c.paint(rounded_rect(fx0, fy0, fx1, fy1, s * 0.05), rgb(0xf4f8ff))
    c.paint(circle(s * 0.66, s * 0.36, s * 0.07), rgb(0xffb81c))
    c.paint(polygon([(fx0, fy1), (s * 0.36, s * 0.42), (s * 0.52, s * 0.60), (s * 0.64, s * 0.50),
                     (fx1, fy1)]), rgb(0x3ca55c))
    pen = max(1.0, s / 16)
    y = s * 0.86
    for ax, ay, bx, by in ((0.24, y, 0.76, y), (0.76, y, 0.66, y - s * 0.07),
                           (0.76, y, 0.66, y + s * 0.07)):
        c.paint(segment(ax * s, ay, bx * s, by, pen), (1, 1, 1, 1))
    return c


def write_bitmap(path, canvas):
    pixels = canvas.rows_bgra(premultiplied=True)
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 32, 0, len(pixels),
                       2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def write_icon(path, canvases):
    images = []
    for c in canvases:
        xor = c.rows_bgra(premultiplied=False)
        mask_row = ((c.width + 31) // 32) * 4
        mask = bytes(mask_row * c.height)  # all zero: the alpha channel decides
        info = struct.pack("<IiiHHIIiiII", 40, c.width, c.height * 2, 1, 32, 0,
                           len(xor) + len(mask), 0, 0, 0, 0)
        images.append(info + xor + mask)
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for c, data in zip(canvases, images):
        out += struct.pack("<BBBBHHII", c.width % 256, c.height % 256, 0, 0, 1, 32, len(data),
                           offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


STATES = ("normal", "hover", "pressed")


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    close = [(0xd05a4e, 0xa8322a), (0xf07062, 0xcc4438), (0x8c241e, 0xa8322a)]
    minimize = [(0x4c86cc, 0x2a5ea6), (0x6ca4e6, 0x3c78c4), (0x1e4886, 0x2a5ea6)]
    push = [(0xfbfdff, 0xc9dcf3, 0x6f95c8), (0xffffff, 0xdceafb, 0x3d7cd0),
            (0xb4ccec, 0xe4eefa, 0x2c5fa8)]
    for state, (top, bottom) in zip(STATES, close):
        write_bitmap(os.path.join(out_dir, f"close_{state}.bmp"), title_button(44, 18, top, bottom, "cross"))
    for state, (top, bottom) in zip(STATES, minimize):
        write_bitmap(os.path.join(out_dir, f"minimize_{state}.bmp"), title_button(27, 18, top, bottom, "bar"))
    for state, colours in zip(STATES, push):
        write_bitmap(os.path.join(out_dir, f"push_{state}.bmp"), push_button(*colours))
    write_icon(os.path.join(out_dir, "pixmill.ico"), [icon_image(s) for s in (16, 32, 48, 64)])


if __name__ == "__main__":
    main()
