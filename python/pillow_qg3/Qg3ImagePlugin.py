"""QG3 pictures for Pillow, read and written.

A QG3 file is a 16-byte header ("QG", version 1, 16 bits a pixel, reserved,
width, height; little-endian, neither size 0) and then uncompressed RGB565
rows, top row first. Pictures open in mode RGB with each channel widened by
repeating its top bits below it (31 and 63 become 255), the same values as
the qg3 converter's PNG and the gdk-pixbuf loader give. Saving rounds each
channel to the nearest RGB565 level, as `qg3 encode` does (from all 16 bits
of 16-bit grey, and from the inks of CMYK), so a picture opened and saved
again gives back the same file.
"""

import functools
import struct
import sys
from array import array

from PIL import Image, ImageChops, ImageFile

FORMAT = "QG3"
MIME_TYPE = "image/x-qg3"

_HEADER = struct.Struct("<2sHHHII")  # magic, version, bits, reserved, width, height
_SIGNATURE = b"QG\x01\x00\x10\x00"

# What Pillow's raw decoder calls little-endian RGB565 with red on top.
_RAW_MODE = "BGR;16"

# Modes whose conversion to RGB loses nothing but transparency, which a QG3
# picture has no room for (qg3 encode drops it too).
_SAVE_MODES = {"1", "L", "LA", "P", "PA", "RGB", "RGBA", "RGBX"}
# 16-bit grey, rounded from all 16 bits as qg3 rounds a 16-bit grey PNG. "I"
# holds any 32-bit number: it is taken as Pillow writes it into a PNG, as a
# level of 0 to 65535, clamped.
_GREY16_MODES = {"I", "I;16", "I;16L", "I;16B"}


def _header_problem(header):
    """Why these bytes do not start a QG3 picture, or None when they do.
    The reasons read as the qg3 converter words them."""
    if len(header) < _HEADER.size:
        return "shorter than the 16-byte header"
    magic, version, bits, _, width, height = _HEADER.unpack(header[: _HEADER.size])
    if magic != b"QG":
        return 'it does not start with "QG"'
    if version != 1:
        return "its version is not 1"
    if bits != 16:
        return "its pixels are not 16 bits"
    if width == 0:
        return "its width is 0"
    if height == 0:
        return "its height is 0"
    return None


def _widen(level, bits):
    """An n-bit channel level as 8 bits, its top bits repeated below it."""
    return (level << (8 - bits)) | (level >> (2 * bits - 8))


def _nearest(value, top, scale=255):
    """The level of 0..top nearest to a value of 0..scale; both are odd, so
    there is never a tie."""
    return (2 * value * top + scale) // (2 * scale)


def _widening_table():
    """A point() table taking what Pillow's own RGB565 decoder gives to the
    widened values. That decoder scales by multiplying and truncating (level
    4 of 31 becomes 32, where repeating the bits gives 33), so its output is
    mapped afterwards. The table is made from what the decoder actually
    gives for every level, whatever Pillow's version does."""
    probe = bytearray()
    for level in range(64):
        red_blue = min(level, 31)
        probe += struct.pack("<H", (red_blue << 11) | (level << 5) | red_blue)
    decoded = Image.frombytes("RGB", (64, 1), bytes(probe), "raw", _RAW_MODE)
    table = list(range(256)) * 3
    for band, bits in ((0, 5), (1, 6), (2, 5)):
        levels_by_value = {}
        for level in range(1 << bits):
            value = decoded.getpixel((level, 0))[band]
            if levels_by_value.setdefault(value, level) != level:
                raise ImportError(
                    "this Pillow's RGB565 decoder gives two levels the same value, "
                    "so QG3 pictures cannot be read exactly"
                )
            table[256 * band + value] = _widen(level, bits)
    return table


_WIDENING = _widening_table()

# A pixel's two bytes from its three 8-bit channels: the high byte holds red
# and the top three bits of green, the low byte the rest of green and blue.
_RED_HIGH = [_nearest(v, 31) << 3 for v in range(256)]
_GREEN_HIGH = [_nearest(v, 63) >> 3 for v in range(256)]
_GREEN_LOW = [(_nearest(v, 63) & 7) << 5 for v in range(256)]
_BLUE_LOW = [_nearest(v, 31) for v in range(256)]


@functools.lru_cache(maxsize=None)
def _grey16_bytes():
    """For every 16-bit grey level, the two bytes of its RGB565 pixel: the
    high byte, then the low byte, each a 65536-byte table."""
    high, low = bytearray(65536), bytearray(65536)
    for v in range(65536):
        five, six = _nearest(v, 31, 65535), _nearest(v, 63, 65535)
        high[v] = (five << 3) | (six >> 3)
        low[v] = ((six & 7) << 5) | five
    return bytes(high), bytes(low)


