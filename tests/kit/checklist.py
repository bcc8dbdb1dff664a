"""A list of named checks for the test scripts: each prints one line, and
the script fails at the end if any of them did."""
import sys

failures = []


def check(ok, what):
    print(("ok      " if ok else "FAILED  ") + what)
    if not ok:
        failures.append(what)


def finish():
    sys.exit(1 if failures else 0)
