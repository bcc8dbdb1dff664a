#!/usr/bin/env python3
"""Runs the host program under Wine on the bundled sample and on files the
plug-in must refuse, and checks what it prints and the BMP it writes.

usage: check_host.py WINE_RUN... PLUGINHOST.exe NELVO.SPI MAKE_QG3.exe EXPECTED_BMP.exe SAMPLE
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kit"))
from checklist import check, finish  # noqa: E402


def main():
    # Wine is a command of one or more words: the arguments before the last five.
    *wine, host, plugin, make_qg3, expected_bmp, sample = sys.argv[1:]
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(host))) as work:
        for f in (host, plugin, make_qg3, expected_bmp):
            shutil.copy(f, work)

        # The host runs with Wine's heap checks on, which hand out every fresh
        # block filled with 0x55, as a heap that held other data would: a byte
        # of the bitmap the plug-in leaves unwritten then shows in the BMP,
        # where fresh zero pages would hide it.
        host_env = dict(os.environ, WINEDEBUG="-all,warn+heap")

        def run(*args):
            r = subprocess.run(wine + ["pluginhost.exe", "NELVO.SPI"] + list(args), cwd=work,
                               capture_output=True, text=True, env=host_env)
            return r.returncode, r.stdout.replace("\r", "")

        # The bundled sample is the generator's picture, byte for byte.
        subprocess.run(wine + ["make_qg3.exe", "made.qg3", "257", "171"], cwd=work, check=True)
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
        # The BMP holds the module's bitmap whole, with zeros in the row padding.
        subprocess.run(wine + ["expected_bmp.exe", "sample.qg3", "expected.bmp"], cwd=work, check=True)
        with open(os.path.join(work, "sample.bmp"), "rb") as f, \
                open(os.path.join(work, "expected.bmp"), "rb") as g:
            check(f.read() == g.read(), "the BMP is the module's bitmap, bottom-up RGB555 rows")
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
