#!/usr/bin/env bats
# packaging/tree and packaging/version: what a tree is, the same answer for every caller.
# shellcheck disable=SC2154  # scratch, from helpers.bash
load helpers

@test "the release commit, later commits, uncommitted changes and untracked files" {
    fixture "$scratch/h"
    v=$(base "$scratch/h")
    [ "$("$scratch/h/packaging/version")" = "$v" ]
    [ "$(field "$scratch/h" kind)" = checkout ]
    change "$scratch/h"
    change "$scratch/h"
    [ "$("$scratch/h/packaging/version")" = "$v+git2.$(short "$scratch/h")" ]
    echo untracked >"$scratch/h/untracked"
    [ "$("$scratch/h/packaging/version")" = "$v+git2.$(short "$scratch/h")" ]
    echo edit >>"$scratch/h/main.cpp"
    [ "$("$scratch/h/packaging/version")" = "$v+git2.$(short "$scratch/h").dirty" ]
    [ "$(field "$scratch/h" dirty)" = yes ]
}

@test "a release is where the version rises: a moved line, a revert and a version set again are none" {
    fixture "$scratch/h"
    v=$(base "$scratch/h")
    # The line moves, the version stays: a snapshot of the release.
    sed -i "/^  VERSION /{h;d}; /^  DESCRIPTION /{p;x}" "$scratch/h/CMakeLists.txt"
    git -C "$scratch/h" commit -q -am "Move the version line"
    [ -n "$(git -C "$scratch/h" log -1 -G'^  VERSION' --format=%H)" ]
    [ "$("$scratch/h/packaging/version")" = "$v+git1.$(short "$scratch/h")" ]
    run "$scratch/h/.ci/version"
    [[ $output != *"rise"* ]]

    IFS=. read -r major minor _ <<<"$v"
    next=$major.$((minor + 1)).0
    set_version "$scratch/h" "$next"
    [ "$("$scratch/h/packaging/version")" = "$next" ]
    run "$scratch/h/.ci/version"
    [[ $output != *"rise"* ]]

    # A revert of the release commit sets the old version again: a snapshot of that old
    # release, never a release of it, and the version check names what it does not rise above.
    git -C "$scratch/h" revert --no-edit HEAD >/dev/null
    [ "$(base "$scratch/h")" = "$v" ]
    [ "$("$scratch/h/packaging/version")" = "$v+git3.$(short "$scratch/h")" ]
    run "$scratch/h/.ci/version"
    [ "$status" -ne 0 ]
    [[ $output == *"version: $v, set at $(short "$scratch/h"), does not rise above $next, released at "* ]]

    # Set again, the version rose before: a snapshot, and refused.
    set_version "$scratch/h" "$next"
    [ "$("$scratch/h/packaging/version")" = "$next+git2.$(short "$scratch/h")" ]
    run "$scratch/h/.ci/version"
    [[ $output == *"version: $next, set at $(short "$scratch/h"), does not rise above $next, released at "* ]]

    # Being set now, below the last release: refused before it is committed.
    sed -i "s/^  VERSION .*/  VERSION $v/" "$scratch/h/CMakeLists.txt"
    run "$scratch/h/.ci/version"
    [[ $output == *"version: $v"*"does not rise above $next, released at "* ]]
}

