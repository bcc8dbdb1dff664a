#!/usr/bin/env bash
# Builds the picture libraries of the 32-bit Windows programs: static zlib,
# libdeflate, libpng and libjpeg-turbo for i686-w64-mingw32, of the versions
# the Linux build links. zlib is Debian's own mingw-w64 build; the other three
# are compiled here from Debian's source packages, patches applied, with the
# configuration Debian's own build gives them.
#
# usage: windows-libraries.sh CACHE [SIMD [INTO]]
# The libraries go into a folder under CACHE named after everything that
# shapes them (source versions, compilers, this script, SIMD on or off), so
# a second run finds them at once; a run that changes any of those builds
# afresh beside it. SIMD is 1 (the default) for libjpeg-turbo's SIMD code,
# assembled by nasm, or 0 for its C code alone. Progress goes to standard
# error. Without INTO the folder is printed on standard output; with it the
# libraries are copied into INTO (include/, lib/ and built), each file only
# when its bytes differ, so that a build which runs this every time
# recompiles and relinks nothing while they stay the same. The Windows
# builds run it that way, at build time (cmake/windows-libraries.cmake).
#
# The sources come through apt-get source, which needs deb-src entries for
# the machine's Debian suites (scripts/install-deps.sh adds them).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
usage="usage: windows-libraries.sh CACHE [SIMD [INTO]]"
cache=${1:?$usage}
simd=${2:-1}
into=${3:-}
host=i686-w64-mingw32
cc=$host-gcc-posix
toolchain=$here/cmake/mingw-w64-i686.cmake
jobs=$(nproc)

say() { printf 'windows libraries: %s\n' "$*" >&2; }
fail() {
    say "$*"
    exit 1
}

# The source package and version behind an installed package, as name=version.
installed_source() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed' ||
        fail "$1 is not installed; run ./scripts/install-deps.sh as root"
    dpkg-query -W -f='${source:Package}=${source:Version}' "$1"
}

# What the Linux build links: the sources of Debian's -dev packages.
deflate_src=$(installed_source libdeflate-dev)
png_src=$(installed_source libpng-dev)
jpeg_src=$(installed_source libjpeg62-turbo-dev)
zlib_pkg=$(installed_source libz-mingw-w64-dev)
command -v nasm >/dev/null || [ "$simd" = 0 ] ||
    fail "nasm is not installed; run ./scripts/install-deps.sh as root"

key=$({
    echo "$deflate_src $png_src $jpeg_src $zlib_pkg simd=$simd"
    "$cc" --version | head -n 1
    [ "$simd" = 0 ] || nasm -v
    cmake --version | head -n 1
    cat "$0" "$toolchain"
} | sha256sum | cut -c 1-16)
prefix=$cache/$key

