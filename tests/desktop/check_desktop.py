"""What a Linux desktop makes of QG3 pictures, with the system's own programs:
gio's content type from the MIME database, file(1) with the rule, the
thumbnailer entry run through gdk-pixbuf-thumbnailer, and the Debian package
built, taken apart and installed in a mount namespace of its own.

    check_desktop.py --env DIR --build DIR --dump-table PROGRAM --loader-dir RELATIVE
                     [unittest arguments]

--env is the build's loader cache and MIME database (desktop/make_env.cmake);
the programs get it through GDK_PIXBUF_MODULE_FILE and XDG_DATA_HOME.
--loader-dir is gdk-pixbuf's loader folder below /usr.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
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


def package_of(path):
    """The package that holds a file, under either spelling of a merged /usr."""
    other = path[len("/usr"):] if path.startswith("/usr/") else "/usr" + path
    for candidate in (path, other):
        found = run(["dpkg", "-S", candidate], check=False)
        if found.returncode == 0:
            return found.stdout.split(":")[0]
    return None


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
        self.assertIn("TryExec=gdk-pixbuf-thumbnailer", lines)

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


class Package(Scratch):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="nelvo-deb-")
        run(["cpack", "-G", "DEB", "-B", cls.out, "--config",
             os.path.join(ARGS.build, "CPackConfig.cmake")])
        debs = [n for n in os.listdir(cls.out) if n.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.out, debs[0])
        cls.arch = run(["dpkg", "--print-architecture"]).stdout.strip()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_name_and_control_fields(self):
        self.assertEqual(os.path.basename(self.deb), f"nelvo-qg3_0.1.0_{self.arch}.deb")
        self.assertEqual(self.field("Package"), "nelvo-qg3")
        self.assertEqual(self.field("Architecture"), self.arch)
        self.assertIn("libgdk-pixbuf2.0-bin", self.field("Recommends"))

    def test_files_are_where_debian_looks(self):
        listing = run(["dpkg-deb", "-c", self.deb]).stdout.splitlines()
        files = sorted(line.split()[-1][1:] for line in listing if not line.startswith("d"))
        self.assertEqual(files, sorted([
            "/usr/bin/qg3",
            f"/usr/{ARGS.loader_dir}/libpixbufloader-qg3.so",
            "/usr/share/doc/nelvo-qg3/copyright",
            "/usr/share/mime/packages/nelvo-qg3.xml",
            "/usr/share/nelvo-qg3/qg3.magic",
            "/usr/share/thumbnailers/qg3.thumbnailer",
        ]))

    def test_depends_on_the_package_of_every_library_linked(self):
        tree = self.path("tree")
        run(["dpkg-deb", "-x", self.deb, tree])
        depends = {d.strip().split()[0] for d in self.field("Depends").split(",")}
        self.assertIn("shared-mime-info", depends)
        for program in ("usr/bin/qg3", f"usr/{ARGS.loader_dir}/libpixbufloader-qg3.so"):
            path = os.path.join(tree, program)
            needed = [line.split()[1] for line in run(["objdump", "-p", path]).stdout.splitlines()
                      if line.split()[:1] == ["NEEDED"]]
            found = dict(line.split(" => ") for line in run(["ldd", path]).stdout.splitlines()
                         if " => " in line)
            self.assertTrue(needed)
            for library in needed:
                owner = package_of(found[f"\t{library}"].split()[0])
                with self.subTest(program=program, library=library, owner=owner):
                    self.assertIn(owner, depends)

    def test_maintainer_scripts(self):
        control = self.path("control")
        run(["dpkg-deb", "-e", self.deb, control])
        for script in ("postinst", "postrm"):
            path = os.path.join(control, script)
            self.assertTrue(os.access(path, os.X_OK), script)
            run(["sh", "-n", path])
        with open(os.path.join(control, "triggers")) as f:
            self.assertIn("interest-noawait /etc/magic", f.read().splitlines())

    def test_installed_package_serves_file_gio_and_the_thumbnailer(self):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("installing in a mount namespace needs root and unshare")
        probe = run(["unshare", "--mount", "true"], check=False)
        if probe.returncode != 0:
            self.skipTest("no mount namespace here: " + probe.stderr.strip())
        scratch = self.path("namespace")
        os.makedirs(scratch)
        result = run(["unshare", "--mount", "--propagation", "private",
                      os.path.join(HERE, "install_in_namespace.sh"), self.deb, SAMPLE, scratch],
                     check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        sections = [b.partition("\n") for b in re.split(r"^== ", result.stdout, flags=re.M)[1:]]

        def named(wanted):
            return [body.splitlines() for name, _, body in sections if name == wanted]

        # Installed: the rule, the type and the loader, with and without the
        # extension; then removed: the old label, and no type.
        file_installed, file_removed = named("file")
        gio_installed, gio_removed = named("gio")
        (thumbnail,) = named("thumbnail")
        self.assertEqual(file_installed, [SAMPLE_LABEL, "image/x-qg3"] * 2, result.stdout)
        self.assertEqual(gio_installed, ["image/x-qg3"] * 2, result.stdout)
        self.assertIn("exit 0", thumbnail, result.stdout)
        self.assertTrue(thumbnail[-1].startswith("PNG image data, 128 x 85"), result.stdout)
        self.assertEqual(file_removed[0], OLD_LABEL, result.stdout)
        self.assertNotIn("image/x-qg3", gio_removed + file_removed, result.stdout)
        self.assertEqual(named("/etc/magic after removal"), [["as before"]], result.stdout)
        self.assertEqual(os.listdir(scratch), [], "the namespace's files outlived it")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--env", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--dump-table", required=True)
    parser.add_argument("--loader-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
