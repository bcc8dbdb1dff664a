# Sourced by the scripts that run 32-bit Windows programs under Wine.
#
# Wine's loader for 32-bit programs is itself an i386 Linux program, and some
# kernels run none (built or booted without ia32 emulation). There the
# scripts run i386 programs through qemu's user-mode emulator instead,
# registered with binfmt_misc so that the kernel hands it every i386 program,
# Wine's loader included. Debian's qemu packages leave that entry out on
# x86-64 hosts, so it is registered here. qemu 9.0 or later is needed: 7.2
# (Debian 12's own) crashes on Wine's first start.

. "$(dirname "${BASH_SOURCE[0]}")/apt.sh"

i386_loader=/usr/lib/wine/wine
i386_entry=qemu-i386
binfmt=/proc/sys/fs/binfmt_misc

# The ELF header of an i386 executable or shared object, and the bits of it
# that matter; the same entry qemu's own binfmt configuration uses.
i386_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# True when i386 programs go to qemu through an enabled binfmt_misc entry.
i386_emulated() {
    local entry
    for entry in "$binfmt"/*; do
        [ -f "$entry" ] && [ "${entry##*/}" != register ] && [ "${entry##*/}" != status ] || continue
        if grep -qx enabled "$entry" 2>/dev/null &&
            grep -q '^interpreter .*qemu-i386' "$entry" 2>/dev/null; then
            return 0
        fi
    done
    return 1
}

# Runs Wine's 32-bit loader once; on failure prints what the system said.
i386_probe() {
    local said
    if said=$("$i386_loader" --version 2>&1); then
        return 0
    fi
    printf '%s\n' "${said:-no output}" | tail -n 1 | sed "s|^.*$i386_loader: *||"
    return 1
}

# The way out when 32-bit programs cannot run, after a line saying why.
i386_help() {
    cat >&2 <<MSG
NELVO.SPI is a 32-bit Windows module; its tests and the demo run it under
32-bit Wine, and this machine cannot start 32-bit programs. Either
  - switch the kernel's 32-bit support on: boot with ia32_emulation=on on the
    kernel command line (kernels built with it switched off), or use a kernel
    built with IA32_EMULATION; or
  - let ./scripts/install-deps.sh, run as root, set up qemu's i386 emulator
    (qemu-user-static 9.0 or later from Debian, and a binfmt_misc entry).
MSG
}

i386_fail() {
    printf 'error: %s\n' "$*" >&2
    i386_help
    exit 1
}

# True when the package version `$1` is qemu 9.0 or later.
i386_qemu_recent() {
    [ -n "$1" ] && [ "$1" != "(none)" ] && dpkg --compare-versions "$1" ge 1:9.0~
}

# True when qemu-i386 from qemu-user-static 9.0 or later is installed.
i386_qemu_ready() {
    i386_qemu_recent "$(dpkg-query -W -f='${Version}' qemu-user-static 2>/dev/null || true)" &&
        i386_interpreter >/dev/null
}

# The version of qemu-user-static apt would install now.
i386_qemu_candidate() {
    apt-cache policy qemu-user-static 2>/dev/null | sed -n 's/^ *Candidate: //p'
}

# qemu-i386 from qemu-user-static 9.0 or later, on an apt suite that has it.
# Debian 12 has it in bookworm-backports only: that suite is added, from the
# same mirror as the machine's own Debian sources, and pinned so that nothing
# but the qemu user-mode packages comes from it.
i386_install_qemu() {
    local candidate
    if i386_qemu_ready; then
        return 0
    fi
    candidate=$(i386_qemu_candidate)
    if ! i386_qemu_recent "$candidate"; then
        i386_add_backports
        candidate=$(i386_qemu_candidate)
    fi
    i386_qemu_recent "$candidate" ||
        i386_fail "no apt suite offers qemu-user-static 9.0 or later (best: ${candidate:-none})"
    apt_step "installing qemu-user-static $candidate..." install --no-install-recommends \
        qemu-user-static || i386_fail "qemu-user-static $candidate could not be installed"
}

