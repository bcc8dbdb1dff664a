# Sourced by the tests that install our Debian packages for real, in a mount
# namespace of their own (`unshare --mount`).
#
# overlay_system SCRATCH: /etc, /usr and /var become overlays whose changes
# land in a tmpfs mounted on SCRATCH, gone with the namespace, and HOME a
# folder there.
overlay_system() {
    local scratch=$1 d
    mount -t tmpfs tmpfs "$scratch"
    for d in etc usr var; do
        mkdir -p "$scratch/$d/upper" "$scratch/$d/work"
        mount -t overlay overlay \
            -o "lowerdir=/$d,upperdir=$scratch/$d/upper,workdir=$scratch/$d/work" "/$d"
    done
    mkdir -p "$scratch/home"
    export HOME=$scratch/home
}
