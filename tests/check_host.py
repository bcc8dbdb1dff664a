#!/usr/bin/env python3
"""Runs the host program under Wine on the bundled sample and on files the
plug-in must refuse, and checks what it prints and the BMP it writes.

usage: check_host.py WINE_RUN PLUGINHOST.exe NELVO.SPI MAKE_QG3.exe SAMPLE
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from checklist import check, finish


def expected_rows(qg3):
    """The bitmap rows a viewer must get: bottom-up RGB555, padded to 4 bytes."""
    width, height = struct.unpack_from("<II", qg3, 8)
    stride = (2 * width + 3) & ~3
    rows = []
    for k in range(height):
        start = 16 + (height - 1 - k) * 2 * width
        pixels = struct.unpack_from("<%dH" % width, qg3, start)
        row = struct.pack("<%dH" % width, *(((p >> 1) & 0x7FE0) | (p & 0x1F) for p in pixels))
        rows.append(row + b"\0" * (stride - 2 * width))
    return width, height, stride, rows


def check_bmp(bmp, qg3):
    width, height, stride, rows = expected_rows(qg3)
    check(bmp[:2] == b"BM", "the BMP starts with its signature")
    size, offset = struct.unpack_from("<I4xI", bmp, 2)
    check(size == len(bmp) and offset == 54, "file header: size %d, rows at %d" % (size, offset))
    header = struct.unpack_from("<IiiHHIIiiII", bmp, 14)
    check(header == (40, width, height, 1, 16, 0, 0, 0, 0, 0, 0), "bitmap header %s" % (header,))
    got = [bmp[54 + k * stride: 54 + k * stride + 2 * width] for k in range(height)]
    check(got == [r[:2 * width] for r in rows], "every row bottom-up, each pixel RGB555")
    check(len(bmp) == 54 + stride * height, "padded rows, nothing after them")


def main():
    wine, host, plugin, make_qg3, sample = sys.argv[1:6]
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(host))) as work:
        for f in (host, plugin, make_qg3):
            shutil.copy(f, work)

        def run(*args):
            r = subprocess.run([wine, "pluginhost.exe", "NELVO.SPI"] + list(args), cwd=work,
                               capture_output=True, text=True)
            return r.returncode, r.stdout.replace("\r", "")

        # The bundled sample is the generator's picture, byte for byte.
        subprocess.run([wine, "make_qg3.exe", "made.qg3", "257", "171"], cwd=work, check=True)
        with open(sample, "rb") as f:
            qg3 = f.read()
        with open(os.path.join(work, "made.qg3"), "rb") as f:
            check(f.read() == qg3, "the bundled sample is what the generator makes")

        shutil.copy(sample, os.path.join(work, "sample.qg3"))
        code, out = run("sample.qg3", "sample.bmp", "sample.png")
        check(code == 0, "the sample decodes (exit %d)" % code)
        for line in ("interface       00IN", "pattern         *.qg3 (ZANT QG3 Graphics)",
                     "IsSupported     1 from its first bytes, 1 by its name",
                     "GetPictureInfo  0 (ok): 257 x 171, 16 bits", "GetPicture      0 (ok)"):
            check(line in out, "prints %r" % line)
        with open(os.path.join(work, "sample.bmp"), "rb") as f:
            check_bmp(f.read(), qg3)
        with open(os.path.join(work, "sample.png"), "rb") as f:
            png = f.read()
        check(png[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", png[16:24]) == (257, 171),
              "the PNG is a 257 x 171 picture")

        # Files the plug-in refuses, each reported in words.
        width_fits_but_too_large = qg3[:8] + struct.pack("<II", 0x7FFFFFFE, 1)
        cases = [("not.qg3", b"not a picture at all", 1, "not a QG3 picture"),
                 ("short.qg3", qg3[:-1], 1, "GetPicture      6 (file cannot be read)"),
                 ("huge.qg3", width_fits_but_too_large, 1, "GetPicture      4 (out of memory)")]
        for name, content, want, words in cases:
            with open(os.path.join(work, name), "wb") as f:
                f.write(content)
            code, out = run(name, name + ".bmp")
            check(code == want and words in out, "%s: exit %d, %r" % (name, code, words))
            check(not os.path.exists(os.path.join(work, name + ".bmp")), "%s: no BMP written" % name)
    finish()


if __name__ == "__main__":
    main()
