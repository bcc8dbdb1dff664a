"""Builds pillow-qg3's wheel and source archive with the standard library
alone, so that `pip install ./python` needs nothing from a package index:
the package is two pure-Python files, and a build backend fetched into an
isolated environment would be the only download of the whole install.

The hooks are those pip calls (PEP 517, and PEP 660 for `pip install -e`).
"""

import base64
import hashlib
import io
import os
import tarfile
import zipfile

NAME = "pillow-qg3"
VERSION = "0.1.0"
PACKAGE = "pillow_qg3"
METADATA = f"""Metadata-Version: 2.1
Name: {NAME}
Version: {VERSION}
Summary: QG3 pictures in Pillow: open and save the format
License: MIT
Requires-Python: >=3.7
Requires-Dist: Pillow>=9

Import pillow_qg3 and Pillow opens .qg3 files (mode RGB, each RGB565
channel widened by repeating its top bits) and saves them with
format="QG3" or a .qg3 name (each channel rounded to the nearest level).
"""
WHEEL = """Wheel-Version: 1.0
Generator: pillow_qg3_build
Root-Is-Purelib: true
Tag: py3-none-any
"""

_SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_DIST = NAME.replace("-", "_")
_INFO = f"{_DIST}-{VERSION}.dist-info"


def _package_files():
    """(path in the archive, path on disk) of each module, in a fixed order."""
    folder = os.path.join(_SOURCE, PACKAGE)
    names = sorted(n for n in os.listdir(folder) if n.endswith(".py"))
    return [(f"{PACKAGE}/{n}", os.path.join(folder, n)) for n in names]


def _write_wheel(directory, contents):
    """A wheel of `contents` (archive path -> bytes) and its dist-info."""
    contents = dict(contents)
    contents[f"{_INFO}/METADATA"] = METADATA.encode()
    contents[f"{_INFO}/WHEEL"] = WHEEL.encode()
    record = []
    for path, data in contents.items():
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record.append(f"{path},sha256={digest},{len(data)}")
    record.append(f"{_INFO}/RECORD,,")
    contents[f"{_INFO}/RECORD"] = ("\n".join(record) + "\n").encode()

    name = f"{_DIST}-{VERSION}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in contents.items():
            # A fixed date, so that two builds give the same bytes.
            entry = zipfile.ZipInfo(path, date_time=(1980, 1, 1, 0, 0, 0))
            entry.external_attr = 0o644 << 16
            wheel.writestr(entry, data, zipfile.ZIP_DEFLATED)
    return name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = {}
    for path, disk in _package_files():
        with open(disk, "rb") as f:
            files[path] = f.read()
    return _write_wheel(wheel_directory, files)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # The package stays where it is; a .pth line puts its folder on the path.
    return _write_wheel(wheel_directory, {f"{_DIST}.pth": (_SOURCE + "\n").encode()})


def build_sdist(sdist_directory, config_settings=None):
    base = f"{_DIST}-{VERSION}"
    name = f"{base}.tar.gz"
    members = [("PKG-INFO", METADATA.encode())]
    for relative in ("pyproject.toml", "README.md", "backend/pillow_qg3_build.py"):
        with open(os.path.join(_SOURCE, relative), "rb") as f:
            members.append((relative, f.read()))
    for path, disk in _package_files():
        with open(disk, "rb") as f:
            members.append((path, f.read()))
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for relative, data in members:
            info = tarfile.TarInfo(f"{base}/{relative}")
            info.size = len(data)
            info.mode = 0o644
            tar.addfile(info, io.BytesIO(data))
    return name
