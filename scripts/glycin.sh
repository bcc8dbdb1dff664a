#!/usr/bin/env bash
# glycin's loader against the real glycin, which Debian 12 does not have: in
# a Debian 13 root made with debootstrap and kept outside the clone
# ($NELVO_GLYCIN_ROOT, by default /var/cache/nelvo/trixie-glycin), made
# again when missing, and entered in user, mount and PID namespaces of its
# own. A plain chroot would not do: glycin runs every loader in bubblewrap,
# which makes namespaces of its own, and the kernel refuses those to a
# chrooted process. The source tree appears inside at its own path, so that
# the build's paths hold on both sides.
#
#   glycin.sh test                builds the loader and its Debian package in
#                                 the root, and tests them through glycin
#   glycin.sh bench [ARG...]      glycin opening a 4096 x 4096 QG3 picture
#                                 against the same pixels as PNG
#   glycin.sh screenshot FILE     GNOME's image viewer showing the sample,
#                                 under Xvfb, saved as a PNG picture
#   glycin.sh shell [COMMAND...]  a shell (or a command) in the root
#
# Exits 77 after a line saying why where the root cannot be made or entered
# here (no user namespaces, no root to run debootstrap and apt).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${NELVO_GLYCIN_ROOT:-/var/cache/nelvo/trixie-glycin}
suite=trixie

# Inside the namespaces: the root's own /proc, the machine's devices, a
# fresh /tmp and the source tree, then the root becomes / by pivot_root
# (which, unlike chroot, leaves namespaces allowed) and the command runs
# with nothing of this machine's environment.
if [ "${1:-}" = --inside ]; then
    shift
    mount --rbind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/tmp"
    mkdir -p "$root$here" "$root/.outside"
    mount --rbind "$here" "$root$here"
    cd "$root"
    pivot_root . .outside
    cd /
    umount -l /.outside
    exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
fi

. "$here/scripts/lib/apt.sh"
. "$here/scripts/lib/i386.sh" # i386_debian_mirror

skip() {
    printf 'cannot run glycin in a Debian 13 root here: %s\n' "$*" >&2
    exit 77
}

# What the tests use in the root, one group a line: glycin's own loaders
# (which ours goes beside) and a client, glycin's GObject bindings through
# Python; what builds the loader and its package (CPack asks file(1) which
# files are programs); the MIME database's tool. lintian is this machine's:
# with its Perl it would double what the root installs.
packages=(
    glycin-loaders gir1.2-gly-1 python3-gi
    cmake ninja-build g++ dpkg-dev file
    shared-mime-info
)
# GNOME's image viewer on a virtual display, for the screenshot alone.
screenshot_packages=(loupe xvfb x11-apps netpbm)

in_root() {
    unshare --user --map-root-user --mount --pid --fork --kill-child \
        "$here/scripts/glycin.sh" --inside "$@"
}

# The same as this machine's root, without a user namespace of its own: for
# dpkg on overlays, which in a user namespace refuse to rename folders.
in_root_as_root() {
    unshare --mount --pid --fork --kill-child "$here/scripts/glycin.sh" --inside "$@"
}

