#!/usr/bin/env bash
# qg3-speed.sh [ROUNDS] — qg3 beside Pillow (levels 1 and 6) and ffmpeg, in
# one run: the time each takes to write PNG from the same pixels (seconds
# on the clock and of CPU), the size of what it writes, and the time each
# takes to read PNG into an uncompressed picture. On each kind of picture:
# a big photograph, a smooth one, two synthetic ones (a gradient and a
# drawing of windows and text), a batch of photographs and a batch of many
# thumbnails, where every tool gets every core (qg3 its -j, the others one
# process per core). Each figure is the best of ROUNDS (default 3), the
# tools taking turns so that all meet the same machine. Prints Markdown
# tables (docs/qg3-speed.md holds them).
#
# The photographs are scikit-image's samples from Debian's python3-skimage;
# this script installs it, python3-pil, ffmpeg and bc, which nothing else needs.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
py=/usr/bin/python3 # Debian's, which the packages below install into

. scripts/lib/apt.sh
mapfile -t need < <(apt_missing python3-pil python3-skimage ffmpeg bc)
if [ ${#need[@]} -gt 0 ]; then
    apt_need_root "missing for the comparison: ${need[*]}"
    apt_step "updating apt's package lists (apt's output: $apt_log)..." update
    apt_step "installing ${#need[@]} packages for the comparison..." install --no-install-recommends \
        "${need[@]}"
fi
./scripts/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target qg3 make_qg3 >/dev/null
qg3=$PWD/build/native/tools/qg3/qg3
make_qg3=$PWD/build/native/tests/kit/make_qg3
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The pictures, as QG3 files and, for the other tools, as 24-bit BMP and
# PNG of exactly the pixels qg3's PNG holds.
sets=(big smooth gradient drawing batch thumbs)
for set in "${sets[@]}"; do mkdir -p "$work/$set"; done
"$py" - "$work" <<'PY'
import sys, os, random
from PIL import Image, ImageDraw
import skimage
work = sys.argv[1]
data = os.path.join(os.path.dirname(skimage.__file__), 'data')
photos = ['astronaut.png', 'coffee.png', 'chelsea.png', 'rocket.jpg', 'retina.jpg',
          'hubble_deep_field.jpg', 'motorcycle_left.png', 'motorcycle_right.png', 'ihc.png',
          'color.png', 'brick.png', 'grass.png', 'gravel.png']
images = [Image.open(os.path.join(data, p)).convert('RGB') for p in photos]
# A batch: each photograph as it is and mirrored.
for name, im in zip(photos, images):
    stem = os.path.splitext(name)[0]
    im.save(os.path.join(work, 'batch', stem + '.bmp'))
    im.transpose(Image.Transpose.FLIP_LEFT_RIGHT).save(os.path.join(work, 'batch', stem + '-m.bmp'))
# Many thumbnails, 48 to 192 pixels a side, of every photograph.
random.seed(1)
for k in range(260):
    im = images[k % len(images)]
    side = random.randrange(48, 193)
    crop = random.randrange(side, min(im.size) + 1)
    left = random.randrange(0, im.width - crop + 1)
    top = random.randrange(0, im.height - crop + 1)
    thumb = im.crop((left, top, left + crop, top + crop)).resize((side, side), Image.Resampling.LANCZOS)
    thumb.save(os.path.join(work, 'thumbs', 'thumb%03d.bmp' % k))
# One big photograph, 8000 x 6000: a mosaic of the photographs at their
# own scale, turned and mirrored so that no two neighbours repeat.
big = Image.new('RGB', (8000, 6000))
turns = [None, Image.Transpose.FLIP_LEFT_RIGHT, Image.Transpose.FLIP_TOP_BOTTOM,
         Image.Transpose.ROTATE_180]
k = 0
for y in range(0, 6000, 500):
    for x in range(0, 8000, 500):
        im = images[k % len(images)]
        turn = turns[(k // len(images)) % len(turns)]
        k += 1
        tile = im if turn is None else im.transpose(turn)
        left = (tile.width - 500) // 2 if tile.width > 500 else 0
        top = (tile.height - 500) // 2 if tile.height > 500 else 0
        big.paste(tile.crop((left, top, left + 500, top + 500)), (x, y))
big.save(os.path.join(work, 'big', 'photo.bmp'))
# A smooth picture, 3527 x 3527: a photograph made small, then large again,
# so that it has no grain left; it compresses about 15:1.
cat = images[photos.index('chelsea.png')].resize((220, 220), Image.Resampling.LANCZOS)
cat.resize((3527, 3527), Image.Resampling.BICUBIC).save(os.path.join(work, 'smooth', 'smooth.bmp'))
# A drawing, 3840 x 2160: windows of flat colour with title bars and lines
# of text, as a screenshot has them.
random.seed(5)
screen = Image.new('RGB', (3840, 2160), (246, 246, 246))
draw = ImageDraw.Draw(screen)
letters = 'abcdefghijklmnopqrstuvwxyz'
for k in range(40):
    x, y = random.randrange(0, 3240), random.randrange(0, 1760)
    w, h = random.randrange(300, 1400), random.randrange(200, 900)
    draw.rectangle([x, y, x + w, y + h], fill=tuple(random.randrange(180, 256) for _ in range(3)),
                   outline=(90, 90, 90))
    draw.rectangle([x, y, x + w, y + 24], fill=tuple(random.randrange(40, 140) for _ in range(3)))
    for line in range(y + 34, y + h - 12, 16):
        words = ' '.join(''.join(random.choice(letters) for _ in range(random.randrange(2, 9)))
                         for _ in range(random.randrange(3, 20)))
        draw.text((x + 8, line), words, fill=(20, 20, 20))
screen.save(os.path.join(work, 'drawing', 'drawing.bmp'))
PY
for set in big smooth drawing batch thumbs; do
    "$qg3" encode -q "$work/$set"/*.bmp
    rm -f "$work/$set"/*.bmp
done
"$make_qg3" "$work/gradient/gradient.qg3" 8000 6000
for i in 1 2 3 4; do
    "$make_qg3" "$work/batch/gradient$i.qg3" $((256 * i + 1)) $((192 * i + 1))
done
# The pixels the others start from: qg3's own lossless PNG, as BMP and PNG.
for set in "${sets[@]}"; do
    mkdir -p "$work/$set/png" "$work/$set/in"
    "$qg3" decode -q -o "$work/$set/png" "$work/$set"/*.qg3
    "$py" - "$work/$set" <<'PY'
import sys, os, glob
from PIL import Image
d = sys.argv[1]
for f in glob.glob(os.path.join(d, 'png', '*.png')):
    stem = os.path.splitext(os.path.basename(f))[0]
    im = Image.open(f)
    im.save(os.path.join(d, 'in', stem + '.bmp'))
    im.save(os.path.join(d, 'in', stem + '.png'))  # Pillow's default level
PY
done

# Seconds one run of the command takes, on the clock and of CPU (its own
# and its children's): "WALL CPU".
seconds() {
    local TIMEFORMAT='%R %U %S' times wall user sys
    times=$({ time "$@" >/dev/null 2>&1; } 2>&1)
    read -r wall user sys <<<"$times"
    echo "$wall $(echo "$user + $sys" | bc)"
}

pillow_save() { # LEVEL OUT-FOLDER FILE...
    "$py" -c '
import sys, os
from multiprocessing import Pool
from PIL import Image
level, out, files = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
def one(f):
    Image.open(f).save(os.path.join(out, os.path.basename(f)[:-4] + ".png"), compress_level=level)
with Pool(min(os.cpu_count(), len(files))) as p:
    p.map(one, files)
' "$@"
}
pillow_read() { # OUT-FOLDER FILE...
    "$py" -c '
import sys, os
from multiprocessing import Pool
from PIL import Image
out, files = sys.argv[1], sys.argv[2:]
def one(f):
    Image.open(f).save(os.path.join(out, os.path.basename(f)[:-4] + ".bmp"))
with Pool(min(os.cpu_count(), len(files))) as p:
    p.map(one, files)
' "$@"
}
ffmpeg_each() { # OUT-EXTENSION OUT-FOLDER FILE...
    local ext=$1 out=$2
    shift 2
    printf '%s\n' "$@" | xargs -P "$cores" -I{} sh -c \
        'ffmpeg -loglevel error -y -i "$1" "$2/$(basename "$1" .${1##*.}).$3"' _ {} "$out" "$ext"
}

declare -A best cpu size
record() { # KEY "WALL CPU": the best of each
    local wall used
    read -r wall used <<<"$2"
    if [ -z "${best[$1]:-}" ] || [ "$(echo "$wall < ${best[$1]}" | bc)" = 1 ]; then best[$1]=$wall; fi
    if [ -z "${cpu[$1]:-}" ] || [ "$(echo "$used < ${cpu[$1]}" | bc)" = 1 ]; then cpu[$1]=$used; fi
}
bytes() { cat "$@" | wc -c; }

tools_write=("qg3" "qg3 --fast" "Pillow 6" "Pillow 1" "ffmpeg")
tools_read=("qg3" "Pillow" "ffmpeg")
for round in $(seq "$rounds"); do
    for set in "${sets[@]}"; do
        d=$work/$set
        for t in "${tools_write[@]}"; do
            o=$d/out-${t// /}
            rm -rf "$o" && mkdir -p "$o"
            case $t in
            "qg3") s=$(seconds "$qg3" decode -q -o "$o" "$d"/*.qg3) ;;
            "qg3 --fast") s=$(seconds "$qg3" decode -q --fast -o "$o" "$d"/*.qg3) ;;
            "Pillow 6") s=$(seconds pillow_save 6 "$o" "$d"/in/*.bmp) ;;
            "Pillow 1") s=$(seconds pillow_save 1 "$o" "$d"/in/*.bmp) ;;
            "ffmpeg") s=$(seconds ffmpeg_each png "$o" "$d"/in/*.bmp) ;;
            esac
            record "write|$set|$t" "$s"
            size["write|$set|$t"]=$(bytes "$o"/*.png)
        done
        for t in "${tools_read[@]}"; do
            o=$d/read-$t
            rm -rf "$o" && mkdir -p "$o"
            case $t in
            "qg3") s=$(seconds "$qg3" encode -q -o "$o" "$d"/in/*.png) ;;
            "Pillow") s=$(seconds pillow_read "$o" "$d"/in/*.png) ;;
            "ffmpeg") s=$(seconds ffmpeg_each bmp "$o" "$d"/in/*.png) ;;
            esac
            record "read|$set|$t" "$s"
        done
    done
done

describe() {
    case $1 in
    big) echo "photograph 8000 × 6000" ;;
    smooth) echo "smooth 3527 × 3527" ;;
    gradient) echo "gradient 8000 × 6000" ;;
    drawing) echo "drawing 3840 × 2160" ;;
    batch) echo "batch of $(ls "$work/batch"/*.qg3 | wc -l) photographs" ;;
    thumbs) echo "batch of $(ls "$work/thumbs"/*.qg3 | wc -l) thumbnails" ;;
    esac
}
ratio() { echo "$1 / $2" | bc -l; }
echo
echo "Writing PNG from the same pixels: seconds on the clock and of CPU (each the best of $rounds),"
echo "and output size, each also relative to qg3's default"
echo
echo "| picture | tool | seconds | × qg3 | CPU s | × qg3 | MB | × qg3 |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
for set in "${sets[@]}"; do
    for t in "${tools_write[@]}"; do
        k="write|$set|$t"
        base="write|$set|qg3"
        printf '| %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.3f |\n' "$(describe $set)" "$t" \
            "${best[$k]}" "$(ratio "${best[$k]}" "${best[$base]}")" \
            "${cpu[$k]}" "$(ratio "${cpu[$k]}" "${cpu[$base]}")" \
            "$(echo "${size[$k]} / 1000000" | bc -l)" "$(ratio "${size[$k]}" "${size[$base]}")"
    done
done
echo
echo "Reading PNG (Pillow's level 6 output) into an uncompressed picture: seconds on the clock and"
echo "of CPU (each the best of $rounds)"
echo
echo "| picture | tool | seconds | × qg3 | CPU s | × qg3 |"
echo "|---|---|---:|---:|---:|---:|"
for set in "${sets[@]}"; do
    for t in "${tools_read[@]}"; do
        k="read|$set|$t"
        base="read|$set|qg3"
        printf '| %s | %s | %.2f | %.2f | %.2f | %.2f |\n' "$(describe $set)" "$t" \
            "${best[$k]}" "$(ratio "${best[$k]}" "${best[$base]}")" \
            "${cpu[$k]}" "$(ratio "${cpu[$k]}" "${cpu[$base]}")"
    done
done
echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(free -g | awk '/Mem:/ {print $2}') GiB;" \
    "Pillow $("$py" -c 'import PIL; print(PIL.__version__)'), $(ffmpeg -version | head -1 | cut -d' ' -f1-3)"
