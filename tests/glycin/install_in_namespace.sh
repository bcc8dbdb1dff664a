#!/usr/bin/env bash
# install_in_namespace.sh SCRATCH PYTHON CHECK SAMPLE DEB...
#
# Installs the Debian packages DEB... for real with dpkg and shows what
# glycin then makes of the QG3 picture SAMPLE, with and without its
# extension, asked by CHECK --probe; then removes them and asks again. Run it
# under `unshare --mount`: the system's changes land in a tmpfs on SCRATCH
# (tests/kit/overlay_system.sh), gone with the namespace.
#
# Prints the answers, then "== removed" and the answers once more.
set -euo pipefail
scratch=$1
python=$2
check=$3
sample=$4
shift 4

. "$(dirname "$0")/../kit/overlay_system.sh"
overlay_system "$scratch"
mkdir -p "$scratch/files"
cp "$sample" "$scratch/files/picture.qg3"
cp "$sample" "$scratch/files/picture"

names=()
for deb in "$@"; do
    names+=("$(dpkg-deb -f "$deb" Package)")
done
dpkg -i "$@" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; exit 1; }
"$python" "$check" --probe "$scratch/files/picture.qg3" "$scratch/files/picture"
dpkg -r "${names[@]}" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; exit 1; }
echo "== removed"
"$python" "$check" --probe "$scratch/files/picture.qg3" "$scratch/files/picture"