# Makes the root when it is missing, then installs what it lacks of the
# given packages. Only what this script made is ever removed: a half-made
# root carries a marker of its own, a finished one another.
ensure_root() {
    local mirror need=() p
    if [ ! -f "$root/.nelvo-root" ]; then
        [ "$(id -u)" = 0 ] || skip "no Debian 13 root at $root, and debootstrap needs root to make one"
        command -v debootstrap >/dev/null || skip "debootstrap is not installed (scripts/install-deps.sh)"
        [ ! -e "$root" ] || { echo "error: $root is in the way, and not a root of ours" >&2; exit 1; }
        mirror=$(i386_debian_mirror "$(. /etc/os-release && echo "$VERSION_CODENAME")")
        [ -n "$mirror" ] || skip "no Debian mirror in this machine's apt sources to fetch Debian 13 from"
        if [ -e "$root.new" ]; then
            [ -f "$root.new/.nelvo-making" ] ||
                { echo "error: $root.new is in the way, and not a root of ours" >&2; exit 1; }
            rm -rf "$root.new"
        fi
        echo "making a Debian 13 root at $root with debootstrap (once; apt's output: $apt_log)..."
        mkdir -p "$root.new" "$(dirname "$apt_log")"
        touch "$root.new/.nelvo-making"
        debootstrap --variant=minbase "$suite" "$root.new" "$mirror" >>"$apt_log" 2>&1 ||
            { echo "error: debootstrap failed; the end of $apt_log:" >&2; tail -n 20 "$apt_log" >&2; exit 1; }
        rm "$root.new/.nelvo-making"
        touch "$root.new/.nelvo-root"
        mv "$root.new" "$root"
    fi
    for p in "$@"; do
        dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' "$p" 2>/dev/null |
            grep -q 'install ok installed' || need+=("$p")
    done
    [ ${#need[@]} -gt 0 ] || return 0
    [ "$(id -u)" = 0 ] || skip "the root at $root lacks ${need[*]}, and apt needs root to install them"
    apt_step_in "$root" "updating the Debian 13 root's package lists..." update
    apt_step_in "$root" "installing ${#need[@]} packages into the Debian 13 root..." \
        install --no-install-recommends -o Dpkg::Options::=--force-unsafe-io "${need[@]}"
}

check_namespaces() {
    command -v unshare >/dev/null || skip "no unshare command (util-linux)"
    local said
    said=$(unshare --user --map-root-user --mount --pid --fork true 2>&1) ||
        skip "no user, mount and PID namespaces can be made: $said"
}

# The loader and its package, built in the root by its own compiler and
# against its own libraries.
build_in_root() {
    echo "building glycin's loader and its Debian package in the root..."
    in_root bash -c "cd '$here' && cmake --preset glycin >/dev/null && cmake --build --preset glycin &&
                     cd build/glycin && cpack >/dev/null"
}

cd "$here"
command=${1:-}
[ $# -gt 0 ] && shift
case $command in
test)
    check_namespaces
    ensure_root "${packages[@]}"
    # From the native build: the table of hostile inputs as files, the
    # control loader, and the package that brings the MIME type, which
    # depends on nothing built.
    echo "building the hostile-input table and the MIME type's package..."
    cmake --preset native >/dev/null
    cmake --build --preset native --target dump_input_table glycin_forbidden_call \
        debian_changelog >/dev/null
    (cd build/native && cpack -G DEB -D CPACK_COMPONENTS_ALL=common >/dev/null)
    build_in_root
    deb=$(ls "$here/build/glycin/nelvo-qg3-glycin_$(cat build/glycin/release.txt)"_*.deb)
    # Every level shown, so that a failure says all lintian saw.
    echo "lintian on $(basename "$deb")..."
    said=$(lintian --fail-on error,warning --display-level '>=pedantic' --display-info "$deb" 2>&1) ||
        { printf '%s\nerror: lintian finds errors or warnings in %s\n' "$said" "$deb" >&2; exit 1; }
    check=(python3 "$here/tests/glycin/check_glycin.py"
        --data-dir "$here/build/glycin/glycin/data"
        --dump-table "$here/build/native/tests/desktop/dump_input_table"
        --control "$here/build/native/tests/glycin/glycin_forbidden_call"
        --package "$(ls "$here/build/native/nelvo-qg3-common_$(cat build/native/release.txt)"_all.deb)"
        --package "$deb")
    if [ $# -gt 0 ]; then
        in_root "${check[@]}" "$@"
    else
        # Everything in the user namespace but the install, which needs dpkg
        # on overlays; it follows as this machine's root.
        in_root "${check[@]}"
        if [ "$(id -u)" = 0 ]; then
            in_root_as_root "${check[@]}" Package.test_installed_packages_serve_glycin_with_no_help
        else
            echo "SKIPPED: the package's install, which needs root"
        fi
    fi
    ;;
bench)
    check_namespaces
    ensure_root "${packages[@]}"
    # The pictures: the benchmark's gradient, and the same pixels as PNG
    # written by qg3; made once, outside the root.
    pictures=$here/build/glycin-bench
    sizes=4096x4096
    for arg in "$@"; do
        case $arg in --sizes=*) sizes=${arg#--sizes=} ;; esac
    done
    cmake --preset native >/dev/null
    cmake --build --preset native --target make_qg3 qg3 >/dev/null
    mkdir -p "$pictures/mime/packages"
    cp desktop/nelvo-qg3.xml "$pictures/mime/packages/"
    for size in ${sizes//,/ }; do
        [ -f "$pictures/gradient-$size.png" ] && continue
        build/native/tests/kit/make_qg3 "$pictures/gradient-$size.qg3" "${size%x*}" "${size#*x}"
        build/native/tools/qg3/qg3 decode "$pictures/gradient-$size.qg3" \
            -o "$pictures/gradient-$size.png" >/dev/null
    done
    build_in_root >/dev/null
    in_root bash -c "update-mime-database '$pictures/mime' 2>/dev/null &&
                     python3 '$here/bench/glycin_bench.py' --data-dir '$here/build/glycin/glycin/data' \
                         --dir '$pictures' $*"
    ;;
screenshot)
    [ $# -eq 1 ] || { echo "usage: $0 screenshot FILE.png" >&2; exit 2; }
    out=$(realpath -m "$1")
    check_namespaces
    ensure_root "${packages[@]}" "${screenshot_packages[@]}"
    build_in_root >/dev/null
    shot=$here/build/glycin/screenshot.png
    # The viewer on a virtual screen, with the build's loader and the MIME
    # type beside the system's, drawing without OpenGL; the screen is taken
    # once the picture has had time to appear.
    in_root bash -s -- "$here" "$shot" <<'SCRIPT'
set -euo pipefail
here=$1 shot=$2
mkdir -p /tmp/share/mime/packages /tmp/pictures
cp "$here/desktop/nelvo-qg3.xml" /tmp/share/mime/packages/
update-mime-database /tmp/share/mime 2>/dev/null
cp "$here/samples/sample.qg3" /tmp/pictures/sample.qg3
export XDG_DATA_DIRS=$here/build/glycin/glycin/data:/tmp/share:/usr/share
export DISPLAY=:99 GDK_BACKEND=x11 GSK_RENDERER=cairo
Xvfb :99 -screen 0 800x600x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
sleep 2
dbus-run-session -- loupe /tmp/pictures/sample.qg3 >/tmp/loupe.log 2>&1 &
sleep 15
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$shot"
cat /tmp/loupe.log
SCRIPT
    mkdir -p "$(dirname "$out")"
    cp "$shot" "$out"
    echo "$out"
    ;;
shell)
    check_namespaces
    ensure_root "${packages[@]}"
    [ $# -gt 0 ] || set -- bash
    in_root "$@"
    ;;
*)
    echo "usage: $0 test | bench [ARG...] | screenshot FILE.png | shell [COMMAND...]" >&2
    exit 2
    ;;
esac
