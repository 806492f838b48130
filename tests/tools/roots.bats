#!/usr/bin/env bats
# The Debian roots the tools build in, without root: packaging/debian-root makes each once, as
# a tarball named by what it holds, and leaves nothing of a try that failed; packaging/in-root
# runs a command as root in one, in namespaces of the caller's own, and leaves nothing behind.
# shellcheck disable=SC2154  # scratch, from helpers.bash
load helpers

# An mmdebstrap and an apt of the case's own, and the archives they take: ARCHIVE, a Packages
# file of what the archive has (of every suite), and SECURITY_ARCHES, what its security archive
# builds. The mmdebstrap keeps each call's options, runs its hooks on a root of what the call
# asked for and base-files, at the archive's versions (or those its setup hook's apt preferences
# pin), and writes the root as a tarball; the first FAILS calls fail half way, as an archive
# that does not hand over a package does, or as one that lacks a version does (MISSING). The
# apt-get dies of APT_DIES (a signal's name, or a status) with no word, as a killed one does.
# RELEASES says what stable and oldstable are (SUITE=CODENAME:VERSION ...); apt-get download
# fetches each name:arch asked, but those of UNSERVED (SUITE/name:arch ..., as the lists of that
# suite name them), which the archive lists but answers 404 for.
fake_archive() {
    mkdir -p "$scratch/bin"
    cat >"$scratch/bin/mmdebstrap" <<'EOF2'
#!/bin/bash
all=$*
echo "${all//$'\n'/ }" >>"$COUNT"
for option in "$@"; do
    case $option in --*) ;; *) break ;; esac
