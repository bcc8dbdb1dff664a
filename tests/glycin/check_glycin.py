"""What the real glycin makes of QG3 pictures through our loader, asked
through glycin's own GObject bindings as a program on glycin asks: run in
the Debian 13 root that scripts/glycin.sh makes and enters.

    check_glycin.py --data-dir DIR --dump-table PROGRAM --control PROGRAM
                    --package DEB [--package DEB...] [unittest arguments]

--data-dir holds the key file naming the build's loader
(glycin-loaders/1+/conf.d); --control is a loader that the sandbox's filter
ends at once; --package names a Debian package to install (ours, and the
one that brings the MIME type).

Every load goes through bubblewrap with glycin's seccomp filter, as a
desktop's would.
"""

import argparse
import collections
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import gi

gi.require_version("Gly", "1")
from gi.repository import Gio, GLib, Gly  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SAMPLE = os.path.join(ROOT, "samples", "sample.qg3")
MIME_XML = os.path.join(ROOT, "desktop", "nelvo-qg3.xml")

sys.path.insert(0, os.path.join(ROOT, "tests", "kit"))
from qg3_fixtures import ScratchCase, hostile_inputs, qg3_file, widened  # noqa: E402

ARGS = None

# What glycin says when no loader of its has the file's type: the answer
# for bytes that are no QG3 picture by their content and have no .qg3 name
# to go by. Anything else that is not the loader's own reason means the
# loader did not answer: it died, or broke the protocol.
UNKNOWN_FORMAT = "Unknown image format"
# The first six bytes by which the MIME type knows a QG3 picture.
QG3_MAGIC = b"QG\x01\x00\x10\x00"
# glycin's message for a loader's error: the error's D-Bus name, then its
# text, which for our loader starts in one of these ways.
OUR_REASONS = tuple(
    "Remote error: org.gnome.glycin.Error." + reason
    for reason in ("LoadingError: not a QG3 picture: ", "LoadingError: pixel data ends early: ",
                   "LoadingError: too large for glycin: ", "OutOfMemory: not enough memory for "))


Loaded = collections.namedtuple("Loaded", "mime_type width height stride memory_format pixels")


def load(path, sandbox=True):
    """The first frame glycin loads from `path`, in its bubblewrap sandbox
    unless told otherwise."""
    loader = Gly.Loader.new(Gio.File.new_for_path(path))
    loader.set_sandbox_selector(
        Gly.SandboxSelector.BWRAP if sandbox else Gly.SandboxSelector.NOT_SANDBOXED)
    image = loader.load()
    frame = image.next_frame()
    return Loaded(image.get_mime_type(), frame.get_width(), frame.get_height(),
                  frame.get_stride(), frame.get_memory_format(),
                  frame.get_buf_bytes().get_data())


def failure(path):
    """The message glycin fails with for `path`; fails the test if it loads."""
    try:
        load(path)
    except GLib.Error as error:
        return error.message
    raise AssertionError(f"{path} loaded")


def every_value():
    """A 256 x 256 picture holding each of the 65,536 RGB565 values once."""
    return qg3_file(256, 256, range(65536))


class Pictures(ScratchCase):
    def assert_loads_widened(self, path, data):
        got = load(path)
        width, height = struct.unpack_from("<II", data, 8)
        self.assertEqual(got.mime_type, "image/x-qg3")
        self.assertEqual((got.width, got.height, got.stride), (width, height, 3 * width))
        self.assertEqual(got.memory_format, Gly.MemoryFormat.R8G8B8)
        self.assertTrue(got.pixels == widened(data), "pixels differ from the file's widened values")

    def test_pictures_load_with_every_pixel_widened(self):
        with open(SAMPLE, "rb") as f:
            sample = f.read()
        pictures = {
            "sample": sample,
            "1 x 1": qg3_file(1, 1, [0xF81F]),
            # An odd width: rows of a length no word size divides.
            "17 x 3": qg3_file(17, 3, [(i * 2731) & 0xFFFF for i in range(51)]),
            "1 x 300": qg3_file(1, 300, [(i * 40503) & 0xFFFF for i in range(300)]),
            "every value": every_value(),
        }
        for name, data in pictures.items():
            for file_name in ("picture.qg3", "picture"):
                with self.subTest(name, file=file_name):
                    self.assert_loads_widened(self.path(file_name, data), data)


class HostileInputs(ScratchCase):
    def test_every_input_of_the_table(self):
        for path, picture, label in hostile_inputs(ARGS.dump_table, self.path("table")):
            with open(path, "rb") as f:
                data = f.read()
            for file_name in ("case.qg3", "case"):
                with self.subTest(label, file=file_name):
                    copy = self.path(file_name, data)
                    if picture == "0":
                        self.assertTrue(load(copy).pixels == widened(data))
                        continue
                    # Either glycin turned the file away by its type, or the
                    # loader answered with its reason: never a loader that
                    # died or left the conversation. What carries the type's
                    # magic always reaches the loader.
                    message = failure(copy)
                    ours = any(message.startswith(reason) for reason in OUR_REASONS)
                    self.assertTrue(ours or message.startswith(UNKNOWN_FORMAT), message)
                    if data.startswith(QG3_MAGIC):
                        self.assertTrue(ours, message)

    def test_cut_rows_are_reported_as_such(self):
        data = qg3_file(5, 4, range(20))[:16 + 2 * 5 * 2 + 3]
        self.assertIn("pixel data ends early: 17 bytes missing",
                      failure(self.path("cut.qg3", data)))


