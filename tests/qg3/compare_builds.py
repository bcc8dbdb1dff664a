#!/usr/bin/env python3
"""Runs qg3.exe under Wine and the Linux qg3 on the same inputs, with every
option that changes what is written, and checks that both write the same
bytes and say the same words.

usage: compare_builds.py WINE_RUN QG3.EXE LINUX_QG3
"""
import io
import os
import random
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "kit"))
from checklist import check, finish  # noqa: E402
from qg3_fixtures import qg3_file  # noqa: E402


def rgb565(r, g, b):
    return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3


def photo_like(width, height, seed):
    """Soft shapes with noise over them, as a camera's picture has."""
    rand = random.Random(seed)
    spots = [(rand.randrange(width), rand.randrange(height), rand.randrange(20, 200),
              [rand.randrange(256) for _ in range(3)]) for _ in range(6)]
    pixels = []
    for y in range(height):
        for x in range(width):
            c = [60 + (x * 90) // width, 80 + (y * 60) // height, 120]
            for sx, sy, radius, colour in spots:
                if (x - sx) ** 2 + (y - sy) ** 2 < radius * radius:
                    c = [(a + b) // 2 for a, b in zip(c, colour)]
            pixels.append([min(255, max(0, v + rand.randrange(-12, 13))) for v in c])
    return pixels


def smooth(width, height):
    return [[(x * 255) // max(1, width - 1), (y * 255) // max(1, height - 1),
             ((x + y) * 255) // max(1, width + height - 2)]
            for y in range(height) for x in range(width)]


def as_qg3(width, height, pixels):
    return qg3_file(width, height, [rgb565(*p) for p in pixels])


def as_image(width, height, pixels):
    image = Image.new("RGB", (width, height))
    image.putdata([tuple(p) for p in pixels])
    return image


def encoded(image, fmt, **options):
    out = io.BytesIO()
    image.save(out, fmt, **options)
    return out.getvalue()


def exif_turned(orientation):
    exif = Image.Exif()
    exif[0x0112] = orientation
    return exif.tobytes()


def make_inputs(folder):
    """QG3 pictures to decode and pictures of every kind to encode, and
    damaged ones of each, as {name: bytes}."""
    photo = photo_like(320, 240, 1)
    gradient = smooth(600, 400)
    qg3 = {
        "photo.qg3": as_qg3(320, 240, photo),
        "smooth.qg3": as_qg3(600, 400, gradient),
        # Several of the PNG writer's pieces, on several threads: smooth ones
        # and ones of noise, which are written differently.
        "large.qg3": qg3_file(1200, 3000, []) + as_qg3(1200, 1500, smooth(1200, 1500))[16:] +
        random.Random(7).randbytes(2 * 1200 * 1500),
        "one.qg3": as_qg3(1, 1, [[200, 100, 50]]),
        "odd.qg3": as_qg3(3, 5, photo_like(3, 5, 2)),
        "row.qg3": as_qg3(999, 1, photo_like(999, 1, 3)),
        "column.qg3": as_qg3(1, 333, photo_like(1, 333, 4)),
        "extra.qg3": as_qg3(7, 3, photo_like(7, 3, 5)) + b"trailing",
    }
    qg3["cut.qg3"] = qg3["photo.qg3"][:-1000]

    image = as_image(320, 240, photo)
    odd = as_image(37, 23, photo_like(37, 23, 6))
    pictures = {
        "png-rgb.png": encoded(image, "PNG"),
        "png-rgba.png": encoded(odd.convert("RGBA"), "PNG"),
        "png-grey.png": encoded(odd.convert("L"), "PNG"),
        "png-greyalpha.png": encoded(odd.convert("LA"), "PNG"),
        "png-palette.png": encoded(odd.convert("P", palette=Image.ADAPTIVE, colors=17), "PNG"),
        "png-bilevel.png": encoded(odd.convert("1"), "PNG"),
        "png-deep.png": encoded(odd.convert("I").point(lambda v: v * 257).convert("I;16"), "PNG"),
        "jpg-baseline.jpg": encoded(image, "JPEG", quality=90),
        "jpg-fine.jpg": encoded(odd, "JPEG", quality=100, subsampling=0),
        "jpg-progressive.jpg": encoded(image, "JPEG", quality=80, progressive=True),
        "jpg-grey.jpg": encoded(odd.convert("L"), "JPEG"),
        "jpg-inks.jpg": encoded(odd.convert("CMYK"), "JPEG", quality=95),
        "jpg-turned.jpg": encoded(odd, "JPEG", exif=exif_turned(6)),
        "png-mirrored.png": encoded(odd, "PNG", exif=exif_turned(5)),
        "bmp-rgb.bmp": encoded(odd, "BMP"),
        "bmp-palette.bmp": encoded(odd.convert("P", palette=Image.ADAPTIVE, colors=200), "BMP"),
        "bmp-bilevel.bmp": encoded(odd.convert("1"), "BMP"),
    }
    pictures["png-cut.png"] = pictures["png-rgb.png"][: len(pictures["png-rgb.png"]) // 2]
    pictures["jpg-cut.jpg"] = pictures["jpg-baseline.jpg"][: len(pictures["jpg-baseline.jpg"]) // 2]
    pictures["bmp-cut.bmp"] = pictures["bmp-rgb.bmp"][:-100]
    for name, data in {**qg3, **pictures}.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return sorted(qg3), sorted(pictures)


def content(path):
    with open(path, "rb") as f:
        return f.read()


def written(folder):
    """The files in `folder`, none if it was never made."""
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def main():
    # Wine is a command of one or more words: the arguments before the last two.
    *wine, windows_qg3, linux_qg3 = sys.argv[1:]
    build = os.path.dirname(os.path.abspath(windows_qg3))
    with tempfile.TemporaryDirectory(dir=build, prefix="compare-builds-") as work:
        shutil.copy(windows_qg3, os.path.join(work, "qg3.exe"))
        os.mkdir(os.path.join(work, "in"))
        qg3_names, picture_names = make_inputs(os.path.join(work, "in"))
        # One Wine process stays up throughout, and is up before any run under
        # test starts (a command prompt, waiting on its input once it has
        # said its first word): Wine's own service processes start with it,
        # not with a run under test, whose output pipes they would otherwise
        # hold, and what they say as they end would be read as qg3's.
        keeper = subprocess.Popen(wine + ["cmd"], cwd=work, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        keeper.stdout.read(1)
        qg3_inputs = ["in/" + n for n in qg3_names]
        picture_inputs = ["in/" + n for n in picture_names]

        def run(windows, args, out):
            command = wine + ["qg3.exe"] if windows else [os.path.abspath(linux_qg3)]
            # Wine's heap checks fill what is freed with a pattern, and say so
            # when a block is used or freed again: words Linux never prints.
            env = dict(os.environ, LC_ALL="C.UTF-8", WINEDEBUG="-all,warn+heap")
            r = subprocess.run(command + ["-q"] + args + (["-o", out + "/"] if out else []),
                               cwd=work, capture_output=True, env=env)
            text = (r.stdout + b"\n" + r.stderr).decode("utf-8", "replace").replace("\r\n", "\n")
            return r.returncode, text

        # What each run writes, by folder: the same option sets on each side.
        runs = [
            ("png", ["decode"] + qg3_inputs),
            ("png-j1", ["decode", "-j1"] + qg3_inputs),
            ("png-j7", ["decode", "-j7"] + qg3_inputs),
            ("fast", ["decode", "--fast"] + qg3_inputs),
            ("viewer", ["decode", "--viewer"] + qg3_inputs),
            ("viewer-fast", ["decode", "--viewer", "--fast"] + qg3_inputs),
            ("bmp", ["decode", "--format", "bmp"] + qg3_inputs),
            ("encoded", ["encode"] + picture_inputs),
            ("as-stored", ["encode", "--as-stored"] + picture_inputs),
            ("info", ["info"] + qg3_inputs + picture_inputs),
        ]
        for folder, args in runs:
            results = {}
            for side, windows in (("linux", False), ("windows", True)):
                out = "" if folder == "info" else side + "/" + folder
                results[side] = run(windows, args, out)
            check(results["linux"] == results["windows"],
                  "%s: the same exit status and the same words" % folder)
            if results["linux"] != results["windows"]:
                for side in results:
                    print("  %s said (%d):\n%s" % ((side,) + results[side]))
            if folder == "info":
                continue
            names = written(os.path.join(work, "linux", folder))
            windows_names = written(os.path.join(work, "windows", folder))
            check(names == windows_names,
                  "%s: the same files written (%d)" % (folder, len(names)))
            # One file for each input, but for the damaged ones.
            whole = [a for a in args if a.startswith("in/") and "cut." not in a]
            check(len(names) == len(whole), "%s: a file for each whole input" % folder)
            differ = [n for n in names if n not in windows_names or
                      content(os.path.join(work, "linux", folder, n)) !=
                      content(os.path.join(work, "windows", folder, n))]
            check(not differ,
                  "%s: every file byte for byte the same%s" %
                  (folder, " (not " + ", ".join(differ) + ")" if differ else ""))
        keeper.stdin.close()
        keeper.stdout.close()
        keeper.wait()
        # Thread counts change nothing either.
        for folder in ("png-j1", "png-j7"):
            same = all(content(os.path.join(work, "linux", folder, n)) ==
                       content(os.path.join(work, "linux", "png", n))
                       for n in written(os.path.join(work, "linux", "png")))
            check(same, "%s: the same bytes as with a thread a core" % folder)
    finish()


if __name__ == "__main__":
    main()
