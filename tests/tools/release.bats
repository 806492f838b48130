#!/usr/bin/env bats
# The tools that write a release, packages, an image or a source tarball: only of a commit, and
# only into a folder they may replace.
# shellcheck disable=SC2154  # scratch, from helpers.bash
load helpers

# A keyring of the case's own (GNUPGHOME), with a signing key for each UID.
keyring() {  # UID...
    export GNUPGHOME=$scratch/gnupg
    mkdir -m 700 "$GNUPGHOME"
    for uid in "$@"; do
        gpg --batch --quiet --passphrase '' --quick-gen-key "$uid" ed25519 sign 1d 2>/dev/null
    done
}

# An output folder, through the library every tool uses: TOOL writes FILE into DIR.
write_out() {  # TOOL DIR FILE
    bash -c '. "$1/packaging/lib.sh"; me=$2; out_begin "$3"; echo new >"$out_stage/$4"; out_finish' \
        _ "$HELLO_SOURCE" "$@"
}

@test "an output folder is replaced only when it is new, empty, or all of it was written by that tool" {
    mkdir "$scratch/empty"
    for dir in new empty; do
        write_out release "$scratch/$dir" SHA256SUMS
        [ "$(cat "$scratch/$dir/SHA256SUMS")" = new ]
    done
    # Written by it before: replaced whole, with nothing of the old left and no folder beside.
    bash -c '. "$1/packaging/lib.sh"; me=release; out_begin "$2"; mkdir "$out_stage/build";
        touch "$out_stage/build/old"; out_finish' _ "$HELLO_SOURCE" "$scratch/again"
    write_out release "$scratch/again" SHA256SUMS
    [ "$(ls -A "$scratch/again")" = "$(printf '%s\n' .written-by-release SHA256SUMS)" ]
    [ -z "$(find "$scratch" -maxdepth 1 -name '.again*')" ]
    [ "$(stat -c %a "$scratch/again")" = "$(printf '%o' $((0777 & ~$(umask))))" ]
}

@test "an output folder whose new contents cannot be put in place keeps what it held" {
    bash -c '. "$1/packaging/lib.sh"; me=release; out_begin "$2"; echo old >"$out_stage/SHA256SUMS"
        out_finish' _ "$HELLO_SOURCE" "$scratch/out"
    # A mv that cannot move the new folder into place (a full or read-only file system).
    mkdir "$scratch/bin"
    printf '#!/bin/sh\ncase "$*" in *.new.*) echo "mv: no room" >&2; exit 1 ;; esac\nexec %s "$@"\n' \
        "$(command -v mv)" >"$scratch/bin/mv"
    chmod +x "$scratch/bin/mv"
    PATH=$scratch/bin:$PATH run write_out release "$scratch/out" SHA256SUMS
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "release: could not put the new $scratch/out in place; it is as it was" ]
    [ "$(cat "$scratch/out/SHA256SUMS")" = old ]
    [ "$(ls -A "$scratch")" = "$(printf '%s\n' bin out)" ]
}

@test "an output folder that holds anything else is refused, and nothing in it is touched" {
    mkdir -p "$scratch/victim/build" "$scratch/victim/src" "$scratch/theirs"
    echo thesis >"$scratch/victim/src/thesis.tex"
    touch "$scratch/victim/SHA256SUMS" "$scratch/file"
    write_out release "$scratch/theirs" SHA256SUMS
    echo mine >"$scratch/theirs/notes.txt"
    write_out image "$scratch/image" x
    while read -r dir tool says; do
        before=$(listing "$scratch")
        run write_out "$tool" "$scratch/$dir" SHA256SUMS
        [ "$status" -eq 1 ]
        [[ $output == "$tool: $scratch/$dir $says" ]]
        [ "$(listing "$scratch")" = "$before" ]
    done <<EOF2
victim release holds files that release did not write; name a new or empty folder, or one it wrote
theirs release holds notes.txt, which release did not write; move it, or name another folder
image release holds files that release did not write; name a new or empty folder, or one it wrote
file release is not a folder; name a new or empty one
EOF2
}