@test "shallow, bare and copied trees say why, and sort below every snapshot" {
    fixture "$scratch/h"
    v=$(base "$scratch/h")
    change "$scratch/h"
    snapshot=$("$scratch/h/packaging/version")
    git clone -q --depth 1 "file://$scratch/h" "$scratch/shallow"
    run "$scratch/shallow/packaging/version"
    [ "$status" -eq 0 ]
    [[ $output == *"a shallow clone, cut where the version was set (git fetch --unshallow)"* ]]
    [ "$("$scratch/shallow/packaging/version" 2>/dev/null)" = "$v~unknown.$(short "$scratch/h")" ]

    # A copy inside another project's repository is not that project's commit.
    git -C "$scratch" init -q other
    git -C "$scratch/other" commit -q --allow-empty -m "another project"
    mkdir "$scratch/other/hello"
    tar -C "$scratch/h" --exclude=./.git -cf - . | tar -C "$scratch/other/hello" -xf -
    [ "$(field "$scratch/other/hello" kind)" = none ]
    [ -z "$(field "$scratch/other/hello" commit)" ]
    [ "$("$scratch/other/hello/packaging/version" 2>/dev/null)" = "$v~unknown" ]
    # Nor is a copy that has lost the file where a tarball carries its commit.
    rm "$scratch/other/hello/packaging/commit"
    run "$scratch/other/hello/packaging/version"
    [ "$status" -eq 0 ]
    [ "$output" = "$(printf 'version: neither a git checkout nor a source tarball; taking %s\n%s' "$v~unknown" "$v~unknown")" ]

    if ! command -v dpkg >/dev/null || ! command -v rpm >/dev/null; then
        skip "dpkg and rpm are needed to compare versions"
    fi
    for unknown in "$v~unknown" "$v~unknown.$(short "$scratch/h")"; do
        dpkg --compare-versions "$unknown" lt "$v"
        dpkg --compare-versions "$unknown" lt "$snapshot"
        [ "$(rpm --eval "%{lua: print(rpm.vercmp('$unknown', '$snapshot'))}")" = -1 ]
        [ "$(rpm --eval "%{lua: print(rpm.vercmp('$unknown', '$v'))}")" = -1 ]
    done
}

@test "a source tarball's carried commit and version" {
    fixture "$scratch/h"
    change "$scratch/h"
    mkdir "$scratch/t"
    git -C "$scratch/h" archive HEAD | tar -C "$scratch/t" -xf -
    "$scratch/h/packaging/version" >"$scratch/t/.tarball-version"
    [ "$(field "$scratch/t" kind)" = tarball ]
    [ "$(field "$scratch/t" commit)" = "$(git -C "$scratch/h" rev-parse HEAD)" ]
    [ "$(field "$scratch/t" epoch)" = 1800000000 ]
    [ "$(field "$scratch/t" version)" = "$("$scratch/h/packaging/version")" ]
    echo 9.9.9 >"$scratch/t/.tarball-version"
    run "$scratch/t/packaging/tree"
    [ "$status" -eq 1 ]
    [[ $output == "tree: .tarball-version says 9.9.9, CMakeLists.txt says "* ]]
}

@test "physical paths, and an answer handed down only to the same tree" {
    fixture "$scratch/h"
    ln -s h "$scratch/link"
    [ "$(field "$scratch/link" root)" = "$scratch/h" ]
    [ "$(field "$scratch/link" kind)" = checkout ]
    # An answer for another tree is not taken for this one's.
    HELLO_TREE=$(printf 'root=%s\nversion=9.9.9\n' "$scratch/elsewhere") \
        run "$scratch/h/packaging/version"
    [ "$output" = "$(base "$scratch/h")" ]
}

@test "root on another user's clone: the owner's answer; another user: git's own reason" {
    [ "$EUID" -eq 0 ] || skip "needs root, to make a clone that another user owns"
    fixture "$scratch/h"
    change "$scratch/h"
    echo edit >>"$scratch/h/main.cpp"
    chown -R 4242:4242 "$scratch/h"
    # The other users have no home, and none of root's: git reads nothing of root's config (an
    # XDG_CONFIG_HOME or HOME of root's is unreadable to them, and git stops at that).
    as() { setpriv --reuid="$1" --regid="$1" --clear-groups env -u XDG_CONFIG_HOME HOME=/nonexistent "${@:2}"; }
    expected="$(base "$scratch/h")+git1.$(as 4242 git -C "$scratch/h" rev-parse HEAD | cut -c1-12).dirty"
    [ "$(as 4242 "$scratch/h/packaging/version")" = "$expected" ]
    [ "$("$scratch/h/packaging/version")" = "$expected" ]
    # Owned by nobody it runs as, git refuses: its reason is said, and no version passes for known.
    run as 4343 "$scratch/h/packaging/version"
    [[ $output == *"git refuses the checkout: detected dubious ownership in repository at '$scratch/h'"* ]]
    [[ ${lines[-1]} == "$(base "$scratch/h")~unknown" ]]
}
