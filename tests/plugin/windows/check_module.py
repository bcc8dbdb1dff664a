#!/usr/bin/env python3
"""Checks NELVO.SPI as shipped: exactly the four exports, undecorated and
popping their own arguments; KERNEL32.dll as its only import; no TLS
directory; and the same bytes from two clean builds in different folders.

usage: check_module.py NELVO.SPI SOURCE_DIR [--reproducible]
"""
import os
import re
import subprocess
import sys
import tempfile

OBJDUMP = "i686-w64-mingw32-objdump"
# Each export and the bytes of arguments it removes from the stack.
EXPORTS = {"GetPluginInfo": 12, "IsSupported": 8, "GetPictureInfo": 16, "GetPicture": 28}

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kit"))
from checklist import check, finish  # noqa: E402


def headers(module):
    return subprocess.run([OBJDUMP, "-p", module], check=True, capture_output=True, text=True).stdout


def export_rvas(dump):
    """Name -> RVA, from the export address and name-pointer tables."""
    addresses = {int(i): int(rva, 16) for i, rva in
                 re.findall(r"\[\s*(\d+)\] \+base\[\s*\d+\]\s+([0-9a-f]+) Export RVA", dump)}
    table = dump.split("[Ordinal/Name Pointer] Table", 1)[1]
    names = re.findall(r"\[\s*(\d+)\] (\S+)", table.split("\n\n", 1)[0])
    return {name: addresses[int(i)] for i, name in names}


def argument_bytes(module, image_base, rva):
    """The immediate of the first return in the function at `rva`."""
    start = image_base + rva
    listing = subprocess.run([OBJDUMP, "-d", "--start-address=%#x" % start,
                              "--stop-address=%#x" % (start + 4096), module],
                             check=True, capture_output=True, text=True).stdout
    for line in listing.splitlines():
        m = re.search(r"\tret\s*(\$0x([0-9a-f]+))?\s*$", line)
        if m:
            return int(m.group(2), 16) if m.group(2) else 0
    return None


def check_module(module):
    dump = headers(module)
    image_base = int(re.search(r"ImageBase\s+([0-9a-f]+)", dump).group(1), 16)
    rvas = export_rvas(dump)
    check(sorted(rvas) == sorted(EXPORTS), "exports exactly %s (found %s)"
          % (", ".join(sorted(EXPORTS)), ", ".join(sorted(rvas))))
    for name, size in EXPORTS.items():
        if name in rvas:
            popped = argument_bytes(module, image_base, rvas[name])
            check(popped == size, "%s removes its %d argument bytes (ret %s)" % (name, size, popped))
    imports = re.findall(r"DLL Name: (\S+)", dump)
    check(imports == ["KERNEL32.dll"], "imports KERNEL32.dll alone (found %s)" % ", ".join(imports))
    tls = re.search(r"Entry 9 ([0-9a-f]+) ([0-9a-f]+) Thread Storage Directory", dump)
    check(tls is not None and int(tls.group(1), 16) == 0 and int(tls.group(2), 16) == 0,
          "no TLS directory")
    sections = subprocess.run([OBJDUMP, "-h", module], check=True, capture_output=True,
                              text=True).stdout
    check(not re.search(r"\s\.(debug|stab)", sections), "stripped: no debug sections")


def build_module(source, folder):
    subprocess.run(["cmake", "--preset", "release", "-B", folder], cwd=source, check=True,
                   capture_output=True)
    subprocess.run(["cmake", "--build", folder, "--target", "nelvo_spi"], check=True,
                   capture_output=True)
    with open(os.path.join(folder, "NELVO.SPI"), "rb") as f:
        return f.read()


def check_reproducible(module, source):
    # Two clean builds in folders of different names and depths: no time
    # stamp and no build path may reach the module.
    with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
        first = build_module(source, os.path.join(a, "one"))
        second = build_module(source, os.path.join(b, "second", "build"))
    check(first == second, "two clean builds give the same bytes")
    with open(module, "rb") as f:
        check(f.read() == first, "the tested module is the one a clean build gives")


def main():
    module, source = sys.argv[1], sys.argv[2]
    check_module(module)
    if "--reproducible" in sys.argv[3:]:
        check_reproducible(module, source)
    finish()


if __name__ == "__main__":
    main()
