#!/usr/bin/env bash
# on_clean_debian.sh SCRATCH ROOT SAMPLE DEB...
#
# Installs the Debian packages DEB... with apt, without recommended
# packages, into a throwaway copy of the minimal Debian 12 in ROOT (made by
# debootstrap, with none of the libraries our programs link), and runs what
# they bring there: a dependency missing from a package shows as a program
# that cannot start. Run it under `unshare --mount --propagation private`:
# the copy is an overlay whose changes land in a tmpfs on SCRATCH, and ROOT
# is left as it was. apt fetches what the packages depend on from the
# mirrors ROOT's sources name, once: what it fetched is kept beside ROOT,
# in ROOT.archives, for the next run.
#
# Prints sections headed "== NAME" for the test to read.
set -euo pipefail
scratch=$1
root=$2
sample=$3
shift 3

mount -t tmpfs tmpfs "$scratch"
mkdir -p "$scratch/upper" "$scratch/work" "$scratch/root"
mount -t overlay overlay -o "lowerdir=$root,upperdir=$scratch/upper,workdir=$scratch/work" \
    "$scratch/root"
new=$scratch/root
mount -t proc proc "$new/proc"
mount --bind /dev "$new/dev"
cp /etc/resolv.conf "$new/etc/resolv.conf"
mkdir -p "$new/tmp/debs"
cp "$@" "$new/tmp/debs/"
cp "$sample" "$new/tmp/picture.qg3"
debs=()
for deb; do
    debs+=("/tmp/debs/${deb##*/}")
done

in_root() {
    chroot "$new" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 HOME=/root \
        DEBIAN_FRONTEND=noninteractive "$@"
}
libraries="libpng16-16 libjpeg62-turbo libdeflate0 libgdk-pixbuf-2.0-0"
# One line a package: its name, and whether it is installed.
installed() {
    local p
    for p; do
        echo "$p $(in_root dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || echo not-installed)"
    done
}

echo "== before"
# shellcheck disable=SC2086 # one word a package
installed $libraries

# Earlier runs' downloads, offered to apt; a file is only ever added whole
# (renamed into place), so runs at the same time cannot spoil it.
archives=$new/var/cache/apt/archives
kept=$root.archives
mkdir -p "$kept"
find "$kept" -maxdepth 1 -name '*.deb' -exec cp -t "$archives" {} +

echo "== install"
status=0
{
    in_root apt-get -q -o Acquire::Languages=none update &&
        in_root apt-get -q -y --no-install-recommends install "${debs[@]}"
} >"$scratch/apt.out" 2>&1 || status=$?
echo "exit $status"
for deb in "$archives"/*.deb; do
    name=${deb##*/}
    [ -e "$deb" ] && [ ! -e "$kept/$name" ] || continue
    cp "$deb" "$kept/.$name.new" && mv "$kept/.$name.new" "$kept/$name"
done
# What apt said, without the addresses it fetched from.
[ "$status" = 0 ] || tail -n 30 "$scratch/apt.out" | sed -E 's#[a-z]+://[^ ]*#<source>#g'

echo "== after"
# shellcheck disable=SC2086
installed $libraries

echo "== qg3"
in_root qg3 --version 2>&1 || echo "exit $?"
in_root qg3 info /tmp/picture.qg3 2>&1 || echo "exit $?"
in_root qg3 decode -q /tmp/picture.qg3 -o /tmp/picture.png 2>&1 && echo "decoded" || echo "exit $?"

echo "== libraries not found"
for program in "$new"/usr/bin/qg3 "$new"/usr/lib/*/gdk-pixbuf-2.0/*/loaders/libpixbufloader-qg3.so; do
    [ -e "$program" ] || { echo "${program#"$new"} is missing"; continue; }
    in_root ldd "${program#"$new"}" | grep 'not found' || true
done

echo "== loader cache"
grep -h -o '"[^"]*libpixbufloader-qg3.so"' "$new"/usr/lib/*/gdk-pixbuf-2.0/*/loaders.cache \
    2>&1 || true
echo "== end"
