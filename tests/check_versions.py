#!/usr/bin/env python3
"""Checks that every artefact NELVO ships carries the one version, the
project() line of the top CMakeLists.txt: all four numbers where Windows
files and programs show them, the first three (the release) in the names and
metadata of packages and archives.

usage: check_versions.py [SOURCE_DIR]

It reads the builds the test script has made under SOURCE_DIR/build (native,
win32, win64, and glycin where its Debian 13 root can be entered) and the release files under SOURCE_DIR/dist (the archive, the
Windows Installer packages, the winget manifest and the npm package); a
missing one fails its rows. A new artefact is one row of ARTEFACTS: what it is, the form
of the version it must show, and how to read it.
"""
import glob
import gzip
import json
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "kit"))
from checklist import check, finish  # noqa: E402

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
BUILD = os.path.join(ROOT, "build")
WINE = [os.path.join(ROOT, "scripts", "lib", "wine-run.sh"), "win32"]


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        found = re.search(r"^project\(nelvo VERSION (\d+)\.(\d+)\.(\d+)\.(\d+)\b", f.read(), re.M)
    if not found:
        sys.exit("no project(nelvo VERSION a.b.c.d ...) line in CMakeLists.txt")
    return [int(n) for n in found.groups()]


# The forms a version takes, from its four numbers.
def dotted(v):
    return "%d.%d.%d.%d" % tuple(v)


def commas(v):  # the viewer plug-in's string table
    return "%d, %d, %d, %d" % tuple(v)


def release(v):
    return "%d.%d.%d" % tuple(v[:3])


def agreed(values):
    """The one value all of `values` (name -> value) share, or all of them."""
    distinct = set(values.values())
    if len(distinct) == 1:
        return distinct.pop()
    return ", ".join("%s %s" % item for item in sorted(values.items()))


# A Windows file's version resource, read from the file: the VS_VERSIONINFO
# tree, each node a length, a value length, a type, a UTF-16 key and then
# its value and children, each aligned to four bytes from the tree's start.
def version_tree(path):
    with open(path, "rb") as f:
        data = f.read()
    key = "VS_VERSION_INFO\0".encode("utf-16-le")
    at = data.find(key)
    if at < 6:
        raise ValueError("no version resource")
    start = at - 6

    def aligned(p):
        return start + ((p - start + 3) & ~3)

    def node(at):
        length, value_length, text = struct.unpack_from("<HHH", data, at)
        end = at + length
        p = at + 6
        name = []
        while True:
            (c,) = struct.unpack_from("<H", data, p)
            p += 2
            if c == 0:
                break
            name.append(chr(c))
        p = aligned(p)
        size = value_length * 2 if text else value_length
        value = data[p:p + size]
        if text:
            value = value.decode("utf-16-le").split("\0", 1)[0]
        p = aligned(p + size)
        children = []
        while p < end:
            child, p = node(p)
            children.append(child)
            p = aligned(p)
        return ("".join(name), value, children), end

    return node(start)[0]


def fixed_version(path):
    """FILEVERSION and PRODUCTVERSION, dotted, from VS_FIXEDFILEINFO."""
    fixed = version_tree(path)[1]
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != 0xFEEF04BD:
        raise ValueError("no VS_FIXEDFILEINFO")
    spell = lambda ms, ls: "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    return agreed({"file": spell(file_ms, file_ls), "product": spell(product_ms, product_ls)})


def string_version(path):
    """The FileVersion and ProductVersion strings of every string table."""
    found = {}

    def walk(node):
        name, value, children = node
        if name in ("FileVersion", "ProductVersion") and isinstance(value, str):
            found[name] = value
        for child in children:
            walk(child)

    walk(version_tree(path))
    return agreed(found)


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


def program_version(command):
    """The last word of what `command --version` prints on its first line."""
    return run(command + ["--version"]).replace("\r", "").splitlines()[0].split()[-1]


def deb_version():
    """The Version of every Debian package the native build packs."""
    with tempfile.TemporaryDirectory() as out:
        run(["cpack", "-G", "DEB", "-B", out, "--config",
             os.path.join(BUILD, "native", "CPackConfig.cmake")])
        debs = glob.glob(os.path.join(out, "*.deb"))
        if not debs:
            raise ValueError("cpack made no package")
        return agreed({run(["dpkg-deb", "-f", deb, "Package"]).strip():
                       run(["dpkg-deb", "-f", deb, "Version"]).strip() for deb in debs})


def glycin_deb_version():
    """The Version of glycin's loader's package, made in a Debian 13 root by
    scripts/glycin.sh; None where that root cannot be entered and the step
    was skipped, so that nothing was built."""
    if not os.path.exists(built("glycin", "release.txt")):
        return None
    debs = glob.glob(built("glycin", "nelvo-qg3-glycin_*.deb"))
    return agreed({os.path.basename(deb): run(["dpkg-deb", "-f", deb, "Version"]).strip()
                   for deb in debs}) if debs else "no package in build/glycin"


def changelog_version():
    """The newest entry of the changelog the packages carry, as `nelvo (x.y.z)`."""
    with gzip.open(built("native", "packaging", "changelog.gz"), "rt") as f:
        return re.match(r"nelvo \(([^)]*)\)", f.readline()).group(1)


def release_archive():
    archives = glob.glob(os.path.join(ROOT, "dist", "nelvo-*-windows.zip"))
    if len(archives) != 1:
        raise ValueError("%d release archives in dist/" % len(archives))
    return archives[0]


