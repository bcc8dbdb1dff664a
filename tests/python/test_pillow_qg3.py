"""The Pillow plugin with Debian's Pillow: the values it reads and writes
held against qg3's own PNG and QG3 output, the hostile-input table, Pillow's
limits, and an install with pip that reaches no package index.

    test_pillow_qg3.py --qg3 QG3 --dump-table PROGRAM --header-verdicts PROGRAM
                       [unittest arguments]
"""

import argparse
import io
import os
import re
import struct
import subprocess
import sys
import unittest
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SAMPLE = os.path.join(ROOT, "samples", "sample.qg3")
sys.path.insert(0, os.path.join(ROOT, "python"))
sys.path.insert(0, os.path.join(ROOT, "tests", "kit"))

import pillow_qg3  # noqa: E402  (registers the format)
from pillow_qg3 import Qg3ImagePlugin  # noqa: E402
from PIL import Image, ImageFile, UnidentifiedImageError  # noqa: E402
from qg3_fixtures import ScratchCase, hostile_inputs, qg3_file, widened  # noqa: E402

ARGS = None


EVERY_VALUE = qg3_file(256, 256, range(65536))


def saved(im, **options):
    out = io.BytesIO()
    im.save(out, format="QG3", **options)
    return out.getvalue()


class Scratch(ScratchCase):
    def qg3(self, *args):
        subprocess.run([ARGS.qg3, *args], check=True, capture_output=True)


class Registration(unittest.TestCase):
    def test_format_extension_and_mime_type(self):
        self.assertEqual(Image.registered_extensions()[".qg3"], "QG3")
        self.assertEqual(Image.MIME["QG3"], "image/x-qg3")
        with Image.open(SAMPLE) as im:
            self.assertEqual((im.format, im.mode, im.size), ("QG3", "RGB", (257, 171)))
            self.assertEqual(im.get_format_mimetype(), "image/x-qg3")


class Values(Scratch):
    def test_reading_gives_qg3s_png_values(self):
        picture = self.path("every.qg3", EVERY_VALUE)
        self.qg3("decode", "-q", picture, "-o", self.path("every.png"))
        with Image.open(picture) as ours, Image.open(self.path("every.png")) as png:
            self.assertEqual(ours.tobytes(), png.convert("RGB").tobytes())
            self.assertEqual(ours.tobytes(), widened(EVERY_VALUE))

    def test_saving_rounds_as_qg3_encode(self):
        # Every 8-bit value in every channel, and a few hundred combinations.
        im = Image.new("RGB", (256, 256))
        im.putdata([(x, y, (7 * x + 3 * y) & 255) for y in range(256) for x in range(256)])
        im.save(self.path("gradient.png"))
        self.qg3("encode", "-q", self.path("gradient.png"), "-o", self.path("gradient.qg3"))
        with open(self.path("gradient.qg3"), "rb") as f:
            self.assertEqual(saved(im), f.read())

    def test_open_and_save_gives_back_the_same_file(self):
        with open(SAMPLE, "rb") as f:
            sample = f.read()
        for name, data in (("sample", sample), ("every value", EVERY_VALUE)):
            with self.subTest(name), Image.open(io.BytesIO(data)) as im:
                self.assertEqual(saved(im), data)

    def test_saving_by_file_name(self):
        with Image.open(SAMPLE) as im:
            im.save(self.path("copy.qg3"))
        with open(self.path("copy.qg3"), "rb") as copy, open(SAMPLE, "rb") as original:
            self.assertEqual(copy.read(), original.read())

    def test_modes_convert_to_rgb_or_are_refused(self):
        rgba = Image.new("RGBA", (5, 3), (200, 100, 50, 7))
        for mode in ("1", "L", "LA", "P", "PA", "RGBA", "RGBX"):
            with self.subTest(mode):
                im = rgba.convert(mode)
                self.assertEqual(saved(im), saved(im.convert("RGB")))
        for mode in ("F", "I;16N", "HSV", "YCbCr"):
            with self.subTest(mode), self.assertRaises(OSError):
                saved(Image.new(mode, (5, 3)))
        with self.assertRaises(ValueError):
            saved(Image.new("RGB", (0, 3)))

    def test_16_bit_grey_saves_as_qg3_encode_saves_its_png(self):
        # Every 16-bit level, in each mode that holds them; "I" also beyond
        # them, which Pillow's PNG writer clamps. The same input for qg3 is
        # the PNG Pillow writes, of the same levels in I;16 where it cannot
        # write the mode itself.
        levels = list(range(65536))
        little = Image.frombytes("I;16", (256, 256), struct.pack("<65536H", *levels))
        wide = Image.new("I", (256, 257))
        wide.putdata(levels + [-1, -70000, 65536, 1 << 30] + [0] * 252)
        cases = {
            "I;16": (little, little),
            "I;16L": (Image.frombytes("I;16L", (256, 256), little.tobytes()), little),
            "I;16B": (Image.frombytes("I;16B", (256, 256), struct.pack(">65536H", *levels)),
                      little),
            "I": (wide, wide),
        }
        for mode, (im, as_png) in cases.items():
            with self.subTest(mode):
                self.assertEqual(im.mode, mode)
                png = self.path(f"grey-{mode}.png")
                as_png.save(png)
                with Image.open(png) as written:
                    self.assertEqual(written.getextrema(), (0, 65535))  # all 16 bits
                self.qg3("encode", "-q", png, "-o", self.path(f"grey-{mode}.qg3"))
                with open(self.path(f"grey-{mode}.qg3"), "rb") as f:
                    self.assertEqual(saved(im), f.read())

    def test_cmyk_saves_as_qg3_encode_saves_the_same_jpeg(self):
        # Each channel is rounded from what an ink and the black let through
        # together, as qg3 does, not from an 8-bit RGB made first; 65536
        # pixels meet most pairs of ink and black.
        im = Image.new("CMYK", (256, 256))
        im.putdata([(x, y, (x + 3 * y) & 255, (7 * x + y) & 255)
                    for y in range(256) for x in range(256)])
        jpeg = self.path("inks.jpg")
        im.save(jpeg, quality=100)
        self.qg3("encode", "-q", jpeg, "-o", self.path("inks.qg3"))
        with open(self.path("inks.qg3"), "rb") as f, Image.open(jpeg) as opened:
            self.assertEqual(opened.mode, "CMYK")
            self.assertEqual(saved(opened), f.read())