@test "packaging/release --out . and --out DIR with a build folder delete nothing" {
    fixture "$scratch/h"
    mkdir -p "$scratch/h/build" "$scratch/victim/build" "$scratch/victim/src"
    echo thesis >"$scratch/victim/src/thesis.tex"
    for out in "$scratch/h" "$scratch/victim"; do
        before=$(listing "$scratch")
        run bash -c 'cd "$1" && packaging/release --out "$2" amd64' _ "$scratch/h" "$out"
        [ "$status" -eq 1 ]
        [[ $output == "release: $out holds files that release did not write"* ]]
        [ "$(listing "$scratch")" = "$before" ]
    done
}

@test "no release, package, image or source tarball of a tree that is no commit: refused, nothing written" {
    fixture "$scratch/h"
    change "$scratch/h"
    git clone -q --depth 1 "file://$scratch/h" "$scratch/shallow"
    cp -r "$scratch/h" "$scratch/dirty"
    echo edit >>"$scratch/dirty/main.cpp"
    mkdir -p "$scratch/other/hello"
    git -C "$scratch/other" init -q
    git -C "$scratch/other" commit -q --allow-empty -m "another project"
    tar -C "$scratch/h" --exclude=./.git -cf - . | tar -C "$scratch/other/hello" -xf -
    export SOURCE_DATE_EPOCH=1800000000
    for tree in dirty shallow other/hello; do
        case $tree in
        dirty) says="the checkout has uncommitted changes (git status); commit them first" ;;
        shallow) says="names no commit: a shallow clone, cut where the version was set (git fetch --unshallow)" ;;
        *) says="names no commit: neither a git checkout nor a source tarball" ;;
        esac
        for tool in "release --out $scratch/out" "debs --out $scratch/out" image \
            "source --out $scratch/out" "rpm --out $scratch/out"; do
            before=$(listing "$scratch")
            # shellcheck disable=SC2086  # the tool and its arguments
            run "$scratch/$tree/packaging/"$tool
            [ "$status" -eq 1 ]
            [[ $output == "${tool%% *}: "*"$says" ]]
            [ "$(listing "$scratch")" = "$before" ]
        done
    done
}

@test "packaging/rebuild: each file or signature that does not verify is named, and nothing of the release is unpacked or run" {
    for tool in gpg gpgv jq; do command -v "$tool" >/dev/null || skip "needs $tool"; done
    keyring release@hello.invalid other@hello.invalid
    gpg --batch --export release@hello.invalid >"$scratch/release.gpg"
    # A release whose source tarball's tools, were any of them run, would leave a mark.
    tarball() {  # DIR WORDS: a source tarball in DIR, its tools saying WORDS
        mkdir -p "$1/hello-1.0.0/packaging"
        for tool in release debian-root in-root; do
            printf '#!/bin/sh\n# %s\ntouch "%s/ran"\n' "$2" "$scratch" >"$1/hello-1.0.0/packaging/$tool"
            chmod +x "$1/hello-1.0.0/packaging/$tool"
        done
        tar -C "$1" -czf "$1/hello-1.0.0.tar.gz" hello-1.0.0
        rm -r "$1/hello-1.0.0"
    }
    sign() { gpg --batch --yes --armor --detach-sign --local-user "$1" --output "$2.asc" "$2"; }
    good=$scratch/good
    mkdir "$good" "$scratch/swap"
    tarball "$good" signed
    tarball "$scratch/swap" swapped
    echo archive >"$good/hello-1.0.0-linux-amd64.tar.gz"
    (cd "$good" && sha256sum hello-*.tar.gz >SHA256SUMS)
    jq -R 'split("  ") | {name: .[1], digest: {sha256: .[0]}}' "$good/SHA256SUMS" | jq -s '
        {subject: ., predicate: {buildDefinition: {
            externalParameters: {version: "1.0.0", rows: ["amd64"]},
            internalParameters: {SOURCE_DATE_EPOCH: "1800000000",
                                 roots: [{name: "debian-12-security", distro: "debian-12", suite: "bookworm",
                                          packages: ["pkg:deb/debian/jq@1.6?arch=amd64&distro=debian-12"]}]},
            resolvedDependencies: [{uri: "pkg:deb/debian/jq@1.6?arch=amd64&distro=debian-12"}]}}}' \
        >"$good/hello-1.0.0.intoto.jsonl"
    for file in SHA256SUMS hello-1.0.0.intoto.jsonl hello-1.0.0.tar.gz; do
        sign release@hello.invalid "$good/$file"
    done

    # Each case: how the release was changed, then the lines that name what fails.
    while IFS='|' read -r what change says; do
        rm -rf "$scratch/r" "$scratch/ran"
        cp -r "$good" "$scratch/r"
        (cd "$scratch/r" && eval "$change")
        run "$HELLO_SOURCE/packaging/rebuild" --keyring "$scratch/release.gpg" --roots "$scratch/roots" "$scratch/r"
        [ "$status" -eq 1 ] || { echo "$what: exit $status"; false; }
        while read -r line; do
            grep -qxF -- "$line" <<<"$output" || { echo "$what: no line '$line' in: $output"; false; }
        done <<<"${says//;/$'\n'}"
        [ ! -e "$scratch/ran" ] || { echo "$what: the release's own tools ran"; false; }
        [ ! -e "$scratch/roots" ] || { echo "$what: roots were made"; false; }
    done <<'CASES'
the source tarball swapped|cp ../swap/hello-1.0.0.tar.gz .|bad signature: hello-1.0.0.tar.gz;does not match SHA256SUMS: hello-1.0.0.tar.gz;rebuild: not rebuilt, for these do not verify: hello-1.0.0.tar.gz
an archive changed, another missing|echo other >hello-1.0.0-linux-amd64.tar.gz; rm hello-1.0.0.tar.gz hello-1.0.0.tar.gz.asc|does not match SHA256SUMS: hello-1.0.0-linux-amd64.tar.gz;missing: hello-1.0.0.tar.gz
SHA256SUMS signed by another key|sign other@hello.invalid SHA256SUMS|bad signature: SHA256SUMS;rebuild: not rebuilt, for these do not verify: SHA256SUMS
the provenance unsigned|rm hello-1.0.0.intoto.jsonl.asc|no signature: hello-1.0.0.intoto.jsonl (hello-1.0.0.intoto.jsonl.asc)
CASES

    # The same release, as signed: its tools are reached, which shows the cases above would see it.
    run "$HELLO_SOURCE/packaging/rebuild" --keyring "$scratch/release.gpg" --roots "$scratch/roots" "$good"
    [ -e "$scratch/ran" ]
}

