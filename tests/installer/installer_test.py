#!/usr/bin/env python3
"""The Windows Installer packages under Wine, each in a prefix of its own,
from first install to removal.

usage: installer_test.py X86_BUILD X64_BUILD WORK

Builds both packages (twice: the bytes must not change) and a package of a
lower version, checks their tables, then in a 64-bit prefix:

  1. registers both DLLs with regsvr32 from a folder that is then deleted,
     as a user of the zip archive may have left them, and keeps what
     DllRegisterServer wrote;
  2. installs the lower version, then upgrades it in place to this one;
     this version's registry keys must be DllRegisterServer's, key for key,
     in both views, and the shell must be told (SHChangeNotify with
     SHCNE_ASSOCCHANGED, seen in a Wine relay trace of the custom action);
  3. opens pictures through the system's imaging factory from a 64-bit and
     a 32-bit program (the WIC tests, on the installed DLLs);
  4. checks the Apps & features entry and PATH;
  5. repairs a deleted DLL and key, and refuses a downgrade with its message;
  6. removes the package: no file and no key of ours is left, the registry
     is what it was before step 1, and the shell is told again.

The x86 package goes through the same in a 32-bit prefix. Prefixes live in
WORK and are made again when a key of ours is found in them at the start.
"""
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "kit"))
from checklist import check, finish  # noqa: E402

CLASS = "{23b554e2-1ad7-40bd-8375-23599048b9eb}"
# Where a key of ours may lie, in lower case.
OURS = re.compile(r"(^|\\)(\.qg3|nelvo\.qg3)(\\|$)|" + re.escape(CLASS))
UNINSTALL = r"software\microsoft\windows\currentversion\uninstall"
# Windows Installer's exit codes as a Linux parent sees them: eight bits.
SUCCESS = {0, 3010 % 256}
FAILED_INSTALL = 1603 % 256
ENVIRONMENT = r"system\currentcontrolset\control\session manager\environment"


# --- the registry as Wine keeps it --------------------------------------

def read_hive(path):
    """A Wine registry file as {key: {value name: data}}, names in lower
    case, times left out."""
    keys = {}
    current = None
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read().replace("\\\n", "")
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("["):
            name = line[1:line.rindex("]")].replace("\\\\", "\\").lower()
            current = keys.setdefault(name, {})
        elif current is not None and line and not line.startswith("#") and "=" in line:
            if line.startswith("@="):
                current["@"] = line[2:]
            else:
                end = line.index('"=', 1)
                current[line[1:end].replace("\\\\", "\\").lower()] = line[end + 2:]
    return keys


