# shellcheck shell=bash
# Fixtures for the tools' tests: a copy of the tree under test (HELLO_SOURCE) as a git history
# of its own, made in a scratch folder, with one author and fixed times so that nothing depends
# on the clock. Every test runs as any user, without network.

export GIT_AUTHOR_NAME=tester GIT_AUTHOR_EMAIL=tester@hello.invalid
export GIT_COMMITTER_NAME=tester GIT_COMMITTER_EMAIL=tester@hello.invalid
export GIT_AUTHOR_DATE=@1800000000 GIT_COMMITTER_DATE=@1800000000
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
unset HELLO_TREE SOURCE_DATE_EPOCH
# The PATH a user made by useradd has (ENV_PATH of /etc/login.defs; Debian's has no /usr/sbin),
# whoever runs the tests: a tool that runs a command only root's PATH finds fails here too.
user_path() {
    local path
    path=$(sed -n 's/^ENV_PATH[[:space:]]*PATH=//p' /etc/login.defs 2>/dev/null)
    echo "${path:-/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games}"
}
PATH=$(user_path)
export PATH

setup() {
    [[ -n ${HELLO_SOURCE:-} ]] || { echo "HELLO_SOURCE names no tree" >&2; return 1; }
    scratch=$(mktemp -d)
    # Readable by others: the tests that run as root also read it as another user.
    chmod 755 "$scratch"
}
teardown() {
    # A case that failed half way may have left a mount below the scratch folder.
    if grep -q " $scratch/" /proc/mounts; then
        bash -c '. "$1/packaging/lib.sh"; unmount_below "$2"' _ "$HELLO_SOURCE" "$scratch"
    fi
    rm -rf --one-file-system "$scratch"
}

# The tree under test, copied to DIR (its build folders and history left out), committed as
# the one commit of a new history: the commit that releases its version. Under test from an
# unpacked source tarball, what the tarball carries of its commit is left out too, so that the
# copy is the plain tree of a checkout.
fixture() {
    local dir=$1
    mkdir -p "$dir"
    tar -C "$HELLO_SOURCE" --exclude=./build --exclude=./.git --exclude=./.tarball-version -cf - . |
        tar -C "$dir" -xf -
    # The copy's own folder as the scratch folder's, not the tree's (a mktemp -d is closed to
    # others): the cases that run as another user read it.
    chmod 755 "$dir"
    # shellcheck disable=SC2016  # git archive's placeholder, as the checkout holds it
    printf '%s\n' '$Format:%ct %H$' >"$dir/packaging/commit"
    git -C "$dir" init -q -b main
    git -C "$dir" add -A
    git -C "$dir" commit -q -m "Release $(base "$dir")"
}
base() { sed -n 's/^  VERSION //p' "$1/CMakeLists.txt"; }
set_version() {  # DIR VERSION
    sed -i "s/^  VERSION .*/  VERSION $2/" "$1/CMakeLists.txt"
    git -C "$1" commit -q -am "Version $2"
}
change() {  # DIR: a commit that changes a file, and nothing of the version
    echo "change" >>"$1/README.md"
    git -C "$1" commit -q -am "A change"
}
short() { git -C "$1" rev-parse HEAD | cut -c1-12; }
# packaging/tree's FIELD for the tree in DIR
field() { "$1/packaging/tree" | sed -n "s/^$2=//p"; }
# Every file under DIR with its size and time, to show that a run changed nothing there.
listing() { (cd "$1" && find . -printf '%p %s %T@\n' | LC_ALL=C sort); }