class Sandbox(ScratchCase):
    def test_a_forbidden_call_never_comes_back(self):
        # The control loader answers only if its forbidden call returns:
        # without the sandbox it does, in it the filter ends the loader
        # first. That every file above got the loader's own answer in the
        # same sandbox means something only because of this.
        conf = os.path.join(self.dir, "glycin-loaders", "1+", "conf.d")
        os.makedirs(conf)
        with open(os.path.join(conf, "control.conf"), "w") as f:
            f.write(f"[loader:image/x-qg3]\nExec={ARGS.control}\n")
        with open(SAMPLE, "rb") as f:
            picture = self.path("sample.qg3", f.read())
        env = dict(os.environ, GLYCIN_DATA_DIR=self.dir)

        def probed(*options):
            return subprocess.run([sys.executable, __file__, "--probe", *options, picture],
                                  env=env, capture_output=True, text=True).stdout

        self.assertIn("lseek came back", probed("--no-sandbox"))
        sandboxed = probed()
        self.assertNotIn("lseek came back", sandboxed)
        self.assertNotIn("257 x 171", sandboxed)


def run(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout.strip()


def in_user_namespace():
    with open("/proc/self/uid_map") as f:
        return f.read().split() != ["0", "0", "4294967295"]


class Package(ScratchCase):
    LOADER = "/usr/libexec/glycin-loaders/1+/nelvo-qg3"
    KEY_FILE = "/usr/share/glycin-loaders/1+/conf.d/nelvo-qg3.conf"

    @classmethod
    def setUpClass(cls):
        cls.debs = {run(["dpkg-deb", "-f", deb, "Package"]): deb for deb in ARGS.packages}
        cls.deb = cls.debs["nelvo-qg3-glycin"]

    def test_files_and_relations(self):
        listing = run(["dpkg-deb", "-c", self.deb]).splitlines()
        files = sorted(line.split()[-1][1:] for line in listing if not line.startswith("d"))
        doc = "/usr/share/doc/nelvo-qg3-glycin/"
        self.assertEqual(files, sorted([self.LOADER, self.KEY_FILE, doc + "changelog.gz",
                                        doc + "copyright"]))
        version = run(["dpkg-deb", "-f", self.deb, "Version"])
        depends = [d.strip() for d in run(["dpkg-deb", "-f", self.deb, "Depends"]).split(",")]
        self.assertIn("glycin-loaders", depends)
        self.assertIn(f"nelvo-qg3-common (= {version})", depends)
        # The libraries the loader links, from dpkg-shlibdeps.
        self.assertTrue([d for d in depends if d.startswith("libc6 ")], depends)
        tree = self.path("tree")
        run(["dpkg-deb", "-x", self.deb, tree])
        with open(tree + self.KEY_FILE) as f:
            self.assertEqual(f.read(), f"[loader:image/x-qg3]\nExec={self.LOADER}\n")

    def test_installed_packages_serve_glycin_with_no_help(self):
        # dpkg installs for real, over a tmpfs in a mount namespace of its
        # own, and glycin then finds the loader and the type with nothing
        # of ours in its environment.
        if in_user_namespace():
            self.skipTest("dpkg renames folders, which overlayfs refuses in a user namespace: "
                          "run as root outside one")
        script = os.path.join(HERE, "install_in_namespace.sh")
        env = {"PATH": os.environ["PATH"], "LANG": "C.UTF-8"}
        scratch = self.path("install")
        os.makedirs(scratch)
        result = subprocess.run(
            ["unshare", "--mount", script, scratch, sys.executable, __file__, SAMPLE,
             *self.debs.values()],
            env=env, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        installed, removed = result.stdout.split("== removed\n")
        self.assertEqual(installed.splitlines()[-2:], ["image/x-qg3 257 x 171 R8G8B8 widened"] * 2,
                         result.stdout)
        self.assertTrue(removed.startswith(UNKNOWN_FORMAT), removed)


def probe(paths, sandbox):
    """Loads each file in a process of its own environment, printing one
    line each: what it is, or glycin's message."""
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        try:
            got = load(path, sandbox)
            good = "widened" if got.pixels == widened(data) else "WRONG PIXELS"
            print(f"{got.mime_type} {got.width} x {got.height} "
                  f"{got.memory_format.value_nick.upper()} {good}")
        except GLib.Error as error:
            print(error.message.replace("\n", " | "))


def mime_database(folder):
    """A MIME database holding our type, in `folder`/mime."""
    packages = os.path.join(folder, "mime", "packages")
    os.makedirs(packages)
    shutil.copy(MIME_XML, packages)
    subprocess.run(["update-mime-database", os.path.join(folder, "mime")], check=True,
                   capture_output=True)


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--probe":
        sandboxed = sys.argv[2] != "--no-sandbox"
        probe(sys.argv[2 if sandboxed else 3:], sandboxed)
        sys.exit(0)
    parser = argparse.ArgumentParser()
    parser.add_argument("--data-dir", required=True)
    parser.add_argument("--dump-table", required=True)
    parser.add_argument("--control", required=True)
    parser.add_argument("--package", action="append", required=True, dest="packages")
    ARGS, rest = parser.parse_known_args()
    # glycin reads its key files and GIO its MIME database once a process:
    # both are set up before the first load.
    share = tempfile.mkdtemp(prefix="nelvo-share-")
    mime_database(share)
    os.environ["XDG_DATA_DIRS"] = f"{ARGS.data_dir}:{share}:/usr/share"
    os.environ["GIO_USE_VFS"] = "local"
    try:
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
    finally:
        shutil.rmtree(share)