i386_add_backports() {
    local codename uri list=/etc/apt/sources.list.d/nelvo-qemu-backports.sources
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || i386_fail "no Debian codename in /etc/os-release"
    uri=$(i386_debian_mirror "$codename")
    [ -n "$uri" ] || i386_fail "no apt source for Debian $codename to take a backports mirror from"
    cat >"$list" <<EOF
# Added by NELVO's scripts/install-deps.sh for qemu's i386 emulator only.
Types: deb
URIs: $uri
Suites: $codename-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    cat >/etc/apt/preferences.d/nelvo-qemu-backports <<EOF
# Added by NELVO's scripts/install-deps.sh: from $codename-backports, only
# qemu's user-mode emulator.
Package: *
Pin: release n=$codename-backports
Pin-Priority: 1

Package: qemu-user qemu-user-static qemu-user-binfmt
Pin: release n=$codename-backports
Pin-Priority: 500
EOF
    echo "32-bit programs: adding $codename-backports from $uri for qemu-user-static alone"
    apt_step "updating apt's package lists (apt's output: $apt_log)..." update ||
        i386_fail "apt's package lists could not be updated"
}

# The mirror the machine's own sources use for the Debian suite `$1`, from
# either the one-line or the deb822 format.
i386_debian_mirror() {
    local codename=$1
    {
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            awk -v s="$codename" '$1 == "deb" { i = 2; if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
                                   if ($(i + 1) == s) { print $i; exit } }'
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] || continue
            awk -v s="$codename" '
                function flush() { if (ok && deb && uri != "") { print uri; exit } ok = deb = 0; uri = "" }
                /^[ \t]*$/ { flush(); next }
                /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
                /^URIs:/ { uri = $2 }
                /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == s) ok = 1 }
                END { flush() }' "$f"
        done
    } | head -n 1
}

i386_interpreter() {
    local q
    for q in /usr/bin/qemu-i386-static /usr/bin/qemu-i386; do
        if [ -x "$q" ]; then
            echo "$q"
            return 0
        fi
    done
    return 1
}

# The binfmt_misc registration of the emulator at `$1` for every i386
# program. The F flag opens the emulator now, so it also serves programs in
# other mount namespaces.
i386_entry_line() {
    printf ':%s:M::%s:%s:%s:F\n' "$i386_entry" "$i386_magic" "$i386_mask" "$1"
}

# Registers qemu-i386 for every i386 program.
i386_register() {
    local interpreter
    interpreter=$(i386_interpreter) || i386_fail "qemu-i386 is not installed"
    if [ ! -f "$binfmt/register" ]; then
        mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
            i386_fail "binfmt_misc cannot be mounted at $binfmt"
    fi
    if [ -f "$binfmt/$i386_entry" ]; then
        echo 1 >"$binfmt/$i386_entry" # enabled again, if it was switched off
    else
        i386_entry_line "$interpreter" >"$binfmt/register" 2>/dev/null ||
            i386_fail "the binfmt_misc entry $i386_entry cannot be registered"
    fi
}

# Makes sure this machine runs 32-bit programs, natively or through qemu.
# NELVO_EMULATE_32BIT=1 takes the qemu path even where the kernel runs them.
i386_ensure() {
    local said reason
    if i386_emulated; then
        echo "32-bit programs: run through qemu (binfmt_misc entry in $binfmt)"
        return 0
    fi
    if [ "${NELVO_EMULATE_32BIT:-0}" = 1 ]; then
        reason="NELVO_EMULATE_32BIT=1 asks for qemu"
    elif said=$(i386_probe); then
        return 0
    else
        reason="this kernel runs no 32-bit programs ($i386_loader: $said)"
    fi
    [ "$(id -u)" = 0 ] || i386_fail "$reason, and setting up qemu's emulator needs root"
    echo "32-bit programs: $reason; 32-bit Windows programs will run through qemu's i386 emulator"
    i386_install_qemu
    i386_register
    said=$(i386_probe) || i386_fail "Wine's 32-bit loader still does not start under qemu: $said"
}
