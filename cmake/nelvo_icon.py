#!/usr/bin/env python3
"""Writes NELVO's icon: a Windows .ico of the colour ramps the sample picture
shows (red growing left to right, green top to bottom, blue along the
diagonal) on a square with rounded corners.

usage: nelvo_icon.py OUT.ico

The same bytes every time: it is drawn here, from numbers alone. The three
small sizes are 32-bit bitmaps, which every Windows reads; the 256-pixel one
is a PNG, as Vista and later keep that size.
"""
import struct
import sys
import zlib

SMALL = (16, 32, 48)
LARGE = 256


def pixel(x, y, size):
    """The colour at (x, y) as (b, g, r, a), corners cut round."""
    radius = size / 6
    far = size - 1
    cx = min(max(x, radius), far - radius)
    cy = min(max(y, radius), far - radius)
    if (x - cx) ** 2 + (y - cy) ** 2 > radius ** 2:
        return (0, 0, 0, 0)
    edge = max(1, size // 16)
    if min(x, y, far - x, far - y) < edge:
        return (40, 40, 40, 255)
    r = 255 * x // far
    g = 255 * y // far
    b = 255 * (x + y) // (2 * far)
    return (b, g, r, 255)


def dib(size):
    """A 32-bit bitmap as an icon holds it: a header of twice the height,
    bottom row first, then the (empty) AND mask the alpha makes unneeded."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            rows += bytes(pixel(x, y, size))
    mask_row = ((size + 31) // 32) * 4
    return header + bytes(rows) + bytes(mask_row * size)


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    # Each row filtered by its left neighbour (filter 1): the ramps become
    # runs of equal steps, which deflate packs small.
    raw = bytearray()
    for y in range(size):
        raw.append(1)
        left = (0, 0, 0, 0)
        for x in range(size):
            b, g, r, a = pixel(x, y, size)
            here = (r, g, b, a)
            raw += bytes((v - u) & 255 for v, u in zip(here, left))
            left = here
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main(out):
    images = [(size, dib(size)) for size in SMALL] + [(LARGE, png(LARGE))]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in images:
        # 256 is written as 0 in the directory's one-byte fields.
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    data += b"".join(image for _, image in images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
