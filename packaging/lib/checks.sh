# shellcheck shell=bash disable=SC2154  # hello_root, me and scratch: set by lib.sh and scratch_new
# What the checks compare: hello's bytes, a program's ELF header and linking, and the state of
# the machine a check as root must leave as it found it.

# machine_state PATH...: what a check as root must leave as it found it, to compare before and
# after: each PATH and all below it (type, mode, size, time), the firewall's rules, the
# binfmt_misc mount and /dev/null.
machine_state() {
    local path table
    for path in "$@"; do
        if [[ -e $path ]]; then
            find "$path" -printf '%p %y %m %s %T@\n' 2>&1 | LC_ALL=C sort
        else
            echo "$path absent"
        fi
    done
    for table in filter nat; do iptables -t "$table" -S 2>&1 || true; done
    grep ' /proc/sys/fs/binfmt_misc ' /proc/mounts || echo "binfmt_misc not mounted"
    stat -c '/dev/null %F %t:%T %a %U' /dev/null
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
