# shellcheck shell=bash disable=SC2154  # hello_root, me and scratch: set by lib.sh and scratch_new
# This tree: what it is (packaging/tree, worked out once per run and handed down to every tool
# and build that run starts), git as the checkout's owner, its files and source tarball, tarballs
# the same on every build, and output folders that are renamed in whole.

# git in the checkout, as the user who owns it. Run by root on another user's clone, git would
# refuse it ("dubious ownership"), and rightly: a repository's own config can run commands.
# So root reads it as its owner would, and never trusts it as root.
tree_git() {
    local owner group home
    owner=$(stat -c %u "$hello_root")
    if [[ $EUID == 0 && $owner != 0 ]]; then
        group=$(stat -c %g "$hello_root")
        home=$(getent passwd "$owner" | cut -d: -f6) || home=/nonexistent
        setpriv --reuid="$owner" --regid="$group" --clear-groups \
            env -u XDG_CONFIG_HOME HOME="${home:-/nonexistent}" git -C "$hello_root" "$@"
    else
        git -C "$hello_root" "$@"
    fi
}

# What this tree is, as tree_root, tree_kind, tree_version, ... (packaging/tree has the list).
tree_load() {
    HELLO_TREE=$("$hello_root/packaging/tree") || exit 1
    export HELLO_TREE
    # shellcheck disable=SC2034  # read by the tools that source this
    tree_root='' tree_kind='' tree_base='' tree_commit='' tree_epoch='' tree_version=''
    # shellcheck disable=SC2034
    tree_dirty='' tree_why='' tree_released='' tree_set_at='' tree_highest=''
    local key value
    while IFS='=' read -r key value; do
        case $key in
        root | kind | base | commit | epoch | version | dirty | why | released | set_at | highest)
            printf -v "tree_$key" '%s' "$value" ;;
        esac
    done <<<"$HELLO_TREE"
}

# A release, a package, an image or a repository is made of a commit, or of a source tarball
# that carries one: never of uncommitted changes, nor of a tree that cannot say which commit.
tree_require_commit() {
    tree_load
    [[ $tree_dirty == no ]] ||
        die "the checkout has uncommitted changes (git status); commit them first"
    [[ -z $tree_why ]] || die "$tree_version names no commit: $tree_why"
}

# The files of the tree's commit, written to the new folder DEST: as git archive gives them
# (it fills in packaging/commit), with .tarball-version; or, in a tree unpacked from a source
# tarball, the tree's files but what .gitignore names. Their times are when they were written
# here (whoever packs them sets the commit's): a commit dated ahead of this machine's clock, as
# another machine's clock may date it, gives no file a time in the future, which tar and lintian
# warn of when they unpack a package made of them.
tree_source() {
    mkdir "$1"
    if [[ $tree_kind == checkout ]]; then
        tree_git archive --format=tar "$tree_commit" | tar -C "$1" -m -xf - ||
            die "could not copy the files of $tree_version to $1"
        echo "$tree_version" >"$1/.tarball-version"
    elif command -v git >/dev/null; then
        # A tree unpacked from a source tarball: its files, but what builds leave in it (what
        # .gitignore names: build/, and debian/ after dpkg-buildpackage), as git lists them.
        # The index is a throwaway one, with no config of its own that could run anything.
        local index
        index=$(mktemp -d)
        on_exit rm -rf "$index"
        git init -q --bare "$index"
        git -c safe.directory='*' -c core.excludesFile=/dev/null --git-dir="$index" \
            --work-tree="$hello_root" ls-files -z --others --exclude-standard |
            tar -C "$hello_root" --null -T - -cf - | tar -C "$1" -m -xf - ||
            die "could not copy the files of $tree_version to $1"
        rm -rf "$index"
    else
        tar -C "$hello_root" --exclude=./build -cf - . | tar -C "$1" -m -xf - ||
            die "could not copy the files of $tree_version to $1"
    fi
}

# archive PARENT NAME OUTPUT: PARENT/NAME as a gzipped tar at OUTPUT, the same bytes on every
# build: names sorted, every time stamp SOURCE_DATE_EPOCH's, no owner, modes not the umask's.
archive() {
    tar -C "$1" --format=gnu --sort=name --mtime="@$SOURCE_DATE_EPOCH" \
        --owner=0 --group=0 --numeric-owner --mode='u=rwX,go=rX' -cf - "$2" | gzip -9 -n >"$3" ||
        die "could not write $3"
}