@test "packaging/release: a row named that the table lacks fails the whole release in one line, nothing written" {
    fixture "$scratch/h"
    table=$scratch/h/cmake/architectures.txt
    while IFS='|' read -r options says; do
        before=$(listing "$scratch")
        # shellcheck disable=SC2086  # the options, a word each
        run "$scratch/h/packaging/release" --out "$scratch/out" $options
        [ "$status" -eq 1 ]
        [ "$output" = "$says" ]
        [ "$(listing "$scratch")" = "$before" ]
    done <<EOF2
arm64 bogus|architectures: bogus is not in $table (or not where the conditions hold)
--here bogus|architectures: bogus is not in $table (or not where the conditions hold)
--leave-out bogus arm64|release: --leave-out bogus: no such row in the release
EOF2
}

@test "packaging/repository: a version is published once; another package under a published name is refused, nothing changed" {
    command -v gpg >/dev/null || skip "needs gpg"
    keyring archive@hello.invalid
    # A repository as this made it, as far as the refusal reads it: its key and its pool.
    repo=$scratch/repo
    mkdir -p "$repo/debian/pool/main/h/hello" "$scratch/new"
    gpg --batch --export archive@hello.invalid >"$repo/hello-archive-keyring.gpg"
    for arch in amd64 arm64; do echo "published $arch" >"$repo/debian/pool/main/h/hello/hello_1.0.0_$arch.deb"; done
    for arch in amd64 arm64 i386; do echo "rebuilt $arch" >"$scratch/new/hello_1.0.0_$arch.deb"; done
    before=$(listing "$scratch/repo")
    run "$HELLO_SOURCE/packaging/repository" --sign archive@hello.invalid --url https://hello.invalid \
        --from "$scratch/new" "$repo"
    [ "$status" -eq 1 ]
    [ "$output" = "$(printf 'repository: %s\n' \
        "$repo already publishes another hello_1.0.0_amd64.deb: a version is published once (give the new one a version of its own)" \
        "$repo already publishes another hello_1.0.0_arm64.deb: a version is published once (give the new one a version of its own)" \
        "nothing changed in $repo")" ]
    [ "$(listing "$scratch/repo")" = "$before" ]
    [ -z "$(find "$scratch" -maxdepth 1 -name '.repo.new*')" ]
}

