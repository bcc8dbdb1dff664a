#!/usr/bin/env bash
# Runs a Node test file under Node 18, the oldest Node the package supports,
# as Debian 12 ships it: its packages are fetched once into CACHE with
# apt-get download and unpacked there, never installed. That Node keeps
# some of its built-in modules in /usr/share/nodejs, so they are bound
# there in a mount namespace of this script's own; where no namespace can
# be made, or the packages cannot be fetched, the test is skipped (77).
#
#   node18.sh CACHE TEST.js
set -euo pipefail
cache=$1
test_file=$2
root=$cache/root

skip() {
    echo "SKIPPED: $*" >&2
    exit 77
}

if [ ! -x "$root/usr/bin/node" ]; then
    version=$(apt-cache madison nodejs 2>/dev/null | awk '$3 ~ /^18\./ { print $3; exit }')
    [ -n "$version" ] || skip "no Node 18 among the system's packages (apt-cache madison nodejs)"
    rm -rf "$cache" && mkdir -p "$cache/debs"
    # The built-in modules Debian keeps outside the binary come from these.
    (cd "$cache/debs" && apt-get download -q "nodejs=$version" "libnode108=$version" \
        node-acorn node-cjs-module-lexer node-undici node-busboy) >&2 ||
        skip "could not fetch Node $version's packages"
    for deb in "$cache"/debs/*.deb; do
        dpkg-deb -x "$deb" "$root"
    done
fi

run_node18() {
    mount --bind "$root/usr/share/nodejs" /usr/share/nodejs
    libraries=$(dirname "$(echo "$root"/usr/lib/*/libnode.so.108)")
    LD_LIBRARY_PATH=$libraries exec "$root/usr/bin/node" --test "$test_file"
}
export -f run_node18
export root test_file

# The folder to bind over, made for the run where the system has none, and
# taken away again after it.
if [ ! -d /usr/share/nodejs ]; then
    mkdir /usr/share/nodejs 2>/dev/null || skip "cannot make /usr/share/nodejs to bind Node 18's modules over"
    trap 'rmdir /usr/share/nodejs' EXIT
fi
# As root the namespace needs nothing more; otherwise a user namespace,
# where the system allows one, makes this user root inside it.
for flags in -m -rm; do
    if unshare "$flags" true 2>/dev/null; then
        unshare "$flags" bash -c run_node18
        exit
    fi
done
skip "no mount namespace can be made here"
