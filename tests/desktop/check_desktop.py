"""What a Linux desktop makes of QG3 pictures, with the system's own programs:
gio's content type from the MIME database, file(1) with the rule, and the
thumbnailer entry run through gdk-pixbuf-thumbnailer. (The Debian packages,
installed, are tests/packaging/check_packages.py's.)

    check_desktop.py --env DIR --dump-table PROGRAM [unittest arguments]

--env is the build's loader cache and MIME database (desktop/make_env.cmake);
the programs get it through GDK_PIXBUF_MODULE_FILE and XDG_DATA_HOME.
"""

import argparse
import os
import subprocess
import sys
import unittest

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SAMPLE = os.path.join(ROOT, "samples", "sample.qg3")
DESKTOP = os.path.join(ROOT, "desktop")
RULE = os.path.join(DESKTOP, "qg3.magic")
SYSTEM_MAGIC = "/usr/share/misc/magic"
SAMPLE_LABEL = "QG3 picture, version 1, RGB565, 257 x 171"
OLD_LABEL = "GLS_BINARY_LSB_FIRST"

sys.path.insert(0, os.path.join(ROOT, "tests", "kit"))
from qg3_fixtures import ScratchCase, hostile_inputs, qg3_file, widened  # noqa: E402

ARGS = None


def run(command, env=None, check=True):
    result = subprocess.run(command, env=env, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"{command} failed ({result.returncode}):\n{result.stderr}")
    return result


def desktop_env(data_home=None):
    env = dict(os.environ)
    env["GDK_PIXBUF_MODULE_FILE"] = os.path.join(ARGS.env, "loaders.cache")
    env["XDG_DATA_HOME"] = data_home or os.path.join(ARGS.env, "share")
    env["XDG_DATA_DIRS"] = "/usr/share"
    return env


class Scratch(ScratchCase):
    def sample_copies(self):
        """The sample under its extension, under none and under another."""
        with open(SAMPLE, "rb") as f:
            data = f.read()
        return [self.path(n, data) for n in ("picture.qg3", "picture", "picture.dat")]


class MimeType(Scratch):
    def content_type(self, path, env):
        out = run(["gio", "info", "-a", "standard::content-type", path], env=env).stdout
        return out.split("standard::content-type:")[1].strip()

    def test_content_is_recognised_with_or_without_the_extension(self):
        for path in self.sample_copies():
            with self.subTest(os.path.basename(path)):
                self.assertEqual(self.content_type(path, desktop_env()), "image/x-qg3")

    def test_the_type_comes_from_our_database_alone(self):
        # With an empty database of ours the system knows no such type: the
        # result above is the database's doing, not something left installed.
        empty = self.path("empty-share")
        os.makedirs(empty)
        for path in self.sample_copies()[1:]:
            with self.subTest(os.path.basename(path)):
                self.assertNotEqual(self.content_type(path, desktop_env(empty)), "image/x-qg3")


class FileRule(Scratch):
    def file(self, path, *options, rule=True):
        magic = f"{RULE}:{SYSTEM_MAGIC}" if rule else SYSTEM_MAGIC
        return run(["file", "-b", "-m", magic, *options, path]).stdout.strip()

    def test_rule_read_first_names_the_picture(self):
        for path in self.sample_copies():
            with self.subTest(os.path.basename(path)):
                self.assertEqual(self.file(path), SAMPLE_LABEL)
                self.assertEqual(self.file(path, "--mime-type"), "image/x-qg3")
                self.assertEqual(self.file(path, rule=False), OLD_LABEL)

    def test_what_is_no_qg3_picture_keeps_its_label(self):
        cases = {
            "width 0": qg3_file(0, 2, []),
            "height 0": qg3_file(3, 0, []),
            "version 2": b"QG\x02\x00\x10\x00" + bytes(10),
            "text": b"QG3 is a picture format\n",
        }
        for name, data in cases.items():
            with self.subTest(name):
                path = self.path("case.qg3", data)
                self.assertEqual(self.file(path), self.file(path, rule=False))

    def test_sizes_are_printed_unsigned(self):
        path = self.path("big.qg3", qg3_file(0xFFFFFFFF, 1, []))
        self.assertEqual(self.file(path), "QG3 picture, version 1, RGB565, 4294967295 x 1")


class Thumbnailer(Scratch):
    def thumbnail(self, picture, size=128):
        """Runs the entry's Exec line as a file manager does; the thumbnail's
        path, or None, and the run's exit status."""
        with open(os.path.join(DESKTOP, "qg3.thumbnailer")) as f:
            entry = dict(line.strip().split("=", 1) for line in f if "=" in line)
        out = self.path("thumbnail.png")
        if os.path.exists(out):
            os.remove(out)
        argv = [
            {"%s": str(size), "%u": "file://" + picture, "%o": out}.get(word, word)
            for word in entry["Exec"].split()
        ]
        result = run(argv, env=desktop_env(), check=False)
        self.assertGreaterEqual(result.returncode, 0, f"killed by signal {-result.returncode}")
        return (out if os.path.exists(out) else None), result.returncode

    def test_entry_names_the_type_and_the_thumbnailer(self):
        with open(os.path.join(DESKTOP, "qg3.thumbnailer")) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "[Thumbnailer Entry]")
        self.assertIn("MimeType=image/x-qg3;", lines)
        self.assertIn("TryExec=/usr/bin/gdk-pixbuf-thumbnailer", lines)

    def test_sample_thumbnail_keeps_the_shape(self):
        out, status = self.thumbnail(self.sample_copies()[1])
        self.assertEqual(status, 0)
        with Image.open(out) as im:
            self.assertEqual(im.size, (128, 85))

    def test_flat_picture_gives_exactly_its_widened_colour(self):
        pixel = (13 << 11) | (40 << 5) | 27
        picture = self.path("flat.qg3", qg3_file(40, 30, [pixel] * 1200))
        out, status = self.thumbnail(picture, size=16)
        self.assertEqual(status, 0)
        with Image.open(out) as im:
            colours = im.convert("RGB").getcolors()
        self.assertEqual([bytes(c) for _, c in colours], [widened(qg3_file(1, 1, [pixel]))])

    def test_hostile_inputs_give_no_thumbnail_and_no_crash(self):
        for path, picture, label in hostile_inputs(ARGS.dump_table, self.path("table")):
            with self.subTest(label):
                out, status = self.thumbnail(path, size=32)
                if picture == "0":
                    self.assertEqual(status, 0)
                    self.assertIsNotNone(out)
                else:
                    self.assertNotEqual(status, 0)
                    self.assertIsNone(out, "a thumbnail of a damaged file")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--env", required=True)
    parser.add_argument("--dump-table", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