@test "packaging/release stopped by TERM while it builds leaves no process running and no folder behind" {
    command -v ps >/dev/null || skip "needs ps (procps)"
    row=$("$HELLO_SOURCE/packaging/architectures" 2>/dev/null | sed -n 1p)
    [ -n "$row" ] || skip "this machine builds no row"
    fixture "$scratch/h"
    mkdir "$scratch/tmp"
    TMPDIR=$scratch/tmp "$scratch/h/packaging/release" --here --out "$scratch/out" "$row" >/dev/null 2>&1 &
    pid=$!
    # Until the build runs: a compiler or linker below the release.
    below() { pgrep -af -- "$scratch/" || true; }
    for _ in $(seq 300); do below | grep -Eq 'cc1plus|/ld|make' && break; sleep 0.1; done
    below | grep -Eq 'cc1plus|/ld|make'
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 143 ]
    left=$(below)
    [ -z "$left" ] || { echo "still running: $left"; false; }
    left=$(ls -A "$scratch/tmp")
    [ -z "$left" ] || { echo "left in TMPDIR: $left"; false; }
    [ "$(ls -A "$scratch")" = "$(printf '%s\n' h tmp)" ] || { echo "left: $(ls -A "$scratch")"; false; }
}

@test "packaging/source whose gzip fails says so in one line, and leaves no folder behind" {
    fixture "$scratch/h"
    mkdir "$scratch/bin" "$scratch/tmp"
    printf '#!/bin/sh\ncat >/dev/null\nexit 1\n' >"$scratch/bin/gzip"
    chmod +x "$scratch/bin/gzip"
    PATH=$scratch/bin:$PATH TMPDIR=$scratch/tmp run "$scratch/h/packaging/source" --out "$scratch/out"
    [ "$status" -eq 1 ]
    [[ $output == "source: could not write $scratch/.out.new."*"/hello-$(base "$scratch/h").tar.gz" ]]
    [ -z "$(ls -A "$scratch/tmp")" ]
    [ "$(ls -A "$scratch")" = "$(printf '%s\n' bin h tmp)" ]
}