def archive_name_version():
    return re.fullmatch(r"nelvo-(.*)-windows\.zip", os.path.basename(release_archive())).group(1)


def install_guide_version():
    """The version the guide's first line names, as `NELVO x.y.z for Windows`."""
    with zipfile.ZipFile(release_archive()) as z:
        (guide,) = [n for n in z.namelist() if n.endswith("/INSTALL.txt")]
        first = z.read(guide).decode().splitlines()[0]
    return re.fullmatch(r"NELVO (\S+) for Windows", first).group(1)


def msi_property(arch, name):
    """A property of the Windows Installer package for `arch` in dist/."""
    (package,) = glob.glob(os.path.join(ROOT, "dist", "nelvo-*-%s.msi" % arch))
    table = run(["msiinfo", "export", package, "Property"])
    return re.search(r"^%s\t(.*?)\r?$" % name, table, re.M).group(1)


def msi_names_version():
    """The version both packages' names give, as nelvo-x.y.z-ARCH.msi."""
    names = {arch: os.path.basename(glob.glob(os.path.join(ROOT, "dist", "nelvo-*-%s.msi" % arch))[0])
             for arch in ("x64", "x86")}
    return agreed({arch: re.fullmatch(r"nelvo-(.*)-%s\.msi" % arch, name).group(1)
                   for arch, name in names.items()})


def winget_version():
    """PackageVersion in every file of the winget manifest."""
    found = {}
    for path in glob.glob(os.path.join(ROOT, "dist", "winget", "*.yaml")):
        with open(path) as f:
            found[os.path.basename(path)] = re.search(r"^PackageVersion: (\S+)$", f.read(), re.M).group(1)
    if not found:
        raise ValueError("no winget manifest in dist/winget")
    return agreed(found)


def npm_version():
    """The npm package's version, by its tarball's name and its package.json."""
    (tarball,) = glob.glob(os.path.join(ROOT, "dist", "nelvo-qg3-*.tgz"))
    with tarfile.open(tarball) as t:
        manifest = json.load(t.extractfile("package/package.json"))
    named = re.fullmatch(r"nelvo-qg3-(.*)\.tgz", os.path.basename(tarball)).group(1)
    return agreed({"name": named, "package.json": manifest["version"]})


def wheel_version():
    # Debian's Python, pip and hatchling, as a user without a package index
    # builds it.
    with tempfile.TemporaryDirectory() as out:
        run(["/usr/bin/python3", "-m", "pip", "wheel", "--quiet", "--no-deps", "--no-index",
             "--no-build-isolation", "--wheel-dir", out, os.path.join(ROOT, "python")],
            env=dict(os.environ, PIP_NO_CACHE_DIR="1"))
        (wheel,) = glob.glob(os.path.join(out, "*.whl"))
        with zipfile.ZipFile(wheel) as z:
            (metadata,) = [n for n in z.namelist() if n.endswith(".dist-info/METADATA")]
            text = z.read(metadata).decode()
    return re.search(r"^Version: (\S+)$", text, re.M).group(1)


def built(*parts):
    return os.path.join(BUILD, *parts)


ARTEFACTS = [
    ("NELVO.SPI, fixed version", dotted, lambda: fixed_version(built("win32", "NELVO.SPI"))),
    ("NELVO.SPI, version strings", commas, lambda: string_version(built("win32", "NELVO.SPI"))),
    ("x86 nelvo-wic.dll, fixed version", dotted,
     lambda: fixed_version(built("win32", "nelvo-wic.dll"))),
    ("x86 nelvo-wic.dll, version strings", dotted,
     lambda: string_version(built("win32", "nelvo-wic.dll"))),
    ("x64 nelvo-wic.dll, fixed version", dotted,
     lambda: fixed_version(built("win64", "nelvo-wic.dll"))),
    ("x64 nelvo-wic.dll, version strings", dotted,
     lambda: string_version(built("win64", "nelvo-wic.dll"))),
    ("qg3 --version", dotted, lambda: program_version([built("native", "tools", "qg3", "qg3")])),
    ("qg3.exe --version", dotted, lambda: program_version(WINE + [built("win32", "qg3.exe")])),
    ("Debian packages", release, deb_version),
    ("Debian changelog's newest entry", release, changelog_version),
    ("glycin loader's Debian package", release, glycin_deb_version),
    ("x64 MSI's ProductVersion", dotted, lambda: msi_property("x64", "ProductVersion")),
    ("x86 MSI's ProductVersion", dotted, lambda: msi_property("x86", "ProductVersion")),
    ("MSI packages' names", release, msi_names_version),
    ("winget manifest", dotted, winget_version),
    ("release archive's name", release, archive_name_version),
    ("release archive's INSTALL.txt", release, install_guide_version),
    ("pillow-qg3 wheel's metadata", release, wheel_version),
    ("npm package", release, npm_version),
]


def main():
    version = project_version()
    print("NELVO %s (release %s), from the project() line of CMakeLists.txt"
          % (dotted(version), release(version)))
    for what, form, read in ARTEFACTS:
        try:
            found = read()
        except Exception as e:  # a missing build or a damaged file fails its row
            found = "unreadable (%s: %s)" % (type(e).__name__, e)
        if found is None:
            print("skipped %-36s not built on this machine" % what)
            continue
        check(found == form(version), "%-36s %s" % (what, found))
    finish()


if __name__ == "__main__":
    main()
