"""The Debian packages: made with cpack from the build, judged by lintian and
taken apart; installed with dpkg on this machine, in a mount namespace of
its own, where the desktop's own programs are asked about QG3 pictures; and
installed with apt, without recommended packages, into a minimal Debian 12
that has none of their libraries, where qg3 must start.

    check_packages.py --build DIR --loader-dir RELATIVE --qt6-plugins RELATIVE
        --qt5-plugins RELATIVE --qt6-tests PROGRAM --qt5-tests PROGRAM
        [unittest arguments]

--loader-dir is gdk-pixbuf's loader folder below /usr, --qt6-plugins and
--qt5-plugins each Qt's plug-in folder; --qt6-tests and --qt5-tests are the
Qt plug-in's test programs, which the installed packages must serve. The minimal Debian
12 is where ./scripts/install-deps.sh makes it with debootstrap.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SAMPLE = os.path.join(ROOT, "samples", "sample.qg3")
CHANGELOG = os.path.join(ROOT, "packaging", "changelog")
SAMPLE_LABEL = "QG3 picture, version 1, RGB565, 257 x 171"
OLD_LABEL = "GLS_BINARY_LSB_FIRST"

sys.path.insert(0, os.path.join(ROOT, "tests", "kit"))
from qg3_fixtures import ScratchCase  # noqa: E402

ARGS = None


def run(command, check=True, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if check and result.returncode != 0:
        raise AssertionError(f"{command} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result


def cpack(out, *options):
    return run(["cpack", "-G", "DEB", "-B", out, "--config",
                os.path.join(ARGS.build, "CPackConfig.cmake"), *options], check=False)


def clean_root():
    """Where install-deps.sh keeps the minimal Debian 12, as its script says."""
    script = os.path.join(ROOT, "scripts", "lib", "debian-root.sh")
    return run(["bash", "-c", '. "$1" && echo "$debian_root"', "-", script]).stdout.strip()


def package_of(path):
    """The package that holds a file, under either spelling of a merged /usr."""
    other = path[len("/usr"):] if path.startswith("/usr/") else "/usr" + path
    for candidate in (path, other):
        found = run(["dpkg", "-S", candidate], check=False)
        if found.returncode == 0:
            return found.stdout.split(":")[0]
    return None


def relations(text):
    """A Depends-like field as {package: version constraint or ""}."""
    found = {}
    for item in filter(None, (i.strip() for i in text.split(","))):
        name, _, rest = item.partition(" ")
        found[name] = rest.strip("()")
    return found


def sections(output):
    """The "== NAME" sections a namespace script printed, as (name, lines)."""
    parts = re.split(r"^== ", output, flags=re.M)[1:]
    return [(p.partition("\n")[0], p.partition("\n")[2].splitlines()) for p in parts]


def in_namespace(test, script, *arguments, env=None):
    """Runs a script of ours as root in a mount namespace of its own, with a
    scratch folder for its tmpfs as its first argument; its "== NAME"
    sections by name (each a list of the times it was printed) and all it
    printed."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        test.skipTest("installing in a mount namespace needs root and unshare")
    probe = run(["unshare", "--mount", "true"], check=False)
    if probe.returncode != 0:
        test.skipTest("no mount namespace here: " + probe.stderr.strip())
    scratch = test.path("namespace")
    os.makedirs(scratch)
    result = run(["unshare", "--mount", "--propagation", "private",
                  os.path.join(HERE, script), scratch, *arguments],
                 check=False, env=env)
    test.assertEqual(result.returncode, 0, result.stdout + result.stderr)
    test.assertEqual(os.listdir(scratch), [], "the namespace's files outlived it")
    named = {}
    for name, lines in sections(result.stdout):
        named.setdefault(name, []).append(lines)
    return named, result.stdout


class Made(ScratchCase):
    """The packages cpack makes of the build, by name."""

    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="nelvo-deb-")
        made = cpack(cls.out)
        assert made.returncode == 0, made.stdout + made.stderr
        cls.debs = {}
        for name in os.listdir(cls.out):
            if name.endswith(".deb"):
                path = os.path.join(cls.out, name)
                cls.debs[run(["dpkg-deb", "-f", path, "Package"]).stdout.strip()] = path

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out)