# source_tarball DIR: the source tarball of the tree's commit (tree_require_commit first), as
# DIR/hello-<version>.tar.gz: the commit's files (tree_source) in hello-<version>/; a
# snapshot's RPM build file says its version, with a changelog entry for it, as its .deb does.
source_tarball() {
    local work recipe who day
    work=$(mktemp -d)
    on_exit rm -rf "$work"
    tree_source "$work/hello-$tree_version"
    recipe=$work/hello-$tree_version/packaging/hello.spec
    if [[ $(sed -n 's/^Version: *//p' "$recipe") != "$tree_version" ]]; then
        who=$(sed -n '/^%changelog$/{n;s/^\* [A-Z][a-z]* [A-Z][a-z]* [0-9]* [0-9]* \(.*\) - .*/\1/p;q}' "$recipe")
        day=$(LC_ALL=C date -u -d "@${SOURCE_DATE_EPOCH:-$tree_epoch}" '+%a %b %d %Y')
        sed -i -e "s/^Version: .*/Version:        $tree_version/" \
            -e "/^%changelog$/a * $day $who - $tree_version-1\\n- A snapshot of commit $tree_commit,\\n  not a release.\\n" \
            "$recipe"
    fi
    SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$tree_epoch} archive "$work" "hello-$tree_version" \
        "$1/hello-$tree_version.tar.gz"
    rm -rf "$work"
}

# An output folder is made whole beside DIR and renamed into it, so that a run that fails
# leaves DIR as it was. DIR may be new, empty, or one that this tool wrote (its list of what
# it wrote is kept in DIR, and DIR holds nothing else); anything else is refused, and nothing
# of it is ever deleted. out_begin DIR sets out_stage, the folder to write; out_finish
# renames it into DIR, and then removes what DIR held before.
out_begin() {
    out_check "$1"
    mkdir -p "$(dirname "$out_dir")"
    out_stage=$(mktemp -d "$(dirname "$out_dir")/.$(basename "$out_dir").new.XXXXXX")
    on_exit rm -rf --one-file-system "$out_stage"
}
# out_check DIR alone refuses a DIR that may not be replaced, before anything is written.
out_check() {
    local extra
    out_dir=$(realpath -m "$1") out_mark=.written-by-$me
    [[ -e $out_dir || -L $out_dir ]] || return 0
    [[ -d $out_dir && ! -L $out_dir ]] || die "$out_dir is not a folder; name a new or empty one"
    [[ -n $(ls -A "$out_dir") ]] || return 0
    [[ -f $out_dir/$out_mark ]] ||
        die "$out_dir holds files that $me did not write; name a new or empty folder, or one it wrote"
    extra=$(cd "$out_dir" && find . -mindepth 1 ! -path "./$out_mark" -printf '%P\n' | LC_ALL=C sort |
        LC_ALL=C comm -23 - "$out_mark")
    [[ -z $extra ]] ||
        die "$out_dir holds $(sed -n 1p <<<"$extra"), which $me did not write; move it, or name another folder"
}
out_finish() {
    local old='' signal=''
    (cd "$out_stage" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort) >"$out_stage/$out_mark"
    chmod "$(printf '%o' $((0777 & ~$(umask))))" "$out_stage"
    out_check "$out_dir"  # again: something may have been put there while this ran
    # The old folder is kept until the new one is in place, and put back if it cannot be; a
    # signal meanwhile is taken once both renames are done. (Killed outright in between, the
    # old is left whole in .DIR.old.*.)
    trap 'signal=130' INT
    trap 'signal=143' TERM
    if [[ -e $out_dir ]]; then
        old=$(mktemp -d "$(dirname "$out_dir")/.$(basename "$out_dir").old.XXXXXX")
        mv -T "$out_dir" "$old/dir"
    fi
    if ! mv -T "$out_stage" "$out_dir"; then
        [[ -z $old ]] || mv -T "$old/dir" "$out_dir"
        [[ -z $old ]] || rmdir "$old"
        die "could not put the new $out_dir in place; it is as it was"
    fi
    [[ -z $old ]] || rm -rf --one-file-system "$old"
    hello_traps
    [[ -z $signal ]] || hello_signalled "$signal"
}