# Hands over the finished folder as the caller asked, and ends.
deliver() {
    local f
    if [ -z "$into" ]; then
        echo "$prefix"
        exit 0
    fi
    for f in built "$prefix"/include/* "$prefix"/lib/*; do
        f=${f#"$prefix"/}
        mkdir -p "$into/$(dirname "$f")"
        cmp -s "$prefix/$f" "$into/$f" || cp "$prefix/$f" "$into/$f"
    done
    exit 0
}

[ ! -f "$prefix/built" ] || deliver
mkdir -p "$cache"
# Two builds at once make one copy: the second waits, then finds it.
exec 9>"$cache/.lock"
flock 9
[ ! -f "$prefix/built" ] || deliver

rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib" "$prefix/src"
log=$prefix/build.log
: >"$log"
on_exit() {
    local status=$?
    if [ $status != 0 ]; then
        tail -n 40 "$log" >&2
        say "failed; the whole log is $log"
    fi
}
trap on_exit EXIT

# The upstream part of the Debian version `$1`: no epoch, no revision.
upstream_of() {
    local u=${1#*:}
    echo "${u%-*}"
}

# Fetches and unpacks the source package `$1` (name=version) into src/ and
# prints the version it got. A version whose sources the mirror does not
# serve (a security update, say) falls back, out loud, to the newest
# earlier Debian revision of the same upstream release.
fetch() {
    local name=${1%%=*} want=${1#*=} v tried=()
    for v in "$want" $(apt-cache showsrc "$name" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV); do
        if [ "$(upstream_of "$v")" != "$(upstream_of "$want")" ] ||
            dpkg --compare-versions "$v" gt "$want"; then
            continue
        fi
        case " ${tried[*]} " in *" $v "*) continue ;; esac
        tried+=("$v")
        if (cd "$prefix/src" &&
            apt-get source -q -o DPkg::Lock::Timeout=600 "$name=$v") >>"$log" 2>&1; then
            [ "$v" = "$want" ] || say "$name $want: its sources cannot be fetched; building $v"
            echo "$v"
            return 0
        fi
    done
    fail "no sources of $name $(upstream_of "$want") could be fetched (tried ${tried[*]});" \
        "deb-src entries come from ./scripts/install-deps.sh"
}

# The unpacked tree of the package `$1` at version `$2`.
source_dir() {
    echo "$prefix/src/$1-$(upstream_of "$2")"
}

# As Debian builds them, the release date of the package stands for the
# build time wherever a library records one.
source_date() {
    dpkg-parsechangelog -l "$1/debian/changelog" -S Timestamp
}

# No debugging information and no build paths in the objects: two builds
# in different folders give the same bytes.
cflags="-O2 -ffile-prefix-map=$prefix/src=."

# zlib: Debian's mingw-w64 build, copied so that the folder holds all four.
zlib_dir=/usr/$host
cp "$zlib_dir/lib/libz.a" "$prefix/lib/"
cp "$zlib_dir/include/zlib.h" "$zlib_dir/include/zconf.h" "$prefix/include/"

build_deflate() {
    local v s
    v=$(fetch "$deflate_src")
    s=$(source_dir libdeflate "$v")
    say "libdeflate $v"
    make -C "$s" -j "$jobs" CC="$cc" AR="$host-ar" CFLAGS="$cflags" libdeflatestatic.lib \
        >>"$log" 2>&1
    cp "$s/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
    cp "$s/libdeflate.h" "$prefix/include/"
    deflate_built=$v
}

build_png() {
    local v s b epoch
    v=$(fetch "$png_src")
    s=$(source_dir libpng1.6 "$v")
    b=$prefix/src/libpng-build
    epoch=$(source_date "$s")
    say "libpng $v"
    mkdir -p "$b"
    (cd "$b" && SOURCE_DATE_EPOCH=$epoch "$s/configure" --build="$(gcc -dumpmachine)" \
        --host="$host" --prefix="$prefix" --disable-shared --enable-static CC="$cc" \
        CFLAGS="$cflags" CPPFLAGS="-I$prefix/include") >>"$log" 2>&1
    make -C "$b" -j "$jobs" libpng16.la >>"$log" 2>&1
    cp "$b/.libs/libpng16.a" "$prefix/lib/"
    cp "$s/png.h" "$s/pngconf.h" "$b/pnglibconf.h" "$prefix/include/"
    png_built=$v
}

build_jpeg() {
    local v s b epoch
    v=$(fetch "$jpeg_src")
    s=$(source_dir libjpeg-turbo "$v")
    b=$prefix/src/libjpeg-turbo-build
    epoch=$(source_date "$s")
    say "libjpeg-turbo $v$([ "$simd" = 1 ] && echo ', SIMD' || echo ', no SIMD')"
    # Debian's configuration: the libjpeg 6b interface with arithmetic coding
    # and the in-memory source and destination, the flags alone deciding
    # the optimisation (build type None). nasm writes no time stamps.
    SOURCE_DATE_EPOCH=$epoch cmake -S "$s" -B "$b" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=None \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_C_FLAGS="$cflags" \
        -DCMAKE_ASM_NASM_FLAGS=--reproducible -DENABLE_SHARED=0 -DENABLE_STATIC=1 \
        -DWITH_TURBOJPEG=0 -DWITH_SIMD="$simd" -DREQUIRE_SIMD="$simd" >>"$log" 2>&1
    cmake --build "$b" -j "$jobs" --target jpeg-static >>"$log" 2>&1
    cp "$b/libjpeg.a" "$prefix/lib/"
    cp "$s/jpeglib.h" "$s/jerror.h" "$s/jmorecfg.h" "$b/jconfig.h" "$prefix/include/"
    jpeg_built=$v
}

build_deflate
build_png
build_jpeg
rm -rf "$prefix/src"
# What was built, for a person; its presence marks the folder complete.
cat >"$prefix/built" <<EOF
zlib $zlib_pkg (Debian's mingw-w64 build)
libdeflate $deflate_built (Linux: $deflate_src)
libpng $png_built (Linux: $png_src)
libjpeg-turbo $jpeg_built (Linux: $jpeg_src), SIMD $([ "$simd" = 1 ] && echo on || echo off)
EOF
say "done: $prefix"
deliver