class Packages(Made):
    """What cpack makes: one package a part, each with its files, its
    relations and a dependency for every library its programs link."""

    FILES = {
        "nelvo-qg3": [
            "/usr/bin/qg3",
            "/usr/share/bash-completion/completions/qg3",
            "/usr/share/doc/nelvo-qg3/README.md",
            "/usr/share/man/man1/qg3.1.gz",
            "/usr/share/zsh/vendor-completions/_qg3",
        ],
        "nelvo-qg3-common": [
            "/usr/share/doc/nelvo-qg3-common/README.Debian",
            "/usr/share/mime/packages/nelvo-qg3.xml",
            "/usr/share/nelvo-qg3/qg3.magic",
        ],
        "nelvo-qg3-gdk-pixbuf": [
            "/usr/{loader_dir}/libpixbufloader-qg3.so",
            "/usr/share/lintian/overrides/nelvo-qg3-gdk-pixbuf",
            "/usr/share/applications/nelvo-qg3-eog.desktop",
            "/usr/share/thumbnailers/qg3.thumbnailer",
        ],
        "nelvo-qg3-qt6": [
            "/usr/{qt6_plugins}/imageformats/nelvo_qg3.so",
            "/usr/bin/nelvo-qg3-thumbnailer-qt6",
            "/usr/share/man/man1/nelvo-qg3-thumbnailer-qt6.1.gz",
            "/usr/share/thumbnailers/qg3-qt6.thumbnailer",
        ],
        "nelvo-qg3-qt5": ["/usr/{qt5_plugins}/imageformats/nelvo_qg3.so"],
    }

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        with open(os.path.join(ARGS.build, "release.txt")) as f:
            cls.release = f.read().strip()

    def field(self, package, name):
        return run(["dpkg-deb", "-f", self.debs[package], name]).stdout.strip()

    def test_one_package_a_part_named_after_the_release(self):
        self.assertEqual(sorted(self.debs), sorted(self.FILES))
        with open(CHANGELOG) as f:
            changelog = f.read()
        maintainer = re.search(r"^ -- (.+>)  ", changelog, flags=re.M).group(1)
        for package, path in self.debs.items():
            arch = "all" if package == "nelvo-qg3-common" else self.arch
            with self.subTest(package):
                self.assertEqual(os.path.basename(path), f"{package}_{self.release}_{arch}.deb")
                self.assertEqual(self.field(package, "Architecture"), arch)
                self.assertEqual(self.field(package, "Version"), self.release)
                self.assertEqual(self.field(package, "Maintainer"), maintainer)

    def test_files_are_where_debian_looks(self):
        for package, expected in self.FILES.items():
            docs = [f"/usr/share/doc/{package}/{n}" for n in ("changelog.gz", "copyright")]
            expected = [f.format(loader_dir=ARGS.loader_dir, qt6_plugins=ARGS.qt6_plugins,
                                 qt5_plugins=ARGS.qt5_plugins) for f in expected] + docs
            listing = run(["dpkg-deb", "-c", self.debs[package]]).stdout.splitlines()
            files = [line.split()[-1][1:] for line in listing if not line.startswith("d")]
            with self.subTest(package):
                self.assertEqual(sorted(files), sorted(expected))

    def test_relations_keep_each_desktop_to_its_own_toolkit(self):
        # The MIME type needs the database alone, so that any toolkit's
        # package can depend on it; the loader needs it at its own version.
        common = relations(self.field("nelvo-qg3-common", "Depends"))
        self.assertEqual(common, {"shared-mime-info": ""})
        loader = relations(self.field("nelvo-qg3-gdk-pixbuf", "Depends"))
        self.assertEqual(loader["nelvo-qg3-common"], f"= {self.release}")
        self.assertIn("libgdk-pixbuf2.0-bin", self.field("nelvo-qg3-gdk-pixbuf", "Recommends"))
        converter = relations(self.field("nelvo-qg3", "Depends"))
        self.assertFalse([d for d in converter if "gdk-pixbuf" in d or "glib" in d], converter)
        self.assertFalse([d for d in loader if d.startswith("libqt")], loader)
        # Each Qt's plug-in needs that Qt and the type, and nothing of GTK's
        # or of the other Qt's.
        for major, other in ((6, 5), (5, 6)):
            qt = relations(self.field(f"nelvo-qg3-qt{major}", "Depends"))
            with self.subTest(qt=major):
                self.assertEqual(qt["nelvo-qg3-common"], f"= {self.release}")
                self.assertIn(f"libqt{major}gui{major}", qt)
                self.assertFalse([d for d in qt if "gdk-pixbuf" in d or "glib" in d
                                  or d.startswith(f"libqt{other}")], qt)

    def test_every_library_linked_is_a_dependency(self):
        for package, deb in self.debs.items():
            tree = self.path(package)
            run(["dpkg-deb", "-x", deb, tree])
            depends = relations(self.field(package, "Depends"))
            for folder, _, names in os.walk(tree):
                for name in names:
                    path = os.path.join(folder, name)
                    with open(path, "rb") as f:
                        if f.read(4) != b"\x7fELF":
                            continue
                    needed = [line.split()[1]
                              for line in run(["objdump", "-p", path]).stdout.splitlines()
                              if line.split()[:1] == ["NEEDED"]]
                    found = dict(line.split(" => ")
                                 for line in run(["ldd", path]).stdout.splitlines()
                                 if " => " in line)
                    self.assertTrue(needed, path)
                    for library in needed:
                        owner = package_of(found[f"\t{library}"].split()[0])
                        with self.subTest(file=name, library=library, owner=owner):
                            self.assertIn(owner, depends)

    def test_lintian_finds_no_error_or_warning(self):
        # Every level is shown, so that a failure says all lintian saw.
        result = run(["lintian", "--fail-on", "error,warning", "--display-level", ">=pedantic",
                      "--display-info", *sorted(self.debs.values())], check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_packing_stops_without_dpkg_shlibdeps(self):
        # CPack would do without it, leaving every library out of Depends. A
        # mount namespace takes it off this machine for the one command.
        shlibdeps = shutil.which("dpkg-shlibdeps")
        self.assertIsNotNone(shlibdeps)
        if os.geteuid() != 0 or run(["unshare", "--mount", "true"], check=False).returncode:
            self.skipTest("hiding dpkg-shlibdeps needs root and a mount namespace")
        out = self.path("out")
        os.makedirs(out)
        made = run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                    'mount --bind /dev/null "$1" && shift && exec "$@"', "-",
                    os.path.realpath(shlibdeps), "cpack", "-G", "DEB", "-B", out, "--config",
                    os.path.join(ARGS.build, "CPackConfig.cmake")], check=False)
        self.assertNotEqual(made.returncode, 0)
        self.assertIn("dpkg-shlibdeps not found", made.stdout + made.stderr)
        self.assertFalse([n for n in os.listdir(out) if n.endswith(".deb")])

    def test_packing_stops_when_the_changelog_lags_the_release(self):
        out = self.path("out")
        os.makedirs(out)
        made = cpack(out, "-R", "99.0.0")
        self.assertNotEqual(made.returncode, 0)
        self.assertIn("add an entry for it", made.stdout + made.stderr)
        self.assertFalse([n for n in os.listdir(out) if n.endswith(".deb")])