done
target=$(for a in "$@"; do case $a in *.partial.tar.zst) echo "$a" ;; esac; done)
root=$(mktemp -d "${COUNT%/*}/fake-root.XXXXXX")
echo half >"$target"
if [ -n "${MISSING:-}" ]; then echo "E: Version '0.0-gone' for 'jq' was not found"; exit 1; fi
if [ "$(wc -l <"$COUNT")" -le "${FAILS:-0}" ]; then echo "E: Couldn't download packages: libdebconfclient0"; exit 1; fi
sleep "${SLOW:-0}"
mkdir -p "$root/var/lib/dpkg" "$root/var/lib/apt/lists" "$root/tmp"
cp "$ARCHIVE" "$root/var/lib/apt/lists/x_Packages"
for option in "$@"; do case $option in --setup-hook=*) sh -c "${option#--setup-hook=}" sh "$root" ;; esac; done
include=$(for a in "$@"; do case $a in --include=*) echo "${a#--include=}" ;; esac; done)
for name in $(printf '%s\n' base-files libc6 ${include//,/ } | sed 's/[:=].*//' | awk '!seen[$0]++'); do
    pin=$(cat "$root"/etc/apt/preferences.d/* 2>/dev/null | sed -n "/^Package: $name:any\$/{n;s/^Pin: version //p}")
    awk -v p="$name" -v pin="$pin" '/^Package: / { on = ($2 == p) } /^Version: / && pin != "" && $2 != pin { on = 0 }
        on && /^(Version|Architecture): / { print } on && /^$/ { exit }' "$ARCHIVE" >"$root/stanza"
    printf 'Package: %s\nStatus: install ok installed\n' "$name" >>"$root/var/lib/dpkg/status"
    cat "$root/stanza" >>"$root/var/lib/dpkg/status"
    echo >>"$root/var/lib/dpkg/status"
done
printf 'Package: gone\nStatus: deinstall ok config-files\nArchitecture: arm64\nVersion: 1\n' >>"$root/var/lib/dpkg/status"
for option in "$@"; do
    case $option in
    --customize-hook=copy-out\ *) set -- ${option#--customize-hook=copy-out }; cp "$root$1" "$2/" ;;
    --customize-hook=*) sh -c "${option#--customize-hook=}" sh "$root" ;;
    esac
done
tar -C "$root" -cf "$target" . && rm -rf "$root"
EOF2
    # apt-get update writes each suite's Release; apt-cache show gives what ARCHIVE has of each
    # name[:arch][=version] asked, the newest where no version is named; apt-cache depends
    # --recurse what they need, a name:arch line each, by the Depends of every stanza.
    cat >"$scratch/bin/apt-get" <<'EOF2'
#!/bin/bash
dir=$(for a in "$@"; do case $a in Dir=*) echo "${a#Dir=}" ;; esac; done)
for a in "$@"; do [ "$a" = update ] || [ "$a" = download ] && break; done
if [ "$a" = download ]; then
    status=0
    for b in "$@"; do
        case $b in *:*=*|-*|Dir*|APT::*|download) continue ;; *:*) ;; *) continue ;; esac
        suite=${dir%/}
        if [[ " ${UNSERVED:-} " == *" ${suite##*/}/$b "* ]]; then
            echo "E: Failed to fetch http://archive.invalid/debian/pool/${b%:*}_1_${b#*:}.deb  404  Not Found" >&2
            status=100
        else
            touch "${b%:*}_1_${b#*:}.deb"
        fi
    done
    exit "$status"
fi
[ "$a" = update ] || { echo "fake apt-get: $*" >&2; exit 1; }
case ${APT_DIES:-} in '') ;; [0-9]*) exit "$APT_DIES" ;; *) kill -"$APT_DIES" $$ ;; esac
sed 's/\[[^]]*\] //' "$dir/sources.list" | while read -r _ url suite _; do
    release="$dir/var/lib/apt/lists/${url//\//_}_dists_${suite}_InRelease"
    # Renamed in whole, as apt does: another run may be reading it.
    case $suite in
    *-security) echo "Architectures: ${SECURITY_ARCHES:-amd64 arm64 armhf}" >"$release.new" ;;
    *) echo "Architectures: all amd64 arm64 armhf armel" >"$release.new" ;;
    esac
    for r in ${RELEASES:-stable=bookworm:12 oldstable=bullseye:11}; do
        [ "${r%%=*}" = "$suite" ] || continue
        r=${r#*=}
        printf 'Codename: %s\nVersion: %s\n' "${r%:*}" "${r#*:}" >>"$release.new"
    done
    mv "$release.new" "$release"
done
EOF2
    cat >"$scratch/bin/apt-cache" <<'EOF2'
#!/bin/bash
asked=$(for a in "$@"; do case $a in -*|*=*/*|show|depends|*=/*|*=*:/*) ;; Dir*|APT::*) ;; *) echo "$a" ;; esac; done)
if [[ " $* " == *" depends "* ]]; then
    exec awk -v asked="$asked" '/^Package: / { p = $2 }
        /^Depends: / { sub(/^Depends: /, ""); gsub(/ *\([^)]*\)/, ""); gsub(/ *[|,] */, " "); d[p] = d[p] " " $0 }
        END { n = split(asked, todo, "\n"); arch = todo[1]; sub(/^[^:]*:/, "", arch); sub(/=.*/, "", arch)
              for (i = 1; i <= n; i++) { q = todo[i]; sub(/[:=].*/, "", q); if (seen[q]++) continue
                  print q ":" arch; m = split(d[q], more, " "); for (j = 1; j <= m; j++) todo[++n] = more[j] } }' "$ARCHIVE"
fi
awk -v asked="$asked" 'BEGIN { n = split(asked, a, "\n") }
    /^Package: / { p = $2; dep = "" } /^Version: / { v = $2 } /^Architecture: / { r = $2 } /^Depends: / { dep = $0 "\n" }
    /^$/ { for (i = 1; i <= n; i++) { q = a[i]; ver = ""; arch = "amd64"
               if (index(q, "=")) { ver = substr(q, index(q, "=") + 1); q = substr(q, 1, index(q, "=") - 1) }
               if (index(q, ":")) { arch = substr(q, index(q, ":") + 1); q = substr(q, 1, index(q, ":") - 1) }
               if (q == p && (r == arch || r == "all") && (ver == "" || ver == v)) {
                   k = p ":" r; if (ver != "" || !(k in best) || v > best[k]) { best[k] = v; text[k] = "Package: " p "\nVersion: " v "\nArchitecture: " r "\n" dep "SHA256: sha-" p "-" v "\n" } } } }
    END { for (k in text) print text[k] }' "$ARCHIVE"
