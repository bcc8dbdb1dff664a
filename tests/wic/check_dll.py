#!/usr/bin/env python3
"""Checks a WIC decoder DLL as shipped: the four COM server exports under
their plain names and nothing else; system DLLs alone among its imports, so
that nothing needs to lie beside it; no debug sections; and no link time in
its header, so that two builds give the same bytes.

usage: check_dll.py OBJDUMP DLL
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "kit"))
from checklist import check, finish  # noqa: E402

EXPORTS = ["DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"]
# Every Windows since Vista has these.
SYSTEM_DLLS = {"KERNEL32.dll", "ADVAPI32.dll", "ole32.dll", "SHELL32.dll", "msvcrt.dll"}


def main(objdump, dll):
    dump = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    table = dump.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    exports = sorted(re.findall(r"\[\s*\d+\] (\S+)", table))
    check(exports == EXPORTS, "exports exactly %s (found %s)" % (", ".join(EXPORTS), ", ".join(exports)))
    imports = re.findall(r"DLL Name: (\S+)", dump)
    strangers = [name for name in imports if name not in SYSTEM_DLLS]
    check(imports and not strangers, "imports system DLLs alone (found %s)" % ", ".join(imports))
    stamp = re.search(r"^Time/Date\s+(.*)$", dump, re.MULTILINE)
    check(stamp is not None and stamp.group(1).strip().startswith("Thu Jan  1 00:00:00 1970"),
          "no link time in the header (%s)" % (stamp.group(1).strip() if stamp else "none"))
    sections = subprocess.run([objdump, "-h", dll], check=True, capture_output=True, text=True).stdout
    check(not re.search(r"\s\.(debug|stab)", sections), "stripped: no debug sections")
    finish()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
