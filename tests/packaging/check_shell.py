"""qg3's manual page and its bash and zsh completion, as the build makes
them from `qg3 --help`: the page renders and shows every option; both
shells complete the commands, the options of each command, their values
and the file names each command reads; and the completion follows the help
text when it changes, or stops the build when it cannot.

    check_shell.py --qg3 PROGRAM --made DIR [unittest arguments]

--made is the build's packaging folder, which holds qg3.1.gz and
completions/.
"""

import argparse
import email.utils
import os
import re
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PACKAGING = os.path.join(ROOT, "packaging")

sys.path.insert(0, os.path.join(ROOT, "tests", "kit"))
from qg3_fixtures import ScratchCase  # noqa: E402

ARGS = None

# A line typed, and what Tab must offer after it (an option's trailing "=",
# which bash shows for options that take a value, aside).
CASES = [
    ("qg3 ", ["decode", "encode", "info"]),
    ("qg3 en", ["encode"]),
    ("qg3 decode --vi", ["--viewer"]),
    ("qg3 encode --vi", []),  # decode's alone
    ("qg3 encode --as", ["--as-stored"]),
    ("qg3 info --fo", ["--force"]),  # every command's, and not decode's --format
    ("qg3 decode -f ", ["bmp", "png"]),
    ("qg3 -j 2 decode --fa", ["--fast"]),  # the command after an option's value
    ("qg3 decode ", ["B.QG3", "a.qg3", "sub"]),
    ("qg3 encode ", ["b.png", "c.JPG", "sub"]),
]
FILES = ["a.qg3", "B.QG3", "b.png", "c.JPG", "notes.txt"]


def run(command, check=True, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if check and result.returncode != 0:
        raise AssertionError(f"{command} failed ({result.returncode}):\n{result.stderr}")
    return result


def help_text():
    return run([ARGS.qg3, "--help"]).stdout


class Completion(ScratchCase):
    def offered(self, shell, completions, lines):
        """{line: sorted matches} from the shell's own completion, run in a
        folder holding FILES and a folder."""
        files = self.path("files")
        os.makedirs(os.path.join(files, "sub"), exist_ok=True)
        for name in FILES:
            self.path(os.path.join("files", name), b"")
        if shell == "bash":
            command = [os.path.join(HERE, "bash_complete.sh"), os.path.join(completions, "qg3")]
        else:
            command = [os.path.join(HERE, "zsh_complete.zsh"), completions]
        out = run(command + lines, cwd=files).stdout
        found = {}
        for block in re.split(r"^>> ", out, flags=re.M)[1:]:
            line, _, matches = block.partition("\n")
            found[line] = sorted(m.rstrip("=") for m in matches.splitlines())
        return found

    def make(self, help_lines):
        """Completions made by the build's own script from a help text;
        the script's result and the folder they are in."""
        fake = self.path("qg3-help")
        self.path("help.txt", "".join(help_lines).encode())
        self.path("qg3-help", f"#!/bin/sh\ncat '{self.path('help.txt')}'\n".encode())
        os.chmod(fake, 0o755)
        out = self.path("made")
        result = run(["cmake", f"-DQG3={fake}",
                      f"-DBASH_IN={PACKAGING}/qg3.bash.in", f"-DZSH_IN={PACKAGING}/_qg3.in",
                      f"-DBASH_OUT={out}/qg3", f"-DZSH_OUT={out}/_qg3",
                      "-P", os.path.join(PACKAGING, "completions.cmake")], check=False)
        return result, out

    def test_both_shells_complete_what_the_help_names(self):
        lines = [line for line, _ in CASES]
        completions = os.path.join(ARGS.made, "completions")
        for shell in ("bash", "zsh"):
            found = self.offered(shell, completions, lines)
            for line, expected in CASES:
                with self.subTest(shell=shell, line=line):
                    self.assertEqual(found[line], expected)

    def test_a_new_command_and_option_in_the_help_are_completed(self):
        help_lines = help_text().splitlines(keepends=True)
        at = next(i for i, line in enumerate(help_lines) if line.startswith("  or:  qg3 --help"))
        help_lines.insert(at, "  or:  qg3 check FILE...\n")
        at = next(i for i, line in enumerate(help_lines) if line.startswith("  encode "))
        help_lines.insert(at, "  check    says whether each QG3 FILE is whole\n")
        at = next(i for i, line in enumerate(help_lines) if line.startswith("      --as-stored"))
        help_lines.insert(at, "      --dither        encode: spread the rounding error\n")
        result, made = self.make(help_lines)
        self.assertEqual(result.returncode, 0, result.stderr)
        cases = [("qg3 ch", ["check"]), ("qg3 encode --di", ["--dither"]),
                 ("qg3 decode --di", []), ("qg3 check ", ["B.QG3", "a.qg3", "sub"])]
        for shell in ("bash", "zsh"):
            found = self.offered(shell, made, [line for line, _ in cases])
            for line, expected in cases:
                with self.subTest(shell=shell, line=line):
                    self.assertEqual(found[line], expected)

    def test_a_help_text_it_cannot_follow_stops_the_build(self):
        text = help_text()
        cases = {
            "a format of unknown extensions": text.replace("PNG, JPEG or BMP IMAGE",
                                                           "PNG, JPEG, BMP or XYZ IMAGE"),
            "no options": re.sub(r"(?m)^  (-\w, |    )--.*\n", "", text),
        }
        for name, changed in cases.items():
            with self.subTest(name):
                self.assertNotEqual(changed, text)
                result, _ = self.make([changed])
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("no longer reads as completions.cmake expects", result.stderr)


class ManualPage(unittest.TestCase):
    def test_page_renders_with_every_option_and_the_changelogs_date(self):
        page = os.path.join(ARGS.made, "qg3.1.gz")
        shown = run(["man", "--warnings", "-l", page], env=dict(os.environ, MANWIDTH="80",
                                                                  LC_ALL="C.UTF-8"))
        self.assertEqual(shown.stderr, "")
        text = re.sub(".\b", "", shown.stdout)  # no overstrikes, whatever the pager
        headings = [line for line in text.splitlines() if re.match(r"^[A-Z][A-Z ]+$", line)]
        self.assertEqual(headings, ["NAME", "SYNOPSIS", "DESCRIPTION", "EXAMPLES", "SEE ALSO"])
        for option in sorted(set(re.findall(r"--[a-z][a-z-]+", help_text()))):
            with self.subTest(option):
                self.assertIn(option, text)
        with open(os.path.join(PACKAGING, "changelog")) as f:
            date = re.search(r"^ -- .+>  (.+)$", f.read(), flags=re.M).group(1)
        month_year = time.strftime("%B %Y", email.utils.parsedate(date))
        self.assertRegex(text.splitlines()[-1], rf"\s{month_year}\s")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--qg3", required=True)
    parser.add_argument("--made", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
