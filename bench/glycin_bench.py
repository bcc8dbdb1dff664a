"""What opening a QG3 picture through glycin costs, side by side with the
same pixels as PNG through glycin's own PNG loader: each open is what an
image viewer on glycin does, a loader started in its sandbox and the
picture decoded into memory glycin maps, all of it timed. Run in the
Debian 13 root by `scripts/glycin.sh bench`.

    glycin_bench.py --data-dir DIR --dir DIR [--sizes WxH,...] [--repetitions N]

--data-dir holds the key file naming the build's loader; --dir the
pictures, gradient-WxH.qg3 and gradient-WxH.png (the PNG written by qg3
from the QG3 picture), which must load to the same pixels before anything
is timed. The two take turns within a repetition, in an order that reverses
from one turn to the next, so that whatever slows the machine for a moment
slows both; the report gives the median time of each and the median over
the repetitions of the ratio measured within one.
"""

import argparse
import os
import statistics
import sys
import time

import gi

gi.require_version("Gly", "1")
from gi.repository import Gio, Gly  # noqa: E402

# Turns per repetition: each opens both pictures once.
TURNS = 4
# The goal: QG3 opens faster than the same pixels as PNG.
GOAL = 1.0


def open_picture(path):
    """The first frame, as a viewer asks for it, and its pixels' GBytes."""
    loader = Gly.Loader.new(Gio.File.new_for_path(path))
    loader.set_sandbox_selector(Gly.SandboxSelector.BWRAP)
    frame = loader.load().next_frame()
    return frame, frame.get_buf_bytes()


def timed(path):
    start = time.perf_counter()
    open_picture(path)
    return time.perf_counter() - start


def same_pixels(qg3, png):
    a, a_bytes = open_picture(qg3)
    b, b_bytes = open_picture(png)
    shape = lambda f: (f.get_width(), f.get_height(), f.get_stride(), f.get_memory_format())
    return shape(a) == shape(b) and a_bytes.get_data() == b_bytes.get_data()


def repetition(qg3, png):
    """Seconds per open of each over TURNS turns, the order reversing."""
    spent = {qg3: 0.0, png: 0.0}
    for turn in range(TURNS):
        for path in (qg3, png) if turn % 2 == 0 else (png, qg3):
            spent[path] += timed(path)
    return spent[qg3] / TURNS, spent[png] / TURNS


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data-dir", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--sizes", default="4096x4096")
    parser.add_argument("--repetitions", type=int, default=9)
    args = parser.parse_args()
    # glycin reads its key files once a process: ours beside the system's.
    os.environ["XDG_DATA_DIRS"] = f"{args.data_dir}:{args.dir}:/usr/share"

    print(f"glycin opening a picture, QG3 through our loader and PNG through glycin's own, "
          f"in its sandbox; medians of {args.repetitions} repetitions of {TURNS} turns")
    print(f"{'picture':>10} {'QG3':>10} {'PNG':>10} {'QG3 / PNG':>10} {'goal':>7}  met")
    failed = False
    for size in args.sizes.split(","):
        qg3 = os.path.join(args.dir, f"gradient-{size}.qg3")
        png = os.path.join(args.dir, f"gradient-{size}.png")
        if not same_pixels(qg3, png):
            sys.exit(f"glycin_bench: {qg3} and {png} do not load to the same pixels")
        runs = [repetition(qg3, png) for _ in range(args.repetitions)]
        ratio = statistics.median(q / p for q, p in runs)
        met = ratio < GOAL
        failed |= not met
        print(f"{size:>10} {statistics.median(q for q, _ in runs) * 1000:>8.1f}ms "
              f"{statistics.median(p for _, p in runs) * 1000:>8.1f}ms {ratio:>10.2f} "
              f"{'< ' + format(GOAL, '.2f'):>7}  {'yes' if met else 'NO'}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
