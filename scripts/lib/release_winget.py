#!/usr/bin/env python3
"""Writes the winget manifest of a release: the version, installer and
default-locale files, for the packages given, with each package's SHA-256
and product code read from the package itself.

usage: release_winget.py OUT_FOLDER URL PACKAGE.msi...

URL is the address of the folder the packages are published in; each
package's address is URL/its file name. A package's architecture is the x64
or x86 in its name.
"""
import hashlib
import os
import re
import subprocess
import sys

IDENTIFIER = "NELVO.NELVO"
SCHEMA = "1.6.0"


def property_of(package, name):
    rows = subprocess.run(["msiinfo", "export", package, "Property"], capture_output=True, text=True,
                          check=True).stdout.splitlines()
    for row in rows:
        key, _, value = row.partition("\t")
        if key == name:
            return value
    sys.exit("release_winget.py: %s has no %s" % (package, name))


def quoted(text):
    return "'%s'" % text.replace("'", "''")


def write(folder, kind, version, lines):
    name = IDENTIFIER + ("" if kind == "version" else ".installer" if kind == "installer" else ".locale.en-US")
    header = ["PackageIdentifier: " + IDENTIFIER, "PackageVersion: " + version]
    footer = ["ManifestType: " + kind, "ManifestVersion: " + SCHEMA]
    with open(os.path.join(folder, name + ".yaml"), "w", newline="\n") as f:
        f.write("\n".join(header + lines + footer) + "\n")


def main(folder, url, packages):
    os.makedirs(folder, exist_ok=True)
    version = property_of(packages[0], "ProductVersion")
    installers = []
    for package in sorted(packages):
        arch = re.search(r"-(x64|x86)\.msi$", package)
        if not arch:
            sys.exit("release_winget.py: no x64 or x86 in the name %s" % package)
        if property_of(package, "ProductVersion") != version:
            sys.exit("release_winget.py: the packages are of different versions")
        with open(package, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest().upper()
        installers += ["- Architecture: " + arch.group(1),
                       "  InstallerUrl: %s/%s" % (url.rstrip("/"), os.path.basename(package)),
                       "  InstallerSha256: " + digest,
                       "  ProductCode: " + quoted(property_of(package, "ProductCode"))]
    write(folder, "version", version, ["DefaultLocale: en-US"])
    write(folder, "installer", version, [
        "InstallerType: wix",
        "Scope: machine",
        "InstallModes:", "- interactive", "- silent", "- silentWithProgress",
        "UpgradeBehavior: install",
        "Commands:", "- qg3",
        "FileExtensions:", "- qg3",
        "Installers:"] + installers)
    write(folder, "defaultLocale", version, [
        "PackageLocale: en-US",
        "Publisher: The NELVO developers",
        "PackageName: NELVO",
        "License: MIT",
        "ShortDescription: QG3 pictures in every Windows program that opens pictures through the system, "
        "the viewer plug-in and the qg3 converter",
        "Tags:", "- qg3", "- image", "- wic", "- thumbnails"])


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
