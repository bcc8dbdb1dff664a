"""The Python tests' side of the kit: QG3 files made in memory, the pixels a
reader owes for them worked out from the bytes alone, the project's table of
hostile inputs as files, and a test case with a scratch folder."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest


def qg3_file(width, height, pixels):
    """A QG3 file's bytes: the header, then the given RGB565 pixels (which
    may be fewer or more than width x height)."""
    header = b"QG" + struct.pack("<HHHII", 1, 16, 0, width, height)
    return header + b"".join(struct.pack("<H", p) for p in pixels)


def widened(data):
    """The 8-bit RGB bytes a complete QG3 file must read as: each channel's
    top bits repeated below it."""
    width, height = struct.unpack_from("<II", data, 8)
    out = bytearray()
    for (p,) in struct.iter_unpack("<H", data[16 : 16 + 2 * width * height]):
        r, g, b = p >> 11, (p >> 5) & 63, p & 31
        out += bytes(((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)))
    return bytes(out)


def hostile_inputs(dump_program, folder):
    """The input table (tests/kit/input_table.cpp) written into the new
    `folder` by dump_input_table: (path, what the module's GetPicture
    answers as text, the case's name) for every row."""
    os.makedirs(folder)
    subprocess.run([dump_program, folder], check=True)
    with open(os.path.join(folder, "cases.tsv")) as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    if not rows:
        raise AssertionError(f"{dump_program} wrote no cases")
    return [(os.path.join(folder, name), answer, label) for name, answer, label in rows]


class ScratchCase(unittest.TestCase):
    """A test with a folder of its own, removed afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nelvo-test-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name, content=None):
        """A path in the folder; with `content`, a file holding it."""
        path = os.path.join(self.dir, name)
        if content is not None:
            with open(path, "wb") as f:
                f.write(content)
        return path