@test "packaging/debs: a root for each kind of libraries; no more roots and builds at once than its share (HELLO_JOBS)" {
    command -v dpkg-source >/dev/null || skip "needs dpkg-source (dpkg-dev)"
    [ "$(dpkg --print-architecture)" = amd64 ] || skip "the packages are built on amd64"
    fixture "$scratch/h"
    # A root maker and an sbuild of the case's own, that note when each starts and ends.
    mkdir "$scratch/bin"
    cat >"$scratch/h/packaging/debian-root" <<'EOF2'
#!/bin/sh
echo "+ root" >>"$LOG"; sleep 0.3; echo "- root" >>"$LOG"; echo "$*" >>"$LOG.asked"
echo "/roots/$$.tar.zst"
EOF2
    cat >"$scratch/bin/sbuild" <<'EOF2'
#!/bin/sh
for a; do case $a in --host=*) arch=${a#--host=} ;; *.dsc) dsc=$a ;; esac; done
name=$(basename "$dsc" .dsc)_$arch
echo "+ sbuild" >>"$LOG"; sleep 0.3; echo "- sbuild" >>"$LOG"
touch "$name.deb" "$name.buildinfo" "$name.changes"
echo "Status: successful"
EOF2
    chmod +x "$scratch/h/packaging/debian-root" "$scratch/bin/sbuild"
    git -C "$scratch/h" commit -qam "A root maker of the case's own"
    most() { awk -v what="$2" '$2 != what { next } $1 == "+" { n++; if (n > m) m = n } $1 == "-" { n-- } END { print m }' "$1"; }
    # amd64 and arm64 build on one release with its security archive, s390x on the one before
    # without: two roots, each for every .deb of its kind (riscv64's too), whichever are asked.
    printf '%s\n' 'amd64 13 trixie 14 security' 'arm64 13 trixie 14 security' 'riscv64 13 trixie 14 security' \
        's390x 12 bookworm 12 updates' 'ppc64 13 trixie 14 cross' >"$scratch/plan"
    for jobs in 1 2; do
        LOG=$scratch/log$jobs HELLO_JOBS=$jobs PATH=$scratch/bin:$PATH \
            "$scratch/h/packaging/debs" --plan "$scratch/plan" --out "$scratch/out$jobs" amd64 arm64 s390x >/dev/null
        [ "$(grep -c '^+ root' "$scratch/log$jobs")" -eq 2 ]
        [ "$(most "$scratch/log$jobs" root)" -eq "$jobs" ]
        [ "$(most "$scratch/log$jobs" sbuild)" -eq "$jobs" ]
        debs=("$scratch/out$jobs"/*.deb)
        [ "${#debs[@]}" -eq 3 ]
    done
    # One architecture alone asks for the same root as its kind's in a run of more.
    LOG=$scratch/alone PATH=$scratch/bin:$PATH "$scratch/h/packaging/debs" --plan "$scratch/plan" \
        --out "$scratch/alone-out" amd64 >/dev/null
    grep -qxF -- "$(cat "$scratch/alone.asked")" "$scratch/log1.asked"
    # Each root of its release, with that release's GCC; a port has no .deb.
    grep -q '^--foreign-arch arm64 --foreign-arch riscv64 trixie .* libstdc++-14-dev:arm64' "$scratch/log1.asked"
    grep -q '^--foreign-arch s390x bookworm .* libstdc++-12-dev:s390x' "$scratch/log1.asked"
    PATH=$scratch/bin:$PATH run "$scratch/h/packaging/debs" --plan "$scratch/plan" --out "$scratch/port" ppc64
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "debs: ppc64 is not one of Debian's release architectures today (amd64 arm64 riscv64 s390x)" ]
}

@test "packaging/release: rows that cannot be built in their root fail with the first error said, nothing written" {
    fixture "$scratch/h"
    echo 'ppc64 13 trixie 14 cross' >"$scratch/plan"
    # A root that is none: what in-root says of it is the first error.
    echo "not a root" >"$scratch/bogus.tar"
    touch "$scratch/bogus.sources" "$scratch/bogus.packages"
    run "$scratch/h/packaging/release" --out "$scratch/out" --plan "$scratch/plan" --root "13-cross=$scratch/bogus.tar" ppc64
    [ "$status" -eq 1 ]
    [ "${lines[-2]}" = "release: the rows of Debian 13 (cross) did not build in $scratch/bogus.tar: tar: This does not look like a tar archive" ]
    [ "${lines[-1]}" = "release: failed: 13-cross" ]
    [ ! -e "$scratch/out" ]
}

@test "packaging/release: a root that does not hold what its list beside it says is refused, before anything is recorded" {
    fixture "$scratch/h"
    echo 'ppc64 13 trixie 14 cross' >"$scratch/plan"
    # A root runner of the case's own: it "builds" by copying the source tarball back, in a root
    # that holds jq 1.7 where the list says 1.6 (a root made anew under its name meanwhile).
    cat >"$scratch/h/packaging/in-root" <<'EOF2'
#!/bin/sh
work=${2%%:*}
mkdir -p "$work/out"
cp "$work"/hello-*.tar.gz "$work/out/"
printf '%s\n' 'base-files 13 amd64' 'jq 1.7 amd64' >"$work/installed"
EOF2
    chmod +x "$scratch/h/packaging/in-root"
    git -C "$scratch/h" commit -qam "A root runner of the case's own"
    touch "$scratch/root.tar.zst" "$scratch/root.sources"
    printf '%s\n' 'base-files 13 amd64 sha-b' 'jq 1.6 amd64 sha-j' >"$scratch/root.packages"
    run "$scratch/h/packaging/release" --out "$scratch/out" --plan "$scratch/plan" --root "13-cross=$scratch/root.tar.zst" ppc64
    [ "$status" -eq 1 ]
    [[ $output == *"listed: jq 1.6 amd64"*"in the root: jq 1.7 amd64"* ]]
    [[ $output == *"release: $scratch/root.tar.zst does not hold what $scratch/root.packages lists (made anew while this ran?)"* ]]
    [ ! -e "$scratch/out" ]
}
