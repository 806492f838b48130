# shellcheck shell=bash disable=SC2154  # hello_root, me and scratch: set by lib.sh and scratch_new
# What the checks compare: hello's bytes, a program's ELF header and linking, and the state of
# the machine a check as root must leave as it found it.

# machine_state NAME PATH...: what a check as root must leave as it found it, as far as the check
# itself could change it, to compare before and after. Each PATH (a fixed place that the
# container tools write to) present or absent: below one that is there the machine's own
# daemons write as they run, so only one that was absent tells. The network links, network
# namespaces and firewall rules that NAME names (the check's own are all named by it, and no
# other run's are: a NAME ends in a number, and another's names go on with more digits);
# mounts of private-state's (an overlay it laid, left on the machine); the binfmt_misc mount;
# /dev/null.
machine_state() {
    local name=$1 path table
    shift
    for path in "$@"; do
        if [[ -e $path || -L $path ]]; then echo "$path present"; else echo "$path absent"; fi
    done
    ip -o link show 2>&1 | awk -F': ' -v n="$name([^0-9]|$)" '$0 ~ n { print "link", $2 }'
    ip netns list 2>&1 | awk -v n="$name([^0-9]|$)" '$0 ~ n { print "netns", $1 }'
    for table in filter nat; do
        iptables -t "$table" -S 2>&1 | awk -v n="$name([^0-9]|$)" -v t="$table" '$0 ~ n { print t ":", $0 }'
    done
    awk '$1 == "private-state" { print "mount", $2, $3 }' /proc/mounts
    grep ' /proc/sys/fs/binfmt_misc ' /proc/mounts || echo "binfmt_misc not mounted"
    stat -c '/dev/null %F %t:%T %a %U' /dev/null
}
# machine_unchanged NAME PATH... -- COMMAND...: runs COMMAND, whose status it returns, then
# fails when the machine is not as COMMAND found it (machine_state NAME PATH...), saying what
# changed. binfmt_misc mounted meanwhile is said, and no failure: the handlers that the checks
# register in it are the machine's to keep (.ci/binfmt).
machine_unchanged() {
    local name=$1 paths=() before after status=0
    shift
    while [[ $1 != -- ]]; do paths+=("$1") && shift; done
    shift
    before=$(machine_state "$name" "${paths[@]}")
    "$@" || status=$?
    after=$(machine_state "$name" "${paths[@]}")
    if [[ $before == *"binfmt_misc not mounted"* && $after != *"binfmt_misc not mounted"* ]]; then
        echo "$me: binfmt_misc was not mounted; it is now, with the handlers .ci/binfmt registered"
        before=$(grep -v 'binfmt_misc' <<<"$before") after=$(grep -v 'binfmt_misc' <<<"$after")
    fi
    if [[ $before != "$after" ]]; then
        note "the check changed the machine (- before, + after):"
        diff <(echo "$before") <(echo "$after") | sed -n 's/^< /  -/p; s/^> /  +/p' >&2
        return 1
    fi
    ((status != 0)) || echo "$me: ok, the machine is as the check found it"
    return "$status"
}

# What hello writes, byte for byte, as `od -An -tx1 | xargs` shows it.
# shellcheck disable=SC2034  # read by the tools that source this
hello_bytes='68 65 6c 6c 6f 20 77 6f 72 6c 64 0a'

# elf_check FILE ARCH [LINKING]: FILE is a program for ARCH as the table's row has it (word
# size, byte order, what readelf -h shows) and linked static or dynamic: LINKING, or as the row
# says hello is.
elf_check() {
    local file=$1 arch=$2 linking=${3:-} bits order hello pattern header found fields
    fields=$("$hello_root/packaging/architectures" --all --fields word,order,hello,elf "$arch") ||
        die "$arch is no row of the table"
    read -r bits order hello pattern <<<"$fields"
    header=$(readelf -h "$file" 2>/dev/null) || die "$file is no ELF file"
    grep -q "Class: *ELF$bits" <<<"$header" || die "$file ($arch): not ELF$bits"
    grep -q "Data: .*$order endian" <<<"$header" || die "$file ($arch): not $order endian"
    grep -Eq "$pattern" <<<"$header" || die "$file ($arch): readelf -h does not show $pattern"
    # grep without -q reads to the end: under pipefail, readelf killed by SIGPIPE reads as no match.
    if readelf -lW "$file" | grep -E 'INTERP|DYNAMIC' >/dev/null; then found=dynamic; else found=static; fi
    [[ $found == "${linking:-$hello}" ]] || die "$file ($arch): linked $found, not ${linking:-$hello}"
}