class Installed(Made):
    """The packages installed for real, where a user would install them."""

    def test_installed_here_with_dpkg(self):
        named, said = in_namespace(self, "installed_here.sh", SAMPLE, *sorted(self.debs.values()),
                                   env={**os.environ, "NELVO_QT_TESTS":
                                        f"{ARGS.qt6_tests} {ARGS.qt5_tests}"})

        def once(name):
            (lines,) = named[name]
            return lines

        # Installed: the type and the loader with and without the extension,
        # eog opening the type by default; file(1) as before, since nothing
        # touches /etc/magic, until the rule is asked for.
        file_installed, file_removed = named["file"]
        gio_installed, gio_removed = named["gio"]
        default_installed, default_removed = named["default application"]
        self.assertEqual(file_installed, [OLD_LABEL, "application/octet-stream"] * 2, said)
        self.assertEqual(once("file with the rule"), [SAMPLE_LABEL] * 2 + ["image/x-qg3"], said)
        self.assertEqual(gio_installed, ["image/x-qg3"] * 2, said)
        self.assertRegex(default_installed[0], r"image/x-qg3.*: nelvo-qg3-eog\.desktop$", said)
        self.assertRegex(once("the user's choice")[0], r": mine\.desktop$", said)
        for entry in ("thumbnail", "qt thumbnail"):
            thumbnail = once(entry)
            self.assertIn("exit 0", thumbnail, said)
            self.assertTrue(thumbnail[-1].startswith("PNG image data, 128 x 85"), said)
        self.assertIn("qg3 - convert QG3 pictures to and from PNG, JPEG and BMP",
                      [line.strip() for line in once("manual page")], said)
        for shell in ("bash", "zsh"):
            self.assertEqual(once(f"{shell} completion"),
                             [">> qg3 de", "decode", ">> qg3 decode --vi", "--viewer"], said)
        self.assertEqual(once("qt"), ["[  PASSED  ] 2 tests."] * 2, said)
        self.assertEqual(once("dpkg -V"), [], said)
        # Removed: the old label, no type, no default, /etc/magic as it was.
        self.assertEqual(file_removed, [OLD_LABEL, "application/octet-stream"] * 2, said)
        self.assertNotIn("image/x-qg3", gio_removed, said)
        self.assertRegex(default_removed[0], "^No default applications", said)
        self.assertEqual(once("/etc/magic after removal"), ["as before"], said)

    def test_installed_with_apt_on_a_clean_debian(self):
        root = clean_root()
        if not os.path.isfile(os.path.join(root, "usr", "bin", "apt-get")):
            self.skipTest(f"no minimal Debian 12 in {root}: "
                          "./scripts/install-deps.sh makes it, as root, with debootstrap")
        named, said = in_namespace(self, "on_clean_debian.sh", root, SAMPLE,
                                   *sorted(self.debs.values()))
        (before,), (after,) = named["before"], named["after"]
        self.assertTrue(all(line.endswith(" not-installed") for line in before), before)
        self.assertEqual(named["install"], [["exit 0"]], said)
        self.assertTrue(all(line.endswith(" installed") for line in after), said)
        (qg3,) = named["qg3"]
        self.assertEqual(qg3[0].split()[:2], ["qg3", "(NELVO)"], said)
        self.assertEqual(qg3[1:], ["/tmp/picture.qg3: 257 x 171, complete", "decoded"], said)
        self.assertEqual(named["libraries not found"], [[]], said)
        self.assertEqual(len(named["loader cache"][0]), 1, said)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--loader-dir", required=True)
    parser.add_argument("--qt6-plugins", required=True)
    parser.add_argument("--qt5-plugins", required=True)
    parser.add_argument("--qt6-tests", required=True)
    parser.add_argument("--qt5-tests", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
