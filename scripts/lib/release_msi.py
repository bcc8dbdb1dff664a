#!/usr/bin/env python3
"""Makes a Windows Installer package of NELVO from installer/nelvo.wxs with
Debian's msitools, the same bytes whenever its inputs are.

usage: release_msi.py OUT.msi ARCH X86_BUILD [X64_BUILD] [--version=V] [--epoch=SECONDS]

ARCH is x64 (both decoders, for 64-bit Windows; needs X64_BUILD) or x86.
The build folders are a 32-bit and a 64-bit Windows build of this tree:
qg3.exe, NELVO.SPI, the icon and the x86 decoder come from X86_BUILD. The
version is the build's own (generated/nelvo/version.h) unless --version
gives another, as the tests do for a package older than this one.

wixl builds WiX 3 sources but implements only part of them. What
installer/nelvo.wxs uses beyond that part is taken out of the preprocessed
source before wixl sees it and written into the tables afterwards with
msibuild: binary registry values (wixl stores them as text, which the
imaging factory cannot match as a pattern), registry keys created or
removed whole, Environment, feature and component conditions, and
RegistrySearch. wixl stamps the time of the build and a random package code
into the summary: the time is pinned to EPOCH (default: the commit's), the
package code derived from the package's inputs, and the product code from
the version, so that every build of a commit gives the same bytes and every
version is a new product that upgrades the last.
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import uuid
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SOURCE = os.path.join(ROOT, "installer", "nelvo.wxs")
WIX = "http://schemas.microsoft.com/wix/2006/wi"
# Product and package codes are name-based UUIDs in a space of our own.
NAMESPACE = uuid.UUID("6B1E0F52-3C4D-4A8B-9E27-5D81C0A3F6E4")

ROOTS = {"HKCR": 0, "HKCU": 1, "HKLM": 2, "HKU": 3, "HKMU": -1}


def q(name):
    return "{%s}%s" % (WIX, name)


def build_version(build):
    with open(os.path.join(build, "generated", "nelvo", "version.h")) as f:
        found = re.search(r'#define NELVO_VERSION_DOTTED "([0-9.]+)"', f.read())
    if not found:
        sys.exit("release_msi.py: no NELVO_VERSION_DOTTED in %s" % build)
    return found.group(1)


def stage(folder, arch, x86, x64, version, epoch):
    """Copies what the package holds into `folder`, text with Windows line
    endings, every file dated `epoch` (the cabinet keeps the dates)."""
    files = {
        "qg3.exe": os.path.join(x86, "qg3.exe"),
        "NELVO.SPI": os.path.join(x86, "NELVO.SPI"),
        "nelvo.ico": os.path.join(x86, "generated", "nelvo.ico"),
        "x86/nelvo-wic.dll": os.path.join(x86, "nelvo-wic.dll"),
    }
    actions = x64 if arch == "x64" else x86
    files["nelvo-msi-actions.dll"] = os.path.join(actions, "nelvo-msi-actions.dll")
    if arch == "x64":
        files["x64/nelvo-wic.dll"] = os.path.join(x64, "nelvo-wic.dll")
    texts = {"README.txt": os.path.join(ROOT, "installer", "readme.txt"),
             "LICENSE.txt": os.path.join(ROOT, "LICENSE")}
    digest = hashlib.sha256()
    for name in sorted(files) + sorted(texts):
        with open(files.get(name) or texts[name], "rb") as f:
            data = f.read()
        if name in texts:
            data = data.replace(b"@VERSION@", version.encode())
            data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (epoch, epoch))
        digest.update(b"%s %d\n" % (name.encode(), len(data)))
        digest.update(data)
    return digest


def sql(value):
    return "%d" % value if isinstance(value, int) else "'%s'" % value.replace("'", "''")


def insert(table, **row):
    """An INSERT of the columns given; libmsi's SQL has no NULL, so a column
    left out is null."""
    names = [name for name, value in row.items() if value is not None]
    return "INSERT INTO `%s` (%s) VALUES (%s)" % (
        table, ", ".join("`%s`" % name for name in names), ", ".join(sql(row[name]) for name in names))


class Extras:
    """What wixl leaves out, gathered from the preprocessed source as the
    SQL that puts it into the tables."""

    def __init__(self, arch):
        self.arch = arch
        self.queries = []
        self.binary = []

    def registry_keys(self, tree):
        for component in tree.iter(q("Component")):
            made = 0
            for key in list(component.iter(q("RegistryKey"))):
                create = key.attrib.pop("ForceCreateOnInstall", "no") == "yes"
                delete = key.attrib.pop("ForceDeleteOnUninstall", "no") == "yes"
                if create or delete:
                    made += 1
                    name = "*" if create and delete else "+" if create else "-"
                    self.queries.append(insert("Registry", Registry="key%d.%s" % (made, component.get("Id")),
                                               Root=ROOTS[key.get("Root")], Key=key.get("Key"), Name=name,
                                               Component_=component.get("Id")))
                if not len(key):
                    # A key with no values was only there for the row above.
                    self.parent(tree, key).remove(key)
            for value in component.iter(q("RegistryValue")):
                if value.get("Type") == "binary":
                    if not value.get("Id"):
                        sys.exit("release_msi.py: a binary RegistryValue needs an Id")
                    # Written as text: the hex digits are kept, the marker is ours.
                    self.queries.append("UPDATE `Registry` SET `Value` = %s WHERE `Registry` = %s"
                                        % (sql("#x" + value.get("Value")), sql(value.get("Id"))))
                    value.set("Type", "string")

    def environment(self, tree):
        rows = []
        for component in list(tree.iter(q("Component"))):
            for env in list(component.findall(q("Environment"))):
                if (env.get("Action"), env.get("Part")) != ("set", "last"):
                    sys.exit("release_msi.py: only Environment Action=set Part=last is implemented")
                # = set at install, - removed on removal, * the system's.
                prefix = "=" + ("-" if env.get("Permanent", "no") == "no" else "")
                prefix += "*" if env.get("System") == "yes" else ""
                rows.append((env.get("Id"), prefix + env.get("Name"), "[~];" + env.get("Value"),
                             component.get("Id")))
                component.remove(env)
        if rows:
            self.queries.append(
                "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL "
                "LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL "
                "PRIMARY KEY `Environment`)")
            for row in rows:
                self.queries.append(insert("Environment", Environment=row[0], Name=row[1], Value=row[2],
                                           Component_=row[3]))
            self.sequence("InstallExecuteSequence", "RemoveEnvironmentStrings", 3300)
            self.sequence("InstallExecuteSequence", "WriteEnvironmentStrings", 5200)

    def conditions(self, tree):
        rows = []
        for feature in tree.iter(q("Feature")):
            for condition in list(feature.findall(q("Condition"))):
                rows.append((feature.get("Id"), int(condition.get("Level")), condition.text.strip()))
                feature.remove(condition)
        if rows:
            self.queries.append(
                "CREATE TABLE `Condition` (`Feature_` CHAR(38) NOT NULL, `Level` SHORT NOT NULL, "
                "`Condition` CHAR(255) PRIMARY KEY `Feature_`, `Level`)")
            for feature, level, text in rows:
                self.queries.append(insert("Condition", Feature_=feature, Level=level, Condition=text))
        for component in tree.iter(q("Component")):
            for condition in list(component.findall(q("Condition"))):
                self.queries.append("UPDATE `Component` SET `Condition` = %s WHERE `Component` = %s"
                                    % (sql(condition.text.strip()), sql(component.get("Id"))))
                component.remove(condition)

    def searches(self, tree):
        found = False
        for parent in tree.iter():
            for prop in list(parent.findall(q("Property"))):
                search = prop.find(q("RegistrySearch"))
                if search is None:
                    continue
                if search.get("Type") != "raw":
                    sys.exit("release_msi.py: only RegistrySearch Type=raw is implemented")
                # 2: the raw value; 16: in the 64-bit view.
                kind = 2 + (16 if search.get("Win64") == "yes" else 0)
                self.queries.append(insert("RegLocator", Signature_=search.get("Id"), Root=ROOTS[search.get("Root")],
                                           Key=search.get("Key"), Name=search.get("Name"), Type=kind))
                self.queries.append(insert("AppSearch", Property=prop.get("Id"), Signature_=search.get("Id")))
                parent.remove(prop)
                found = True
        if found:
            self.sequence("InstallUISequence", "AppSearch", 50)
            self.sequence("InstallExecuteSequence", "AppSearch", 50)

    def upgrade(self, tree):
        """wixl runs the removal of an older version after everything else,
        whatever the source asks; early, the older version is gone before
        this one writes a key, and no component is shared between them."""
        for major in tree.iter(q("MajorUpgrade")):
            schedule = major.attrib.pop("Schedule", "afterInstallValidate")
            if schedule != "afterInstallValidate":
                sys.exit("release_msi.py: only MajorUpgrade Schedule=afterInstallValidate is implemented")
            self.queries.append("UPDATE `InstallExecuteSequence` SET `Sequence` = 1401 "
                                "WHERE `Action` = 'RemoveExistingProducts'")

    def sequence(self, table, action, number):
        self.queries.append(insert(table, Action=action, Sequence=number))

    @staticmethod
    def parent(tree, child):
        for node in tree.iter():
            if child in list(node):
                return node
        raise ValueError("no parent")


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        sys.exit("release_msi.py: %s failed:\n%s%s" % (command[0], done.stdout, done.stderr))
    return done.stdout


def main():
    parser = argparse.ArgumentParser(usage=__doc__.split("\n\n")[1])
    parser.add_argument("out")
    parser.add_argument("arch", choices=["x64", "x86"])
    parser.add_argument("x86_build")
    parser.add_argument("x64_build", nargs="?")
    parser.add_argument("--version")
    parser.add_argument("--epoch", type=int)
    args = parser.parse_args()
    if args.arch == "x64" and not args.x64_build:
        parser.error("the x64 package needs a 64-bit build folder too")
    version = args.version or build_version(args.x86_build)
    epoch = args.epoch
    if epoch is None:
        epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or subprocess.run(
            ["git", "-C", ROOT, "log", "-1", "--format=%ct"], capture_output=True, text=True).stdout.strip()
            or 315532800)
    product = "{%s}" % str(uuid.uuid5(NAMESPACE, "product %s %s" % (args.arch, version))).upper()

    with tempfile.TemporaryDirectory() as staging:
        digest = stage(staging, args.arch, args.x86_build, args.x64_build, version, epoch)
        defines = ["-D", "Version=" + version, "-D", "Arch=" + args.arch, "-D", "ProductCode=" + product]
        with open(SOURCE, "rb") as f:
            digest.update(f.read())
        source = run(["wixl", "-E", "-a", args.arch] + defines + [SOURCE], cwd=os.path.dirname(SOURCE))
        ET.register_namespace("", WIX)
        tree = ET.ElementTree(ET.fromstring(source))
        extras = Extras(args.arch)
        extras.registry_keys(tree)
        extras.environment(tree)
        extras.conditions(tree)
        extras.searches(tree)
        extras.upgrade(tree)
        reduced = os.path.join(staging, "reduced.wxs")
        tree.write(reduced, encoding="utf-8", xml_declaration=True)
        digest.update(source.encode())
        package = "{%s}" % str(uuid.uuid5(NAMESPACE, "package " + digest.hexdigest())).upper()

        out = os.path.abspath(args.out)
        partial = out + ".part"
        stamp = subprocess.run(["date", "-u", "-d", "@%d" % epoch, "+%Y-%m-%d %H:%M:%S"], capture_output=True,
                               text=True, check=True).stdout.strip()
        # The summary's two dates are wixl's clock; the cabinet's are the files'.
        env = dict(os.environ, TZ="UTC")
        run(["faketime", "-f", stamp, "wixl", "-a", args.arch, "-o", partial, reduced], cwd=staging, env=env)
        queries = [part for query in extras.queries for part in ("-q", query)]
        run(["faketime", "-f", stamp, "msibuild", partial] + queries, env=env)
        template = ("x64" if args.arch == "x64" else "Intel") + ";1033"
        run(["faketime", "-f", stamp, "msibuild", partial, "-s", "NELVO", "The NELVO developers", template, package],
            env=env)
        os.replace(partial, out)


if __name__ == "__main__":
    main()
