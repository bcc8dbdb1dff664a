#!/usr/bin/env bash
# install_in_namespace.sh DEB SAMPLE SCRATCH
#
# Installs the Debian package DEB for real and shows what a user then sees
# for the QG3 picture SAMPLE, without changing this machine: run it under
# `unshare --mount --propagation private`, and /etc, /usr and /var become
# overlays whose changes land in a tmpfs on SCRATCH, gone with the
# namespace. dpkg, the package's own scripts and the system's triggers (the
# loader cache, the MIME database) run as on any install. The environment
# names no loader cache or MIME database of the build: only what the
# install put on the system counts.
#
# Prints sections headed "== NAME" for the test to read.
set -euo pipefail
deb=$1
sample=$2
scratch=$3

mount -t tmpfs tmpfs "$scratch"
for d in etc usr var; do
    mkdir -p "$scratch/$d/upper" "$scratch/$d/work"
    mount -t overlay overlay \
        -o "lowerdir=/$d,upperdir=$scratch/$d/upper,workdir=$scratch/$d/work" "/$d"
done
mkdir -p "$scratch/home" "$scratch/files"
unset GDK_PIXBUF_MODULE_FILE XDG_DATA_HOME XDG_DATA_DIRS MAGIC
export HOME=$scratch/home

# The picture with its extension and without one.
cp "$sample" "$scratch/files/picture.qg3"
cp "$sample" "$scratch/files/picture"

show() {
    local f
    echo "== file"
    for f in "$scratch/files/picture.qg3" "$scratch/files/picture"; do
        file -b "$f"
        file -b --mime-type "$f"
    done
    echo "== gio"
    for f in "$scratch/files/picture.qg3" "$scratch/files/picture"; do
        gio info -a standard::content-type "$f" | sed -n 's/^ *standard::content-type: //p'
    done
}

cp /etc/magic "$scratch/magic.before"
echo "== install"
dpkg -i "$deb" 2>&1
show
echo "== thumbnail"
# The command of the installed thumbnailer entry, as a file manager runs it.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/thumbnailers/qg3.thumbnailer)
exec_line=${exec_line//%s/128}
exec_line=${exec_line//%u/file://$scratch/files/picture}
exec_line=${exec_line//%o/$scratch/files/thumbnail.png}
echo "$exec_line"
status=0
sh -c "$exec_line" 2>&1 || status=$?
echo "exit $status"
file -b "$scratch/files/thumbnail.png" 2>&1 || true

echo "== remove"
dpkg -r nelvo-qg3 2>&1
show
echo "== /etc/magic after removal"
cmp -s /etc/magic "$scratch/magic.before" && echo "as before" || echo "changed"
echo "== end"
