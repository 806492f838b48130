#!/usr/bin/env bats
# The Debian roots the tools build in, without root: packaging/debian-root makes each once, as
# a tarball named by what it holds, and leaves nothing of a try that failed; packaging/in-root
# runs a command as root in one, in namespaces of the caller's own, and leaves nothing behind.
# shellcheck disable=SC2154  # scratch, from helpers.bash
load helpers

# An mmdebstrap and an apt-cache of the case's own. The mmdebstrap keeps each call's options,
# runs its hooks on a root of two packages, one of them in the archive's lists, and writes the
# root as a tarball; the first FAILS calls fail half way, as an archive that does not hand over
# a package does, or as one that lacks a version does (MISSING).
fake_mmdebstrap() {
    mkdir -p "$scratch/bin"
    cat >"$scratch/bin/mmdebstrap" <<'EOF2'
#!/bin/bash
all=$*
echo "${all//$'\n'/ }" >>"$COUNT"
target=${*: -2:1} root=$(mktemp -d "${COUNT%/*}/fake-root.XXXXXX")
echo half >"$target"
if [ -n "${MISSING:-}" ]; then echo "E: Version '0.0-gone' for 'jq' was not found"; exit 1; fi
if [ "$(wc -l <"$COUNT")" -le "${FAILS:-0}" ]; then echo "E: Couldn't download packages: libdebconfclient0"; exit 1; fi
sleep "${SLOW:-0}"
mkdir -p "$root/var/lib/dpkg" "$root/var/lib/apt/lists" "$root/tmp"
printf 'Package: jq\nVersion: 1.6\nArchitecture: arm64\nSHA256: aaaa\n\n' >"$root/var/lib/apt/lists/x_Packages"
printf 'Package: jq\nStatus: install ok installed\nArchitecture: arm64\nVersion: 1.6\n\n' >"$root/var/lib/dpkg/status"
printf 'Package: base-files\nStatus: install ok installed\nArchitecture: arm64\nVersion: 12\n\n' >>"$root/var/lib/dpkg/status"
printf 'Package: gone\nStatus: deinstall ok config-files\nArchitecture: arm64\nVersion: 1\n' >>"$root/var/lib/dpkg/status"
for option in "$@"; do
    case $option in
    --customize-hook=copy-out\ *) set -- ${option#--customize-hook=copy-out }; cp "$root$1" "$2/" ;;
    --customize-hook=*) sh -c "${option#--customize-hook=}" sh "$root" ;;
    esac
done
tar -C "$root" -cf "$target" . && rm -rf "$root"
EOF2
    printf '#!/bin/sh\necho " 500 http://archive.invalid/debian bookworm/main amd64 Packages"\n' >"$scratch/bin/apt-cache"
    chmod +x "$scratch/bin/mmdebstrap" "$scratch/bin/apt-cache"
    export PATH=$scratch/bin:$PATH COUNT=$scratch/count
}