EOF2
    chmod +x "$scratch/bin/mmdebstrap" "$scratch/bin/apt-get" "$scratch/bin/apt-cache"
    export PATH=$scratch/bin:$PATH COUNT=$scratch/count ARCHIVE=$scratch/Packages
    archive jq=1.6 libc6=2.36-1 base-files=12
}
archive() {  # NAME=VERSION...: what the archive has, of every architecture (a cross toolchain's: all)
    local p arch arches
    for p in "$@"; do
        arches=(amd64 arm64 armhf)
        [[ $p != *-cross=* ]] || arches=(all)
        for arch in "${arches[@]}"; do
            printf 'Package: %s\nVersion: %s\nArchitecture: %s\n\n' "${p%=*}" "${p#*=}" "$arch"
        done
    done >"$ARCHIVE"
}
archives=(--mirror http://archive.invalid/debian --security-mirror http://security.invalid/debian-security)

@test "packaging/debian-root: made once from the suite, its updates and its security archive, named by what it holds, and taken after; a failed try is made again from nothing" {
    fake_archive
    cache=$scratch/cache
    FAILS=1 run "$HELLO_SOURCE/packaging/debian-root" "${archives[@]}" --arch arm64 --foreign-arch armhf \
        bookworm "$cache" libc6:armhf jq
    [ "$status" -eq 0 ]
    tarball=${lines[-1]}
    [[ $tarball =~ ^$cache/bookworm-arm64\+armhf-[0-9a-f]{16}\.tar\.zst$ ]]
    [ "${lines[-2]}" = "debian-root: mmdebstrap failed (E: Couldn't download packages: libdebconfclient0); trying again" ]
    call=$(sed -n 2p "$COUNT") name=${tarball##*/}
    [[ $call == "--mode=unshare --variant=minbase --architectures=arm64,armhf --include=libc6:armhf,jq "* ]]
    keyring=$(realpath /usr/share/keyrings/debian-archive-keyring.gpg)
    [[ $call == *" bookworm $cache/.${name%.tar.zst}.partial.tar.zst deb [signed-by=$keyring] http://archive.invalid/debian bookworm main deb [signed-by=$keyring] http://archive.invalid/debian bookworm-updates main deb [signed-by=$keyring] http://security.invalid/debian-security bookworm-security main" ]]
    # What it holds, with the .deb's digest where the archive gave one; what was removed is not.
    [ "$(cat "${tarball%.tar.zst}.packages")" = "$(printf '%s\n' 'base-files 12 amd64 -' 'jq 1.6 amd64 -' 'libc6 2.36-1 amd64 -')" ] ||
        { cat "${tarball%.tar.zst}.packages"; false; }
    [ "$(cut -d" " -f4 "${tarball%.tar.zst}.sources" | xargs)" = "bookworm bookworm-updates bookworm-security" ]
    # Only the root and what is said of it are left in the cache, beside the archive's lists.
    [ "$(find "$cache" -mindepth 1 -maxdepth 1 ! -name .lists -printf '%f\n' | sort | xargs)" = \
        "${name%.tar.zst}.packages ${name%.tar.zst}.sources $name" ]

    # The same packages in another order: the same root, taken as it is.
    rm "$COUNT"
    run "$HELLO_SOURCE/packaging/debian-root" "${archives[@]}" --arch arm64 --foreign-arch armhf bookworm "$cache" jq libc6:armhf
    [ "$status" -eq 0 ]
    [ "$output" = "$tarball" ]
    [ ! -e "$COUNT" ]
    # Other packages: another root.
    run "$HELLO_SOURCE/packaging/debian-root" "${archives[@]}" --arch arm64 --foreign-arch armhf bookworm "$cache" jq
    [ "${lines[-1]}" != "$tarball" ]
    [ -f "${lines[-1]}" ]
}

@test "packaging/debian-root: a root behind the archive is made anew in its place, and nothing else goes but other roots of its own with --prune" {
    fake_archive
    cache=$scratch/cache
    tarball=$("$HELLO_SOURCE/packaging/debian-root" "${archives[@]}" bookworm "$cache" jq 2>/dev/null)
    # Planted: a user's files; a file of a root's name with no lists beside it; roots of older
    # debian-roots (uncompressed; with no record of its archive); one that another run is making.
    older=("$cache/bookworm-amd64-0123456789abcdef.tar" "$cache/bookworm-amd64+armhf-fedcba9876543210.tar.zst")
    touch "$cache/backup.tar" "$cache/photos.tar.zst" "$cache/bookworm-amd64-2222222222222222.tar.zst" \
        "${older[@]}" "${older[0]%.tar}.packages" "${older[1]%.tar.zst}.packages" \
        "$cache/trixie-amd64-1111111111111111.tar.zst" "$cache/trixie-amd64-1111111111111111.packages"
    exec {making}>>"$cache/.trixie-amd64-1111111111111111.lock"
    flock "$making"
    before=$(ls -A "$cache")
    rm "$COUNT"
    archive jq=1.6 libc6=2.36-2 base-files=12
    run "$HELLO_SOURCE/packaging/debian-root" "${archives[@]}" bookworm "$cache" jq
    [ "$status" -eq 0 ]
    [ "${lines[-1]}" = "$tarball" ]
    [[ $output == *"debian-root: $tarball is behind the archive: libc6:amd64 2.36-1 -> 2.36-2; making it anew"* ]] ||
        { echo "$output"; false; }
    [[ $output != *removing* ]]
    [ "$(wc -l <"$COUNT")" -eq 1 ]
    grep -qx 'libc6 2.36-2 amd64 -' "${tarball%.tar.zst}.packages"
    [ "$(ls -A "$cache")" = "$before" ]
    # Asked to, the older roots go with their lists, a line each; all else stays.
    run "$HELLO_SOURCE/packaging/debian-root" --prune "${archives[@]}" bookworm "$cache" jq
    [ "$status" -eq 0 ]
    [ "${lines[-1]}" = "$tarball" ]
    [ "$(printf '%s\n' "${lines[@]}" | grep -c removing)" -eq 2 ] || { echo "$output"; false; }
    for root in "${older[@]}"; do
        [[ $output == *"debian-root: removing $root, a root of the cache that this run does not make (--prune)"* ]]
    done
    [ "$(ls -A "$cache")" = "$(grep -v -e 0123456789abcdef -e fedcba9876543210 <<<"$before")" ] || { ls -A "$cache"; false; }
    exec {making}>&-
    # Pinned where it was asked for: a version asked for is current however the archive moves.
    "$HELLO_SOURCE/packaging/debian-root" "${archives[@]}" bookworm "$cache" jq libc6=2.36-2 >/dev/null 2>&1
    rm "$COUNT"
    archive jq=1.6 libc6=2.36-2 libc6=2.36-3 base-files=12
    run "$HELLO_SOURCE/packaging/debian-root" "${archives[@]}" bookworm "$cache" jq libc6=2.36-2
    [ "$status" -eq 0 ]
    [ ! -e "$COUNT" ]
}

@test "packaging/debian-root: a security archive that builds not every architecture of the root is taken for those it builds; what the others need is held at their versions" {
    fake_archive
    export SECURITY_ARCHES="amd64 arm64"
    # The security archive's newer versions for amd64, besides the suite's; armel's libc6-dev
    # needs its libc6 and libc-dev-bin, at its own version; jq and libgcc-s1 need no holding,
    # nor rpcsvc-proto, whose armel build alone was made again (+b1): amd64 has no such version.
    archive jq=1.6-2 libc6=2.36-2 libc6=2.36-1 libc-dev-bin=2.36-2 libc-dev-bin=2.36-1 libc6-dev=2.36-2 \
        libc6-dev=2.36-1 libgcc-s1=12 base-files=12 rpcsvc-proto=1.4.3-1
    printf 'Package: %s\nVersion: %s\nArchitecture: armel\nDepends: %s\n\n' jq 1.6-1 libc6 libc6 2.36-1 libgcc-s1 \
        libc-dev-bin 2.36-1 'libc6 (>> 2.36)' libgcc-s1 12 '' rpcsvc-proto 1.4.3-1+b1 '' \
        libc6-dev 2.36-1 'libc6 (= 2.36-1), libc-dev-bin (= 2.36-1) | libc-dev-bin-x, rpcsvc-proto' >>"$ARCHIVE"
    run "$HELLO_SOURCE/packaging/debian-root" "${archives[@]}" --foreign-arch armel bookworm "$scratch/cache" libc6-dev:armel rpcsvc-proto jq
    [ "$status" -eq 0 ] || { echo "$output"; false; }
    [ "${lines[0]}" = "debian-root: bookworm-security carries no armel: it is taken for amd64 alone" ] || { echo "$output"; false; }
    [ "${lines[1]}" = "debian-root: held at the foreign architectures' versions, for one version on every architecture: libc-dev-bin 2.36-1, libc6 2.36-1, libc6-dev 2.36-1" ]
    tarball=${lines[-1]}
    keyring=$(realpath /usr/share/keyrings/debian-archive-keyring.gpg)
    security="deb [signed-by=$keyring arch=amd64] http://security.invalid/debian-security bookworm-security main"
    [ "$(tail -n 1 "${tarball%.tar.zst}.sources")" = "$security" ]
    [[ $(cat "$COUNT") == *" $security" ]]
    # Held from before anything is installed; the rest takes the security archive.
    [ "$(tar -xOf "$tarball" ./etc/apt/preferences.d/debian-root | grep -c '^Pin-Priority: 1001$')" -eq 3 ]
    grep -qx 'libc6 2.36-1 amd64 -' "${tarball%.tar.zst}.packages"
    grep -qx 'jq 1.6-2 amd64 -' "${tarball%.tar.zst}.packages"
    grep -qx 'rpcsvc-proto 1.4.3-1 amd64 -' "${tarball%.tar.zst}.packages"
    # A root held so is current while what it is held at is.
    rm "$COUNT"
    run "$HELLO_SOURCE/packaging/debian-root" "${archives[@]}" --foreign-arch armel bookworm "$scratch/cache" libc6-dev:armel rpcsvc-proto jq
    [ "$status" -eq 0 ]
    [ "${lines[-1]}" = "$tarball" ]
    [ ! -e "$COUNT" ]
}

@test "packaging/debian-root: an apt-get update that fails with no word of its own fails the root, saying how" {
    fake_archive
    urls="http://archive.invalid/debian, http://security.invalid/debian-security"
    while IFS='|' read -r dies said; do
        APT_DIES=$dies run "$HELLO_SOURCE/packaging/debian-root" "${archives[@]}" bookworm "$scratch/cache" jq
        [ "$status" -eq 1 ]
        [ "${lines[0]}" = "debian-root: apt-get update of $urls $said" ] || { echo "$output"; false; }
        [ "${lines[-1]}" = "debian-root: the archive's lists did not update ($urls)" ]
        [ ! -e "$COUNT" ]
    done <<'CASES'
KILL|was killed by SIGKILL
100|exited with status 100
CASES
}

@test "packaging/debian-root: a root that cannot be made is named, its reason given, and nothing is left" {
    fake_archive
    cache=$scratch/cache
    # A version the archive lacks is named before anything is made, or, where the archive lost it
    # since, by mmdebstrap, and not tried again; an archive that keeps failing is, three times.
    while IFS='|' read -r missing asked calls reason; do
        rm -f "$COUNT"
        # shellcheck disable=SC2086  # the packages asked for, a word each
        MISSING=$missing FAILS=3 run "$HELLO_SOURCE/packaging/debian-root" "${archives[@]}" bookworm "$cache" $asked
        [ "$status" -eq 1 ]
        [ "${lines[-2]}" = "$reason" ] || { echo "$output"; false; }
        [ "$( (cat "$COUNT" 2>/dev/null || true) | wc -l)" -eq "$calls" ]
        [ -z "$(find "$cache" -mindepth 1 -maxdepth 1 ! -name .lists)" ]
    done <<'CASES'
|jq=0.0-gone libc6=2.36-1 base-files=0|0|debian-root: not in the archive: base-files=0
yes|jq=1.6|1|E: Version '0.0-gone' for 'jq' was not found
|jq|3|E: Couldn't download packages: libdebconfclient0
CASES
    run "$HELLO_SOURCE/packaging/debian-root" "${archives[@]}" bookworm "$cache" jq=0.0-gone
    [ "${lines[0]}" = "debian-root: not in the archive: jq=0.0-gone" ]
    [[ ${lines[-1]} == "debian-root: the archive has not every version asked for (http://archive.invalid/debian, http://security.invalid/debian-security)" ]]
}

@test "packaging/debian-root: subordinate ids it refuses are refused first, no cache made nor the archive asked; a machine without some of the files is not refused" {
    fake_archive
    mkdir "$scratch/etc"
    printf '%s:100000:65536\nother:100000:65536\n' "$(id -un)" >"$scratch/etc/subuid"
    HELLO_ID_FILES=$scratch/etc run "$HELLO_SOURCE/packaging/debian-root" "${archives[@]}" bookworm "$scratch/cache" jq
    [ "$status" -eq 1 ]
    [ "$output" = "debian-root: the subordinate ids of $(id -un) in $scratch/etc/subuid, 100000-165535 overlaps other's 100000-165535: give $(id -un) a range that no other user has (docs/building.md)" ]
    # The archive's lists are kept in the cache: no cache, no lists fetched; nothing made.
    [ ! -e "$scratch/cache" ]
    [ ! -e "$COUNT" ]
    # A range of one's own, and no subgid, passwd or group at all: nothing to refuse.
    printf '%s:100000:65536\n' "$(id -un)" >"$scratch/etc/subuid"
    HELLO_ID_FILES=$scratch/etc run "$HELLO_SOURCE/packaging/debian-root" "${archives[@]}" bookworm "$scratch/cache" jq
    [ "$status" -eq 0 ] || { echo "$output"; false; }
    [ -f "${lines[-1]}" ]
}

@test "packaging/debian-root: two runs wanting one root at once make it once, and both take it" {
    fake_archive
    for i in 1 2; do
        SLOW=1 "$HELLO_SOURCE/packaging/debian-root" "${archives[@]}" bookworm "$scratch/cache" jq >"$scratch/out$i" 2>/dev/null &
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

@test "packaging/current: each row current, or each library behind named with what the archive has, or built on an older Debian than today's" {
    command -v jq >/dev/null || skip "needs jq"
    fake_archive
    archive libc6-dev=2.36-2 libstdc++-12-dev=12.2-1 libc6-dev-riscv64-cross=2.36-8cross1 g++-riscv64-linux-gnu=12.2-1
    # Debian's g++, which names its GCC.
    printf 'Package: g++\nVersion: 4:12.2-1\nArchitecture: amd64\nDepends: cpp, g++-12 (>= 12.2)\n\n' >>"$ARCHIVE"
    # A release of two rows, whose SBOMs name what each hello embeds.
    sbom() {  # ROW NAME=VERSION:ARCH...
        local row=$1 dir=$scratch/release/stage/hello-1.0-linux-$1/share/doc/hello p
        shift
        mkdir -p "$dir"
        for p in "$@"; do
            jq -n --arg name "${p%%=*}" --arg version "${p#*=}" '{name: $name, version: ($version | sub(":.*"; "")),
                purl: "pkg:deb/debian/\($name)@x?arch=\($version | sub(".*:"; ""))&distro=debian-12"}'
        done | jq -s '{components: .}' >"$dir/hello.cdx.json"
        tar -C "$scratch/release/stage" -czf "$scratch/release/hello-1.0-linux-$row.tar.gz" "hello-1.0-linux-$row"
    }
    # what|stable and oldstable|what the archive does not hand over|arm64's libc6-dev|riscv64's|status|what is said
    while IFS='|' read -r what releases unserved arm64 riscv64 want said; do
        rm -rf "$scratch/release"
        sbom arm64 "libc6-dev=$arm64:arm64" "libstdc++-12-dev=12.2-1:arm64"
        sbom riscv64 "libc6-dev-riscv64-cross=$riscv64:all"
        RELEASES=$releases UNSERVED=$unserved run "$HELLO_SOURCE/packaging/current" "${archives[@]}" "$scratch/release"
        [ "$status" -eq "$want" ] || { echo "$what: $output"; false; }
        [ "$(printf '%s\n' "${lines[@]}" | grep -v '^Debian .* passed over$' | paste -sd'|' -)" = "$said" ] ||
            { echo "$what: $output"; false; }
    done <<'CASES'
current|stable=bookworm:12 oldstable=bullseye:11||2.36-2|2.36-8cross1|0|arm64: current: libc6-dev libstdc++-12-dev|riscv64: current: libc6-dev-riscv64-cross
a library behind|stable=bookworm:12 oldstable=bullseye:11||2.36-1|2.36-8cross1|1|arm64: libc6-dev 2.36-1 (arm64): the archive has 2.36-2|riscv64: current: libc6-dev-riscv64-cross|current: behind Debian's archive today: arm64
two behind|stable=bookworm:12 oldstable=bullseye:11||2.36-1|2.36-7cross1|1|arm64: libc6-dev 2.36-1 (arm64): the archive has 2.36-2|riscv64: libc6-dev-riscv64-cross 2.36-7cross1 (all): the archive has 2.36-8cross1|current: behind Debian's archive today: arm64 riscv64
a newer stable|stable=trixie:13 oldstable=bookworm:12||2.36-2|2.36-8cross1|1|arm64: built on Debian 12, but it builds on Debian 13 (trixie) today|riscv64: built on Debian 12, but it builds on Debian 13 (trixie) today|current: behind Debian's archive today: arm64 riscv64
a newer stable that does not hand over arm64's libraries|stable=trixie:13 oldstable=bookworm:12|stable/libc6-dev:arm64|2.36-2|2.36-8cross1|1|arm64: current: libc6-dev libstdc++-12-dev|riscv64: built on Debian 12, but it builds on Debian 13 (trixie) today|current: behind Debian's archive today: riscv64
CASES
}

@test "subordinate ids that overlap another user's, or hold another user's or group's id, are refused in one line; a range of one's own passes" {
    me=$(id -un) uid=$(id -u) gid=$(id -g)
    # A uid and a gid that are not the caller's.
    other_uid=$((uid + 2)) other_gid=$(($(id -G | tr ' ' '\n' | sort -n | tail -n 1) + 2))
    etc=$scratch/etc
    mkdir "$etc"
    # case|subuid or subgid|its lines|the lines of passwd or group beside it|what is said (none: it passes)
    while IFS='|' read -r case file lines ids want; do
        rm -f "$etc"/*
        touch "$etc"/{subuid,subgid,passwd,group}
        printf '%b' "$lines" >"$etc/$file"
        if [[ $file == subuid ]]; then printf '%b' "$ids" >"$etc/passwd"; else printf '%b' "$ids" >"$etc/group"; fi
        HELLO_ID_FILES=$etc run bash -c '. "$1/packaging/lib.sh"; subordinate_check' _ "$HELLO_SOURCE"
        if [[ -z $want ]]; then [ "$status" -eq 0 ] && [ -z "$output" ] || { echo "$case: $output"; false; }
        else [ "$status" -eq 1 ] && [ "$output" = "$want" ] || { echo "$case: $output"; false; }; fi
    done <<EOF2
its own|subuid|$me:100000:65536\\nother:165536:65536\\n|other:x:1001:1001::/home/other:/bin/sh\\n|
none|subuid|other:100000:65536\\n||
the same range|subuid|other:100000:65536\\n$me:100000:65536\\n||_: the subordinate ids of $me in $etc/subuid, 100000-165535 overlaps other's 100000-165535: give $me a range that no other user has (docs/building.md)
a part of one|subuid|other:100000:65536\\n$me:165535:10\\n||_: the subordinate ids of $me in $etc/subuid, 165535-165544 overlaps other's 100000-165535: give $me a range that no other user has (docs/building.md)
by id|subuid|$uid:100000:65536\\nother:120000:10\\n||_: the subordinate ids of $me in $etc/subuid, 100000-165535 overlaps other's 120000-120009: give $me a range that no other user has (docs/building.md)
a user's uid in it|subuid|$me:$((uid + 1)):65536\\n|root:x:0:0::/root:/bin/sh\\nalice:x:$other_uid:100::/home/alice:/bin/sh\\n|_: the subordinate ids of $me in $etc/subuid, $((uid + 1))-$((uid + 65536)) holds alice's id $other_uid ($etc/passwd): give $me a range that no other user has (docs/building.md)
a group's gid in it|subgid|$me:$((other_gid - 1)):10\\n|staff:x:$other_gid:\\n|_: the subordinate ids of $me in $etc/subgid, $((other_gid - 1))-$((other_gid + 8)) holds staff's id $other_gid ($etc/group): give $me a range that no other user has (docs/building.md)
one's own uid in it|subuid|$me:$uid:10\\n|$me:x:$uid:$gid::/home/$me:/bin/sh\\n|
one's own group in it|subgid|$me:$gid:10\\n|mine:x:$gid:\\n|
EOF2
}
