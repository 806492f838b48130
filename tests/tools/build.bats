#!/usr/bin/env bats
# What a build makes says what the tree is when it is built, not when it was configured: the
# version in the man page, the changelog and the package, and the man page's date,
# which is the newest changelog entry's.
# shellcheck disable=SC2154  # scratch, from helpers.bash
load helpers

head_of() { sed -n 1p "$1/b/hello.1"; }

@test "the version and the date at build time: release, snapshot, uncommitted edit" {
    fixture "$scratch/h"
    v=$(base "$scratch/h")
    cmake -S "$scratch/h" -B "$scratch/h/b" -DHELLO_STATIC=OFF >/dev/null
    cmake --build "$scratch/h/b" >/dev/null
    released=$(sed -n 's/^ -- .*>  //p' "$scratch/h/packaging/changelog" | sed -n 1p)
    [ "$(cat "$scratch/h/b/version")" = "$v" ]
    [ "$(head_of "$scratch/h")" = ".TH HELLO 1 $(date -u -d "$released" +%F) \"hello $v\" \"User Commands\"" ]
    [ "$(sed -n 1p "$scratch/h/b/changelog")" = "$(sed -n 1p "$scratch/h/packaging/changelog")" ]

    # A commit, and a build with no new configure: a snapshot, dated by its commit's day in UTC.
    GIT_COMMITTER_DATE=@1800050000 change "$scratch/h"
    snapshot=$v+git1.$(short "$scratch/h")
    cmake --build "$scratch/h/b" >/dev/null
    [ "$(cat "$scratch/h/b/version")" = "$snapshot" ]
    [ "$(head_of "$scratch/h")" = ".TH HELLO 1 2027-01-15 \"hello $snapshot\" \"User Commands\"" ]
    [ "$(sed -n 1p "$scratch/h/b/changelog")" = "hello ($snapshot) UNRELEASED; urgency=medium" ]
    [[ $(sed -n 6p "$scratch/h/b/changelog") == *"  Fri, 15 Jan 2027 21:53:20 +0000" ]]

    # An edit after the configure: everything the build makes says .dirty.
    echo "// an edit" >>"$scratch/h/main.cpp"
    cmake --build "$scratch/h/b" >/dev/null
    [ "$(cat "$scratch/h/b/version")" = "$snapshot.dirty" ]
    [[ $(head_of "$scratch/h") == *"\"hello $snapshot.dirty\""* ]]
    [ "$(zcat "$scratch/h/b/changelog.gz" | sed -n 1p)" = "hello ($snapshot.dirty) UNRELEASED; urgency=medium" ]

    # The package's version too, from debian/changelog, which is written without dirtying more.
    before=$(git -C "$scratch/h" status --porcelain)
    "$scratch/h/packaging/deb-changelog" >/dev/null
    [ "$(sed -n 1p "$scratch/h/debian/changelog")" = "hello ($snapshot.dirty) UNRELEASED; urgency=medium" ]
    [ "$(git -C "$scratch/h" status --porcelain)" = "$before" ]
    (cd "$scratch/h" && dpkg-checkbuilddeps 2>/dev/null) ||
        skip "the package's build dependencies are not installed (debhelper, build-essential)"
    (cd "$scratch/h" && dpkg-buildpackage -b -us -uc >/dev/null 2>&1)
    ls "$scratch/hello_${snapshot}.dirty_"*.deb
    [ "$(git -C "$scratch/h" status --porcelain)" = "$before" ]
}