@test "packaging/debian-root: made once, named by what it holds, and taken after; a failed try is made again from nothing" {
    fake_mmdebstrap
    cache=$scratch/cache
    FAILS=1 run "$HELLO_SOURCE/packaging/debian-root" --arch arm64 --foreign-arch armhf bookworm \
        "$cache" libc6:armhf jq
    [ "$status" -eq 0 ]
    tarball=${lines[-1]}
    [[ $tarball =~ ^$cache/bookworm-arm64\+armhf-[0-9a-f]{16}\.tar$ ]]
    [ "${lines[-2]}" = "debian-root: mmdebstrap failed (E: Couldn't download packages: libdebconfclient0); trying again" ]
    call=$(sed -n 2p "$COUNT") name=${tarball##*/}
    [[ $call == "--mode=unshare --variant=minbase --architectures=arm64,armhf --include=libc6:armhf,jq "* ]]
    [[ $call == *" bookworm $cache/.${name%.tar}.partial.tar http://archive.invalid/debian" ]]
    # What it holds, with the .deb's digest where the archive gave one; what was removed is not.
    [ "$(cat "${tarball%.tar}.packages")" = "$(printf '%s\n' 'base-files 12 arm64 -' 'jq 1.6 arm64 aaaa')" ]
    # Only the root and its list are left in the cache.
    [ "$(find "$cache" -mindepth 1 -printf '%f\n' | sort | xargs)" = "$(basename "${tarball%.tar}").packages ${tarball##*/}" ]

    # The same packages in another order: the same root, taken as it is.
    rm "$COUNT"
    run "$HELLO_SOURCE/packaging/debian-root" --arch arm64 --foreign-arch armhf bookworm "$cache" jq libc6:armhf
    [ "$status" -eq 0 ]
    [ "$output" = "$tarball" ]
    [ ! -e "$COUNT" ]
    # Other packages: another root.
    run "$HELLO_SOURCE/packaging/debian-root" --arch arm64 --foreign-arch armhf bookworm "$cache" jq
    [ "${lines[-1]}" != "$tarball" ]
    [ -f "${lines[-1]}" ]
}

@test "packaging/debian-root: a root that cannot be made is named, its reason given, and nothing is left" {
    fake_mmdebstrap
    cache=$scratch/cache
    # A version the archive lacks is not tried again; an archive that keeps failing is, three times.
    while IFS='|' read -r missing calls reason; do
        rm -f "$COUNT"
        MISSING=$missing FAILS=3 run "$HELLO_SOURCE/packaging/debian-root" bookworm "$cache" jq=0.0-gone
        [ "$status" -eq 1 ]
        [ "${lines[-2]}" = "$reason" ]
        [[ ${lines[-1]} =~ ^debian-root:\ mmdebstrap\ could\ not\ make\ $cache/bookworm-[a-z0-9]+-[0-9a-f]{16}\.tar$ ]]
        [ "$(wc -l <"$COUNT")" -eq "$calls" ]
        [ -z "$(ls -A "$cache")" ]
    done <<'CASES'
yes|1|E: Version '0.0-gone' for 'jq' was not found
|3|E: Couldn't download packages: libdebconfclient0
CASES
}

@test "packaging/debian-root: two runs wanting one root at once make it once, and both take it" {
    fake_mmdebstrap
    for i in 1 2; do
        SLOW=1 "$HELLO_SOURCE/packaging/debian-root" bookworm "$scratch/cache" jq >"$scratch/out$i" 2>/dev/null &
    done
    wait
    [ "$(wc -l <"$COUNT")" -eq 1 ]
    [ "$(cat "$scratch/out1")" = "$(cat "$scratch/out2")" ]
    [ -f "$(cat "$scratch/out1")" ]
}

# A root of the machine's own programs, as far as the cases run them.
small_root() {  # DIR
    local program lib
    mkdir -p "$1"/{bin,usr/bin,proc,sys,dev,etc/apt/apt.conf.d,tmp}
    for program in sh env id cat touch chown; do
        cp "$(command -v "$program")" "$1/usr/bin/"
        for lib in $(ldd "$(command -v "$program")" | grep -o '/[^ ]*'); do
            mkdir -p "$1$(dirname "$lib")"
            cp -L "$lib" "$1$lib"
        done
    done
    cp "$1/usr/bin/sh" "$1/bin/sh"
}

@test "packaging/in-root: a command as root in a root, its folders bound, its status kept; nothing left behind" {
    unshare --map-root-user --mount --pid --fork true 2>/dev/null || skip "no user namespaces here"
    small_root "$scratch/root"
    tar -C "$scratch/root" -cf "$scratch/root.tar" .
    mkdir "$scratch/work" "$scratch/tmp"
    # shellcheck disable=SC2016  # expanded in the root
    TMPDIR=$scratch/tmp run "$HELLO_SOURCE/packaging/in-root" --bind "$scratch/work:/w" "$scratch/root.tar" \
        sh -c 'id -u; echo made >/w/file; touch /left; cat /proc/self/stat >/dev/null && echo proc; exit 3'
    [ "$status" -eq 3 ]
    [ "$output" = "$(printf '0\nproc')" ] || { echo "$output"; false; }
    # What it wrote in a bound folder is the caller's; the tarball's root went with the command.
    [ "$(stat -c %u "$scratch/work/file")" = "$(id -u)" ]
    [ -z "$(ls -A "$scratch/tmp")" ]
    # The caller's subordinate ids are the root's other users, as mmdebstrap maps them.
    if uids=$(bash -c '. "$1/packaging/lib.sh"; subordinate_ids /etc/subuid' _ "$HELLO_SOURCE") &&
        bash -c '. "$1/packaging/lib.sh"; subordinate_ids /etc/subgid' _ "$HELLO_SOURCE" >/dev/null; then
        "$HELLO_SOURCE/packaging/in-root" --bind "$scratch/work:/w" "$scratch/root.tar" \
            sh -c 'touch /w/other && chown 4242:4242 /w/other'
        [ "$(stat -c %u "$scratch/work/other")" = "$((${uids% *} + 4241))" ]
    fi

    # A root unpacked in a folder is kept as the command left it.
    bash -c '. "$1/packaging/lib.sh"; root_unpack "$2" "$3"' _ "$HELLO_SOURCE" "$scratch/root.tar" "$scratch/kept"
    "$HELLO_SOURCE/packaging/in-root" "$scratch/kept" sh -c 'touch /left'
    [ -e "$scratch/kept/left" ]
    run "$HELLO_SOURCE/packaging/in-root" "$scratch/nothing" true
    [ "$status" -eq 1 ]
    [[ $output == "in-root: $scratch/nothing is neither a root's tarball nor a root file system"* ]]
}
