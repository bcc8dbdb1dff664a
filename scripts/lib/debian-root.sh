# Sourced by install-deps.sh: a minimal Debian 12, made once with
# `debootstrap --variant=minbase` and kept, for the package tests. They
# install our packages into a throwaway copy of it, with apt and without
# recommended packages, so that a library missing from Depends shows there
# as it would on a user's machine: none of the libraries our programs link
# is in it before.

debian_root=/var/cache/nelvo/bookworm-min

# Makes the root unless it is there; on failure says why and returns 1 (the
# tests that need it then say they were skipped).
debian_root_ensure() {
    local mirror new=$debian_root.new
    [ -x "$debian_root/usr/bin/apt-get" ] && return 0
    if [ "$(id -u)" != 0 ] || ! command -v debootstrap >/dev/null; then
        echo "the package tests' minimal Debian 12 needs root and debootstrap: not made"
        return 1
    fi
    # The machine's own mirror, as its apt sources name it.
    mirror=$(i386_debian_mirror bookworm)
    if [ -z "$mirror" ]; then
        echo "no apt source for Debian 12 (bookworm): the package tests' minimal Debian 12 not made"
        return 1
    fi
    echo "making a minimal Debian 12 for the package tests in $debian_root (debootstrap)..."
    rm -rf "$new"
    mkdir -p "${debian_root%/*}"
    printf '\n=== %s: debootstrap into %s\n' "$(date '+%F %T')" "$new" >>"$apt_log"
    if ! debootstrap --variant=minbase bookworm "$new" "$mirror" >>"$apt_log" 2>&1 ||
        ! cp /etc/resolv.conf "$new/etc/resolv.conf" ||
        ! chroot "$new" apt-get -o Acquire::Languages=none update >>"$apt_log" 2>&1 ||
        ! chroot "$new" apt-get clean >>"$apt_log" 2>&1; then
        echo "error: debootstrap failed; the end of $apt_log:" >&2
        tail -n 20 "$apt_log" | sed 's/^/    /' >&2
        rm -rf "$new"
        return 1
    fi
    rm -f "$new/etc/resolv.conf"
    mv "$new" "$debian_root"
}
