#!/usr/bin/env bats
# packaging/private-state: what a command writes to the folders named stays out of the machine.
# shellcheck disable=SC2154  # scratch, from helpers.bash
load helpers

@test "a folder named is the command's own copy; one that was missing is made, then removed" {
    [ "$EUID" -eq 0 ] || skip "needs root, for a mount namespace"
    mountpoint -q / || skip "/ is no mount point here (a chroot): no mount namespace of its own"
    mkdir -p "$scratch/kept/sub"
    echo before >"$scratch/kept/sub/file"
    # Names, sizes and contents (making and removing a folder moves its parent's time).
    state() { (cd "$scratch" && find . -printf '%p %y %s\n' | LC_ALL=C sort && cat kept/sub/file); }
    before=$(state)
    # shellcheck disable=SC2016  # expanded by the command
    run "$HELLO_SOURCE/packaging/private-state" "$scratch/kept" "$scratch/missing/deeper" -- \
        bash -c 'cat "$1/kept/sub/file"; echo after >"$1/kept/sub/file"; touch "$1/kept/new" "$1/missing/deeper/new"' \
        _ "$scratch"
    [ "$status" -eq 0 ]
    [ "$output" = before ]
    [ "$(state)" = "$before" ]
    # Its status is the command's.
    run "$HELLO_SOURCE/packaging/private-state" "$scratch/kept" -- false
    [ "$status" -eq 1 ]
}

@test "what a killed command left mounted below a folder is unmounted, the deepest first" {
    [ "$EUID" -eq 0 ] || skip "needs root, to mount"
    mkdir -p "$scratch/root/proc" "$scratch/root/dev"
    mount -t tmpfs hello-test "$scratch/root/dev"
    mkdir "$scratch/root/dev/pts"
    mount -t tmpfs hello-test "$scratch/root/dev/pts"
    mount -t tmpfs hello-test "$scratch/root/proc"
    bash -c '. "$1/packaging/lib.sh"; unmount_below "$2"' _ "$HELLO_SOURCE" "$scratch/root"
    run grep " $scratch/" /proc/mounts
    [ "$status" -eq 1 ]
}
