#!/usr/bin/env bats
# packaging/private-state: what a command writes to the folders named stays out of the machine.
# .ci/binfmt: no handler of a root's is registered that could run something other than the
# root's own static emulator, and no handler but its own is removed.
# shellcheck disable=SC2154  # scratch, from helpers.bash
load helpers

@test "a folder named is the command's own, laid over it, nothing copied; one that was missing is made, then removed" {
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
    # Nothing of a folder is copied: what the command has not written takes no room of its own.
    head -c 16M /dev/urandom >"$scratch/kept/big"
    mkdir "$scratch/tmp"
    # shellcheck disable=SC2016  # expanded by the command
    TMPDIR=$scratch/tmp run "$HELLO_SOURCE/packaging/private-state" "$scratch/kept" -- \
        bash -c 'cmp "$1/kept/big" "$1/kept/big" && du -sk "$1/tmp" | cut -f1' _ "$scratch"
    [ "$status" -eq 0 ]
    [ "$output" -lt 1024 ] || { echo "the command had $output KiB in its scratch folder"; false; }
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

@test ".ci/binfmt: a root's handler that is no static emulator of the root's own is refused, before any is registered" {
    root=$scratch/root
    mkdir -p "$root/usr/lib/binfmt.d" "$root/usr/bin"
    # A magic that no program has: nothing on the machine would run under these.
    handler() { printf ':qemu-%s:M::\\x7fHELLO::%s:%s\n' "$@" >"$root/usr/lib/binfmt.d/qemu-$1.conf"; }
    printf '#!/bin/sh\n' >"$root/usr/bin/script"
    cp /bin/true "$root/usr/bin/dynamic"
    ln -s /bin/true "$root/usr/bin/outside"
    handler script /usr/bin/script F
    handler dynamic /usr/bin/dynamic OCF
    handler outside /usr/bin/outside F
    handler opened-late /usr/bin/script OC
    while read -r qemu said; do
        run "$HELLO_SOURCE/.ci/binfmt" from "$root" "$qemu"
        [ "$status" -eq 1 ]
        [ "$output" = "binfmt: ${said//ROOT/$root}" ]
    done <<EOF2
qemu-script ROOT/usr/bin/script is no ELF file
qemu-dynamic ROOT/usr/bin/dynamic needs a loader: it is not static
qemu-outside ROOT/usr/bin/outside leads out of ROOT
qemu-opened-late ROOT/usr/lib/binfmt.d/qemu-opened-late.conf does not open its interpreter at registration
qemu-missing ROOT has no binfmt_misc handler of qemu-missing
EOF2
    # One good handler named with a bad one: neither is registered. (Good: static-pie, as Debian
    # 13's emulators are, which has a dynamic section but needs no loader.) Its name is this
    # case's own: another run of these tests may have its good handler registered right now.
    good=good$$
    echo 'int main() { return 0; }' | g++ -x c++ -static-pie -o "$root/usr/bin/good" -
    handler "$good" /usr/bin/good F
    run "$HELLO_SOURCE/.ci/binfmt" from "$root" "qemu-$good" qemu-script
    [ "$status" -eq 1 ]
    registered=(/proc/sys/fs/binfmt_misc/hello-*-"qemu-$good")
    [ ! -e "${registered[0]}" ]
    # A handler that is not one that `from` names is not its to remove.
    for name in qemu-aarch64 hello-qemu-aarch64 "hello-1-qemu-x/../status"; do
        run "$HELLO_SOURCE/.ci/binfmt" off "$name"
        [ "$status" -eq 1 ]
        [ "$output" = "binfmt: $name is no handler that from registered" ]
    done
}

@test ".ci/binfmt: a static-pie emulator's handler is registered under a name of the call's own, and off removes it" {
    [ "$EUID" -eq 0 ] || skip "needs root, to register a handler"
    mountpoint -q /proc/sys/fs/binfmt_misc || skip "binfmt_misc is not mounted here"
    root=$scratch/root
    mkdir -p "$root/usr/lib/binfmt.d" "$root/usr/bin"
    # As Debian 13's emulators are: a dynamic section, and no loader. A magic no program has.
    echo 'int main() { return 0; }' | g++ -x c++ -static-pie -o "$root/usr/bin/good" -
    readelf -d "$root/usr/bin/good" | grep -q 'Dynamic section'
    printf ':qemu-good:M::\\x7fHELLO::/usr/bin/good:F\n' >"$root/usr/lib/binfmt.d/qemu-good.conf"
    run "$HELLO_SOURCE/.ci/binfmt" from "$root" qemu-good
    [ "$status" -eq 0 ]
    name=${output##*$'\n'}
    [[ $name =~ ^hello-[0-9]+-qemu-good$ ]]
    # Removed before anything else is checked, so that a failed case leaves none behind.
    run grep -x "interpreter $root/usr/bin/good" "/proc/sys/fs/binfmt_misc/$name"
    "$HELLO_SOURCE/.ci/binfmt" off "$name"
    [ "$status" -eq 0 ]
    [ ! -e "/proc/sys/fs/binfmt_misc/$name" ]
}

@test "the machine check: only what the check could have changed counts, and what changed is said" {
    # The machine's links, namespaces and rules, as fakes of ip and iptables show them from files.
    mkdir "$scratch/bin" "$scratch/there"
    # shellcheck disable=SC2016  # expanded by the fakes
    printf '#!/bin/sh\ncase "$1 $2" in "-o link") cat "$FAKE/links" ;; "netns list") cat "$FAKE/netns" ;; esac\n' >"$scratch/bin/ip"
    # shellcheck disable=SC2016
    printf '#!/bin/sh\ncat "$FAKE/rules.$2"\n' >"$scratch/bin/iptables"
    chmod +x "$scratch/bin/ip" "$scratch/bin/iptables"
    export FAKE=$scratch PATH=$scratch/bin:$PATH
    # case|what the command does|its status|a line of what is said (none: nothing is)
    while IFS='|' read -r case command want line; do
        rm -rf "$scratch/absent"
        printf '1: lo: <LOOPBACK,UP>\n' >"$scratch/links"
        : >"$scratch/netns"
        printf -- '-P INPUT ACCEPT\n' >"$scratch/rules.filter"
        : >"$scratch/rules.nat"
        run bash -c '. "$1/packaging/lib.sh"; machine_unchanged hello-t42 "$2/there" "$2/absent" -- bash -c "$3"' \
            _ "$HELLO_SOURCE" "$scratch" "$command"
        [ "$status" -eq "$want" ] || { echo "$case: status $status: $output"; false; }
        if [[ -z $line ]]; then [ -z "$output" ] || { echo "$case: $output"; false; }
        else grep -qxF -- "$line" <<<"$output" || { echo "$case: $output"; false; }; fi
    done <<EOF2
the machine's own daemons and another run|touch $scratch/there/new; echo '9: docker0: <UP>' >>$scratch/links; echo '-A DOCKER -j RETURN' >>$scratch/rules.filter; echo '5: hello-t421: <UP>' >>$scratch/links; echo hello-t421-lan >>$scratch/netns|0|_: ok, the machine is as the check found it
a fixed place made|mkdir $scratch/absent|1|  +$scratch/absent present
a link left|echo '7: hello-t42: <BROADCAST>' >>$scratch/links|1|  +link hello-t42
a namespace left|echo 'hello-t42-lan (id: 3)' >>$scratch/netns|1|  +netns hello-t42-lan
a rule left|echo '-A FORWARD -i hello-t42 -j ACCEPT' >>$scratch/rules.filter|1|  +filter: -A FORWARD -i hello-t42 -j ACCEPT
the command fails, nothing changed|exit 3|3|
EOF2
}
