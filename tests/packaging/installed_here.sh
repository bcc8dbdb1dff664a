#!/usr/bin/env bash
# installed_here.sh SCRATCH SAMPLE DEB...
#
# Installs the Debian packages DEB... for real on this machine and shows what
# a user then sees for the QG3 picture SAMPLE, without changing the machine:
# run it under `unshare --mount --propagation private`, and /etc, /usr and
# /var become overlays whose changes land in a tmpfs on SCRATCH, gone with
# the namespace. dpkg, the system's triggers (the loader cache, the MIME
# database, the manual pages' index) and the desktop's own programs run as
# on any install. The environment names no loader cache or MIME database of
# the build: only what the install put on the system counts.
#
# Prints sections headed "== NAME" for the test to read.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$1
sample=$2
shift 2

. "$here/../kit/overlay_system.sh"
overlay_system "$scratch"
mkdir -p "$scratch/files" "$scratch/debs"
unset GDK_PIXBUF_MODULE_FILE XDG_DATA_HOME XDG_DATA_DIRS XDG_CONFIG_HOME XDG_CONFIG_DIRS MAGIC
export LC_ALL=C.UTF-8
cp "$@" "$scratch/debs/"
packages=$(for deb; do dpkg-deb -f "$deb" Package; done)

# The picture with its extension and without one.
cp "$sample" "$scratch/files/picture.qg3"
cp "$sample" "$scratch/files/picture"

show_types() {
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
    echo "== default application"
    gio mime image/x-qg3 | sed -n 1p
}

cp /etc/magic "$scratch/magic.before"
echo "== install"
dpkg -i "$scratch"/debs/*.deb 2>&1
show_types

# file(1) with the rule the package brings, as its README.Debian says: for
# one command, and for one user through ~/.magic.
echo "== file with the rule"
file -b -m /usr/share/nelvo-qg3/qg3.magic:/usr/share/misc/magic "$scratch/files/picture"
ln -s /usr/share/nelvo-qg3/qg3.magic "$HOME/.magic"
file -b "$scratch/files/picture"
file -b --mime-type "$scratch/files/picture"
rm "$HOME/.magic"

# A viewer the user chose stays theirs.
echo "== the user's choice"
mkdir -p "$HOME/.config" "$HOME/.local/share/applications"
printf '[Desktop Entry]\nType=Application\nName=Mine\nExec=true %%f\nMimeType=image/x-qg3;\n' \
    >"$HOME/.local/share/applications/mine.desktop"
printf '[Default Applications]\nimage/x-qg3=mine.desktop\n' >"$HOME/.config/mimeapps.list"
gio mime image/x-qg3 | sed -n 1p
rm -r "$HOME/.config" "$HOME/.local"

# The command of an installed thumbnailer entry, as a file manager runs it.
thumbnail() {
    local exec_line status=0
    exec_line=$(sed -n 's/^Exec=//p' "/usr/share/thumbnailers/$1")
    exec_line=${exec_line//%s/128}
    exec_line=${exec_line//%u/file://$scratch/files/picture}
    exec_line=${exec_line//%o/$scratch/files/$1.png}
    echo "$exec_line"
    sh -c "$exec_line" 2>&1 || status=$?
    echo "exit $status"
    file -b "$scratch/files/$1.png" 2>&1 || true
}
echo "== thumbnail"
thumbnail qg3.thumbnailer
# Qt 6's, which KDE Frameworks 6 runs where GTK's is not installed.
echo "== qt thumbnail"
thumbnail qg3-qt6.thumbnailer

# Qt programs find the plug-ins in Qt's own folders, with no QT_PLUGIN_PATH:
# the plug-in's own tests (NELVO_QT_TESTS, one program for each Qt) read
# QG3 pictures through them.
echo "== qt"
for program in ${NELVO_QT_TESTS:-}; do
    env -u QT_PLUGIN_PATH QT_QPA_PLATFORM=offscreen "$program" \
        --gtest_filter='QtPlugin.IsListed*:QtPlugin.ReadsEvery*' 2>&1 | grep -E '^\[  (PASSED|FAILED) '
done

echo "== manual page"
MANWIDTH=80 man qg3 2>&1 | sed -n '/^NAME/,/^SYNOPSIS/p'

# The completion as each shell finds it by itself: bash-completion in its
# folder, zsh on its own function path.
echo "== bash completion"
"$here/bash_complete.sh" installed "qg3 de" "qg3 decode --vi" 2>&1
echo "== zsh completion"
"$here/zsh_complete.zsh" - "qg3 de" "qg3 decode --vi" 2>&1

echo "== dpkg -V"
# shellcheck disable=SC2086 # one word a package
dpkg -V libmagic1 $packages 2>&1

echo "== remove"
# shellcheck disable=SC2086
dpkg -r $packages 2>&1
show_types
echo "== /etc/magic after removal"
cmp -s /etc/magic "$scratch/magic.before" && echo "as before" || echo "changed"
echo "== end"