class Damaged(Scratch):
    def test_reasons_are_the_header_tests_words(self):
        # One header for each verdict of format/'s header test, which the
        # program names with its words; the plugin must refuse each with the
        # same words, and a verdict with no header here fails the test.
        good = qg3_file(3, 2, [])[:16]
        headers = [good, good[:15], b"GQ" + good[2:], good[:2] + b"\x02\x00" + good[4:],
                   good[:4] + b"\x18\x00" + good[6:], good[:8] + bytes(4) + good[12:],
                   good[:12] + bytes(4)]
        said = subprocess.run([ARGS.header_verdicts] + [h.hex() for h in headers], check=True,
                              capture_output=True, text=True).stdout.splitlines()
        verdicts = {line.split(" ", 2)[1] for line in said if line.startswith("verdict ")}
        judged = [line.split(" ", 2)[1:] for line in said if line.startswith("judged ")]
        self.assertEqual({number for number, _ in judged}, verdicts)
        for header, (number, words) in zip(headers, judged):
            with self.subTest(verdict=number, words=words):
                if words == "a QG3 picture":
                    Qg3ImagePlugin.Qg3ImageFile(io.BytesIO(header + bytes(12))).close()
                    continue
                with self.assertRaises(SyntaxError) as raised:
                    Qg3ImagePlugin.Qg3ImageFile(io.BytesIO(header))
                self.assertEqual(str(raised.exception), "not a QG3 picture: " + words)

    def test_hostile_inputs(self):
        for path, picture, label in hostile_inputs(ARGS.dump_table, self.path("table")):
            with open(path, "rb") as f:
                data = f.read()
            with self.subTest(label):
                if picture == "-1":  # no QG3 picture
                    with self.assertRaises(UnidentifiedImageError):
                        Image.open(io.BytesIO(data))
                elif picture == "0":  # a whole picture
                    with Image.open(io.BytesIO(data)) as im:
                        self.assertEqual(im.tobytes(), widened(data))
                elif picture == "6":  # cut short
                    with Image.open(io.BytesIO(data)) as im, self.assertRaises(OSError) as raised:
                        im.load()
                    self.assertIn("truncated", str(raised.exception))
                else:  # sizes no 32-bit process has room for: a bomb to Pillow
                    with self.assertRaises(Image.DecompressionBombError):
                        Image.open(io.BytesIO(data))

    def test_cut_picture_loads_black_rows_when_asked_to(self):
        data = qg3_file(4, 3, range(1, 13))[: 16 + 2 * 4 + 3]
        ImageFile.LOAD_TRUNCATED_IMAGES = True
        try:
            with Image.open(io.BytesIO(data)) as im:
                im.load()
                rows = im.tobytes()
        finally:
            ImageFile.LOAD_TRUNCATED_IMAGES = False
        self.assertEqual(rows[:12], widened(qg3_file(4, 1, range(1, 5))))
        self.assertEqual(rows[12 + 3 :], bytes(len(rows) - 15))

    def test_decompression_bomb_limit(self):
        limit = Image.MAX_IMAGE_PIXELS
        warned = qg3_file(limit // 1000 + 1, 1000, [])
        refused = qg3_file(limit // 1000 * 2 + 1, 1001, [])
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            Image.open(io.BytesIO(warned)).close()
        self.assertTrue(any(w.category is Image.DecompressionBombWarning for w in caught))
        with self.assertRaises(Image.DecompressionBombError):
            Image.open(io.BytesIO(refused))


class Install(Scratch):
    def test_pip_installs_offline_into_a_venv(self):
        # Debian's own pip installs into the venv (--python), which saves the
        # venv a copy of pip of its own; the build backend is Debian's
        # hatchling, seen through the system's site packages.
        venv = self.path("venv")
        subprocess.run([sys.executable, "-m", "venv", "--without-pip", "--system-site-packages",
                        venv], check=True)
        env = {k: v for k, v in os.environ.items() if not k.startswith("PIP_")}
        env["PIP_NO_INDEX"] = "1"  # any download would fail the install
        env["PIP_NO_CACHE_DIR"] = "1"  # and nothing is left in the user's cache
        python = os.path.join(venv, "bin", "python")
        subprocess.run([sys.executable, "-m", "pip", "--python", python, "install", "--quiet",
                        "--no-build-isolation", os.path.join(ROOT, "python")], check=True, env=env)
        shown = subprocess.run(
            [python, "-c", "import pillow_qg3, PIL.Image as I, sys; im = I.open(sys.argv[1]); "
             "print(pillow_qg3.__file__, pillow_qg3.__version__, im.format, *im.size)", SAMPLE],
            check=True, capture_output=True, text=True, cwd=self.dir).stdout.split()
        self.assertTrue(shown[0].startswith(venv), shown)
        # The release, the first three numbers of the project's one version.
        with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
            release = re.search(r"project\(nelvo VERSION (\d+\.\d+\.\d+)", f.read()).group(1)
        self.assertEqual(shown[1:], [release, "QG3", "257", "171"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--qg3", required=True)
    parser.add_argument("--dump-table", required=True)
    parser.add_argument("--header-verdicts", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