@functools.lru_cache(maxsize=None)
def _ink_bytes():
    """For an ink level x and a black level k, as Pillow reads a CMYK JPEG
    (0 for no ink), at 256 * x + k: the share of a pixel's bytes that the
    channel of that ink gives, from the nearest level of what the two let
    through, (255 - x)(255 - k) of 255 * 255. qg3 rounds a CMYK JPEG from
    that product too, never from an 8-bit value. Four 65536-byte tables:
    red's part of the high byte, green's of the high and the low byte, and
    blue's of the low byte."""
    red_high, green_high, green_low, blue_low = (bytearray(65536) for _ in range(4))
    for x in range(256):
        for k in range(256):
            light = (255 - x) * (255 - k)
            five, six = _nearest(light, 31, 255 * 255), _nearest(light, 63, 255 * 255)
            i = 256 * x + k
            red_high[i], blue_low[i] = five << 3, five
            green_high[i], green_low[i] = six >> 3, (six & 7) << 5
    return bytes(red_high), bytes(green_high), bytes(green_low), bytes(blue_low)


def _mapped(table, values, size):
    """An L image of table[v] for each 16-bit value."""
    return Image.frombytes("L", size, bytes(map(table.__getitem__, values)))


def _words(im):
    """An image's bytes as 16-bit words, in the order I;16B keeps them, or
    little-endian as every other mode (an LA image gives 256 * A + L)."""
    values = array("H", im.tobytes())
    if (im.mode == "I;16B") != (sys.byteorder == "big"):
        values.byteswap()
    return values


def _pixel_bytes(im):
    """The high and low bytes of each pixel's RGB565 value, as two L images."""
    if im.mode in _GREY16_MODES:
        # Converting I to I;16 clamps, as Pillow's PNG writer does; the
        # 16-bit modes are read as they are (this Pillow's conversion
        # between them keeps 8 bits).
        grey = _words(im.convert("I;16") if im.mode == "I" else im)
        high, low = _grey16_bytes()
        return _mapped(high, grey, im.size), _mapped(low, grey, im.size)
    if im.mode == "CMYK":
        cyan, magenta, yellow, black = im.split()
        red, green, blue = (_words(Image.merge("LA", (black, ink)))
                            for ink in (cyan, magenta, yellow))
        red_high, green_high, green_low, blue_low = _ink_bytes()
        high = ImageChops.add(_mapped(red_high, red, im.size), _mapped(green_high, green, im.size))
        low = ImageChops.add(_mapped(green_low, green, im.size), _mapped(blue_low, blue, im.size))
        return high, low
    rgb = im if im.mode == "RGB" else im.convert("RGB")
    red, green, blue = rgb.split()
    high = ImageChops.add(red.point(_RED_HIGH), green.point(_GREEN_HIGH))
    low = ImageChops.add(green.point(_GREEN_LOW), blue.point(_BLUE_LOW))
    return high, low


def _accept(prefix):
    return prefix[: len(_SIGNATURE)] == _SIGNATURE


class Qg3ImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "QG3 picture"

    def _open(self):
        header = self.fp.read(_HEADER.size)
        problem = _header_problem(header)
        if problem is not None:
            raise SyntaxError("not a QG3 picture: " + problem)
        width, height = _HEADER.unpack(header)[4:]
        self._set_mode("RGB")
        self._size = (width, height)
        self.tile = [("raw", (0, 0, width, height), _HEADER.size, (_RAW_MODE, 0, 1))]

    def _set_mode(self, mode):
        # Older Pillow keeps the mode in a plain attribute, newer behind a
        # read-only property over _mode.
        self._mode = mode
        if not isinstance(getattr(type(self), "mode", None), property):
            self.mode = mode

    def load_end(self):
        # Rows that never arrived (a cut file read with LOAD_TRUNCATED_IMAGES)
        # are 0 and stay 0.
        self.im = self.im.point(_WIDENING, None)


def _save(im, fp, filename):
    if im.mode not in _SAVE_MODES | _GREY16_MODES | {"CMYK"}:
        raise OSError(f"cannot write mode {im.mode} as QG3")
    width, height = im.size
    if width == 0 or height == 0:
        raise ValueError("a QG3 picture cannot be empty")
    high, low = _pixel_bytes(im)
    fp.write(_HEADER.pack(b"QG", 1, 16, 0, width, height))
    # Low byte first: "LA" lays the two bands out side by side.
    pixels = Image.merge("LA", (low, high))
    ImageFile._save(pixels, fp, [("raw", (0, 0, width, height), 0, ("LA", 0, 1))])


Image.register_open(FORMAT, Qg3ImageFile, _accept)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, ".qg3")
Image.register_mime(FORMAT, MIME_TYPE)