class Prefix:
    def __init__(self, folder, bits):
        self.folder = folder
        self.bits = bits
        self.drive = os.path.join(folder, "drive_c")

    def wine(self, args, debug=None, timeout=900):
        """The project's Wine runner, in this prefix (made when missing)."""
        env = dict(os.environ, WINEPREFIX=self.folder)
        env.pop("WINEDEBUG", None)
        if debug:
            env["WINEDEBUG"] = debug
        runner = os.path.join(ROOT, "scripts", "lib", "wine-run.sh")
        return subprocess.run([runner, "win%d" % self.bits] + args, env=env, capture_output=True, text=True,
                              errors="replace", timeout=timeout)

    def settle(self):
        """Waits until Wine has ended and written the registry to disk."""
        subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=self.folder))

    def registry(self):
        self.settle()
        keys = {}
        for hive, root in (("system.reg", "hklm"), ("user.reg", "hkcu")):
            for key, values in read_hive(os.path.join(self.folder, hive)).items():
                keys[root + "\\" + key] = values
        return keys

    def create(self):
        if os.path.exists(self.folder):
            shutil.rmtree(self.folder)
        # The runner makes the prefix before its first program, here the
        # relay trace's setting that shows the custom action's call to the
        # shell.
        self.wine(["reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/d",
                   "shell32.SHChangeNotify", "/f"])
        self.settle()

    def windows_path(self, path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def msiexec(self, args, package, trace=False, log=None):
        """msiexec ARGS PACKAGE /qn, with a log at the Windows path LOG."""
        command = ["msiexec"] + args + [self.windows_path(package), "/qn"]
        if log:
            command += ["/l*", log]
        done = self.wine(command, debug="-all,+relay" if trace else None)
        self.settle()
        return done


def ours(keys):
    return {key: values for key, values in keys.items() if OURS.search(key)}


def dll_paths_as_names(keys, paths):
    """Each DLL's path in InprocServer32 replaced by its kind, so that two
    installations in different folders compare equal."""
    out = {}
    for key, values in keys.items():
        out[key] = dict(values)
        if key.endswith("\\inprocserver32") and "@" in values:
            for kind, path in paths.items():
                if values["@"].lower() == ('"%s"' % path.replace("\\", "\\\\")).lower():
                    out[key]["@"] = "<%s DLL>" % kind
    return out


# Windows Installer's own folders of products, features and components:
# made empty by the first installation and kept, as on Windows.
INSTALLER_FOLDERS = {
    r"hklm\software\classes\installer\features",
    r"hklm\software\classes\installer\products",
    r"hklm\software\classes\installer\upgradecodes",
    r"hklm\software\microsoft\windows\currentversion\installer\upgradecodes",
    r"hklm\software\microsoft\windows\currentversion\installer\userdata\s-1-5-18\components",
    r"hklm\software\microsoft\windows\currentversion\installer\userdata\s-1-5-18\products",
}


def path_entries(value):
    """PATH's folders. Wine's msiexec leaves the separator of an entry it
    removed (and writes its own beside the table's), so empty entries do not
    count."""
    text = value.split(":", 1)[1] if value.startswith("str(") else value
    return [entry.lower() for entry in text.strip('"').split(";") if entry]


def same_value(key, name, old, new):
    if key == "hklm\\" + ENVIRONMENT and name == "path" and old and new:
        return path_entries(old) == path_entries(new)
    # Wine stamps the display driver's date at every start.
    return old == new or name == "driverdatedata"


def differences(before, after):
    """Every key and value that differs, one line each."""
    lines = []
    for key in sorted(set(before) | set(after)):
        if key not in before:
            if key in INSTALLER_FOLDERS and not after[key]:
                continue
            lines.append("added key %s %s" % (key, after[key]))
        elif key not in after:
            lines.append("removed key %s" % key)
        else:
            for name in sorted(set(before[key]) | set(after[key])):
                if not same_value(key, name, before[key].get(name), after[key].get(name)):
                    lines.append("%s [%s]: %s -> %s" % (key, name, before[key].get(name), after[key].get(name)))
    return lines


def uninstall_entries(keys):
    return {key: values for key, values in keys.items()
            if re.search(re.escape(UNINSTALL) + r"\\[^\\]+$", key) and values.get("displayname") == '"NELVO"'}


def shell_told(done):
    return "Call shell32.SHChangeNotify(08000000," in done.stderr


def files_under(folder):
    found = set()
    for here, _, names in os.walk(folder):
        for name in names:
            found.add(os.path.relpath(os.path.join(here, name), folder).lower())
    return found


# --- the packages ---------------------------------------------------------

def build(out, arch, x86, x64, version=None):
    command = [sys.executable, os.path.join(ROOT, "scripts", "lib", "release_msi.py"), out, arch, x86]
    if arch == "x64":
        command.append(x64)
    if version:
        command.append("--version=" + version)
    subprocess.run(command, check=True)


def table(package, name):
    done = subprocess.run(["msiinfo", "export", package, name], capture_output=True, text=True)
    return done.stdout.splitlines()[3:] if done.returncode == 0 else []


def check_tables(package, label):
    tables = subprocess.run(["msiinfo", "tables", package], capture_output=True, text=True,
                            check=True).stdout.split()
    print("        %s tables: %s" % (label, " ".join(sorted(tables))))
    check(not table(package, "SelfReg"), "%s: no self-registration rows" % label)
    actions = "\n".join(table(package, "CustomAction") + table(package, "InstallExecuteSequence"))
    check("regsvr32" not in actions.lower() and "SelfReg" not in actions,
          "%s: no regsvr32 action and no self-registration in the sequence" % label)
    binary = [row.split("\t") for row in table(package, "Registry") if row.split("\t")[3] in ("Pattern", "Mask")]
    check(binary and all(row[4].startswith("#x") and not row[4].startswith("##") for row in binary),
          "%s: Pattern and Mask are binary values (#x...)" % label)


def lower_version(version):
    """A version below `version` in the three fields Windows Installer
    compares."""
    a, b, c = (int(part) for part in version.split(".")[:3])
    return "%d.%d.%d" % ((a, b, c - 1) if c else (a, b - 1, 0) if b else (a - 1, 0, 0))


# --- one package's life ---------------------------------------------------

def lifecycle(prefix, arch, package, older, builds, work):
    label = "%s package" % arch
    started = time.monotonic()
    if not os.path.exists(os.path.join(prefix.folder, "system.reg")) or ours(prefix.registry()):
        prefix.create()
    before = prefix.registry()
    files_before = files_under(prefix.drive)
    kinds = ["x64", "x86"] if arch == "x64" else ["x86"]
    bits_of = {"x64": 64, "x86": 32}

    # 1. The zip archive's way, into a folder that is then deleted.
    zip_paths = {kind: "C:\\zip\\%s\\nelvo-wic.dll" % kind for kind in kinds}
    for kind in kinds:
        os.makedirs(os.path.join(prefix.drive, "zip", kind), exist_ok=True)
        shutil.copy(os.path.join(builds[kind], "nelvo-wic.dll"), os.path.join(prefix.drive, "zip", kind))
        regsvr32 = "C:\\windows\\syswow64\\regsvr32.exe" if kind == "x86" and arch == "x64" else "regsvr32"
        done = prefix.wine([regsvr32, "/s", zip_paths[kind]])
        check(done.returncode == 0, "%s: regsvr32 registers the %s DLL (exit %d)" % (label, kind, done.returncode))
    by_regsvr32 = dll_paths_as_names(ours(prefix.registry()), zip_paths)
    shutil.rmtree(os.path.join(prefix.drive, "zip"))

    # 2. Installed, over what regsvr32 left, upgrading an older version first.
    done = prefix.msiexec(["/i"], older)
    check(done.returncode == 0, "%s: the older version installs (exit %d)" % (label, done.returncode))
    done = prefix.msiexec(["/i"], package, trace=True)
    check(done.returncode in SUCCESS, "%s: msiexec /i ... /qn (exit %d)" % (label, done.returncode))
    check(shell_told(done), "%s: installing tells the shell (SHChangeNotify(SHCNE_ASSOCCHANGED))" % label)
    installed = prefix.registry()
    folder = "C:\\Program Files\\NELVO"
    by_package = dll_paths_as_names(ours(installed), {kind: "%s\\%s\\nelvo-wic.dll" % (folder, kind)
                                                       for kind in kinds})
    mismatch = differences(by_regsvr32, by_package)
    check(not mismatch, "%s: its registry keys are DllRegisterServer's, key for key, in both views%s"
          % (label, "".join("\n            " + line for line in mismatch)))
    print("        keys of ours after installing the %s:" % label)
    for key in sorted(by_package):
        print("          [%s] %s" % (key, " ".join("%s=%s" % item for item in sorted(by_package[key].items()))))
    entries = uninstall_entries(installed)
    version = next(iter(entries.values()), {}).get("displayversion", "").strip('"')
    check(len(entries) == 1, "%s: one Apps & features entry (the upgrade replaced the older)" % label)
    entry = next(iter(entries.values()), {})
    # Windows fills EstimatedSize from the package's costing; Wine writes 0.
    for name in ("publisher", "displayversion", "uninstallstring", "estimatedsize"):
        check(entry.get(name, "") not in ("", '""'), "%s: the entry's %s is %s" % (label, name, entry.get(name)))
    # The entry's icon is the product's, which Windows Installer keeps in a
    # folder of its own.
    icons = [values.get("producticon", "") for key, values in installed.items()
             if key.startswith("hklm\\software\\classes\\installer\\products\\")
             and values.get("productname") == '"NELVO"']
    icon = icons[0].strip('"').replace("\\\\", "/").replace("C:/", "") if len(icons) == 1 else ""
    check(icon.endswith("nelvo.ico") and os.path.isfile(os.path.join(prefix.drive, icon)),
          "%s: the entry's icon is the product's (%s)" % (label, icon))
    path = installed.get("hklm\\" + ENVIRONMENT, {}).get("path", "")
    check("program files\\\\nelvo" in path.lower(), "%s: qg3.exe's folder is on PATH (%s)" % (label, path))
    program_files = os.path.join(prefix.drive, "Program Files", "NELVO")
    check(files_under(program_files) == {"qg3.exe", "nelvo.spi", "readme.txt", "license.txt"} |
          {"%s/nelvo-wic.dll" % kind for kind in kinds}, "%s: the files in %s" % (label, folder))

    # 3. Pictures through the factory, from each kind of program.
    for kind in kinds:
        tests = os.path.join(builds[kind], "wic_tests.exe")
        done = prefix.wine([tests, "%s\\%s\\nelvo-wic.dll" % (folder, kind), "--installed"])
        passed = re.search(r"\[  PASSED  \] (\d+) test", done.stdout)
        check(done.returncode == 0 and passed is not None, "%s: a %d-bit program decodes through the factory "
              "(%s tests)" % (label, bits_of[kind], passed.group(1) if passed else "no"))
        if done.returncode != 0:
            print(done.stdout[-3000:])

    # 5. Repair, and a downgrade refused.
    dll = os.path.join(program_files, kinds[0], "nelvo-wic.dll")
    os.remove(dll)
    prefix.wine(["reg", "delete", "HKLM\\Software\\Classes\\CLSID\\%s\\Patterns" % CLASS.upper(), "/f",
                 "/reg:%d" % bits_of[kinds[0]]])
    # What msiexec /fomus and Apps & features' Repair do; Wine's msiexec
    # knows no product by a package's path after /f (1605), so the
    # properties are given as they are.
    done = prefix.msiexec(["REINSTALL=ALL", "REINSTALLMODE=omus", "/i"], package)
    repaired = prefix.registry()
    check(done.returncode == 0 and os.path.exists(dll) and
          ours(repaired) == ours(installed), "%s: repair puts back a deleted DLL and key (exit %d)"
          % (label, done.returncode))
    # With /qn Wine's msiexec logs that the launch conditions failed but
    # not the message; the message is the package's.
    done = prefix.msiexec(["/i"], older, log="C:\\downgrade.log")
    with open(os.path.join(prefix.drive, "downgrade.log"), "rb") as f:
        said = f.read().decode("utf-8", errors="replace")
    os.remove(os.path.join(prefix.drive, "downgrade.log"))
    conditions = dict(row.split("\t", 1) for row in table(older, "LaunchCondition"))
    check(done.returncode == FAILED_INSTALL and "Action start" in said and
          "InstallFiles" not in said and
          conditions.get("NOT WIX_DOWNGRADE_DETECTED", "").startswith("A newer version of NELVO is already "
                                                                       "installed"),
          "%s: an older version is refused, by the launch condition that says \"%s\" (exit %d)"
          % (label, conditions.get("NOT WIX_DOWNGRADE_DETECTED"), done.returncode))
    check(uninstall_entries(prefix.registry()) == entries, "%s: the refused downgrade left this version" % label)

    # 6. Removed: nothing of ours, the registry as before.
    done = prefix.msiexec(["/x"], package, trace=True)
    check(done.returncode in SUCCESS, "%s: msiexec /x ... /qn (exit %d)" % (label, done.returncode))
    check(shell_told(done), "%s: removing tells the shell" % label)
    after = prefix.registry()
    changed = differences(before, after)
    check(not changed, "%s: the registry after removal is the registry before the first install%s"
          % (label, "".join("\n            " + line for line in changed)))
    left = files_under(prefix.drive) - files_before
    check(not left, "%s: no file is left (%s)" % (label, ", ".join(sorted(left)) or "none new"))

    # 7. Left off PATH when the user says so, and removed as cleanly.
    done = prefix.msiexec(["ADDTOPATH=0", "/i"], package)
    path = prefix.registry().get("hklm\\" + ENVIRONMENT, {}).get("path", "")
    check(done.returncode in SUCCESS and "program files\\\\nelvo" not in path.lower() and
          os.path.isfile(os.path.join(program_files, "qg3.exe")),
          "%s: ADDTOPATH=0 installs qg3.exe and leaves PATH as it was (exit %d)" % (label, done.returncode))
    done = prefix.msiexec(["/x"], package)
    check(done.returncode in SUCCESS and not differences(before, prefix.registry()),
          "%s: that installation, too, leaves the registry as it was when removed (exit %d)"
          % (label, done.returncode))
    print("        %s: %.0f s, version %s" % (label, time.monotonic() - started, version))


def main(x86_build, x64_build, work):
    work = os.path.abspath(work)
    os.makedirs(work, exist_ok=True)
    builds = {"x86": os.path.abspath(x86_build), "x64": os.path.abspath(x64_build)}
    version = None
    packages = {}
    for arch in ("x64", "x86"):
        packages[arch] = os.path.join(work, "nelvo-%s.msi" % arch)
        again = os.path.join(work, "nelvo-%s.again.msi" % arch)
        build(packages[arch], arch, builds["x86"], builds["x64"])
        build(again, arch, builds["x86"], builds["x64"])
        with open(packages[arch], "rb") as a, open(again, "rb") as b:
            check(a.read() == b.read(), "%s package: two builds give the same bytes" % arch)
        os.remove(again)
        check_tables(packages[arch], "%s package" % arch)
        version = version or subprocess.run(["msiinfo", "export", packages[arch], "Property"], capture_output=True,
                                            text=True).stdout.split("ProductVersion\t")[1].split()[0]
    older = {}
    for arch in ("x64", "x86"):
        older[arch] = os.path.join(work, "nelvo-%s-older.msi" % arch)
        build(older[arch], arch, builds["x86"], builds["x64"], lower_version(version))

    lifecycle(Prefix(os.path.join(work, "prefix64"), 64), "x64", packages["x64"], older["x64"], builds, work)
    lifecycle(Prefix(os.path.join(work, "prefix32"), 32), "x86", packages["x86"], older["x86"], builds, work)
    finish()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
