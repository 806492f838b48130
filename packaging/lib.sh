# shellcheck shell=bash
# The library that the tools around hello source: how they name themselves in a message, what
# this tree is (packaging/tree, worked out once per run and handed down to every tool and
# build that run starts), git as the checkout's owner, cleanups, and output folders that are
# renamed in whole. See docs/releasing.md.
#   . "$(dirname "$0")/lib.sh"   (from a tool in packaging/; from elsewhere, its path)

hello_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
me=${0##*/}

note() { echo "$me: $*" >&2; }
die() { note "$@"; exit 1; }
step() { printf '\n==> %s: %s\n' "$me" "$*"; }

# lines_of COMMAND...: sets the array lines, a line of COMMAND's output each (none for no
# output), and fails as COMMAND fails. Not `mapfile < <(COMMAND)`, which drops COMMAND's status.
# A pipeline goes in a function; under pipefail its status is any stage's.
lines=()
lines_of() {
    local text
    text=$("$@") || return
    lines=()
    [[ -z $text ]] || mapfile -t lines <<<"$text"
}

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

# Cleanups, run last pushed first when the tool exits, however it exits.
hello_cleanups=()
on_exit() {
    hello_cleanups+=("$(printf '%q ' "$@")")
    trap hello_run_cleanups EXIT
    hello_traps
}
# A tool stopped by a signal cleans up too (bash runs the EXIT trap only on an exit), but only
# once nothing it started still runs: its jobs and what they started are stopped first.
hello_traps() {
    trap 'hello_signalled 130' INT
    trap 'hello_signalled 143' TERM
}
hello_signalled() {  # STATUS
    # A reader of this tool's output may have been stopped too (a tee, CTest): what it writes
    # then fails instead of ending it by SIGPIPE before it has cleaned up.
    trap '' INT TERM PIPE
    hello_stop_descendants
    exit "$1"
}
# Every process below this shell is sent TERM; each is waited for, a KILL for those that still
# run after a minute (time to remove a root they made). Taken all at once: one whose parent
# ends goes to init, out of sight.
hello_stop_descendants() {
    local -A parent_of=()
    local pid ppid all=() below=("$BASHPID") i=0 running
    while read -r pid ppid; do parent_of[$pid]=$ppid; done <<<"$(ps -e -o pid=,ppid=)"
    while ((i < ${#below[@]})); do
        for pid in "${!parent_of[@]}"; do
            [[ ${parent_of[$pid]} != "${below[i]}" ]] || { below+=("$pid"); all+=("$pid"); }
        done
        i=$((i + 1))
    done
    ((${#all[@]})) || return 0
    kill -TERM "${all[@]}" 2>/dev/null || true
    for _ in $(seq 600); do
        running=()
        for pid in "${all[@]}"; do ! kill -0 "$pid" 2>/dev/null || running+=("$pid"); done
        ((${#running[@]})) || break
        sleep 0.1
    done
    ((${#running[@]} == 0)) || kill -KILL "${running[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
}
hello_run_cleanups() {
    local i
    for ((i = ${#hello_cleanups[@]} - 1; i >= 0; i--)); do eval "${hello_cleanups[i]}" || true; done
}

# Unmounts every mount below DIR, the deepest first: a command killed half way (mmdebstrap,
# a chroot) can leave /proc or /sys mounted in the folder it worked in.
unmount_below() {
    local mount
    awk -v dir="$(realpath -m "$1")/" 'index($2, dir) == 1 { print $2 }' /proc/mounts | sort -r |
        while read -r mount; do umount -l "$mount" || note "could not unmount $mount"; done
}

# A scratch folder of the tool's own, set as scratch, removed when the tool exits: first what
# is mounted below it, then the folder, never crossing into another file system.
scratch_new() {
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/$me.XXXXXX")
    on_exit scratch_remove "$scratch"
}
scratch_remove() {
    unmount_below "$1"
    # A root unpacked in it has folders that not even their owner may write to (/proc).
    find "$1" -xdev -type d ! -perm -u=w -exec chmod u+w {} + 2>/dev/null || true
    rm -rf --one-file-system "$1"
}

# How many jobs a tool runs at once: HELLO_JOBS, where whoever started it gave it a share of
# the machine (.ci/run does, to each of its steps), else one a core.
hello_jobs() {
    if [[ ${HELLO_JOBS:-} =~ ^[1-9][0-9]*$ ]]; then echo "$HELLO_JOBS"; else nproc; fi
}

# fan_out COMMAND ARG...: COMMAND ARG for each ARG, side by side, hello_jobs at once, each in this
# shell's strict mode (so COMMAND is a tool, or a function of the script, and a failed command
# in it ends its job). Each job's output goes to a log of its own, shown whole, in the order of
# the ARGs, once all have ended; fails, naming them, when any failed. fan_out_jobs, where set,
# is how many run at once. Call it as a command of
# its own, never in a test (`fan_out ... || x`): bash turns errexit off in all a tested call runs.
fan_out() {
    local command=$1 logs arg i=0 failed=() max=${fan_out_jobs:-$(hello_jobs)}
    shift
    logs=$(mktemp -d)
    on_exit rm -rf "$logs"
    for arg in "$@"; do
        while (($(jobs -rp | wc -l) >= max)); do wait -n || true; done
        # Not `cmd && touch`: errexit is off inside a command whose status is tested. A job
        # stopped by TERM exits, so that its own EXIT trap runs.
        (trap 'exit 143' TERM; "$command" "$arg" >"$logs/$i" 2>&1; touch "$logs/$i.ok") &
        i=$((i + 1))
    done
    wait
    i=0
    for arg in "$@"; do
        cat "$logs/$i"
        [[ -e $logs/$i.ok ]] || failed+=("$arg")
        i=$((i + 1))
    done
    rm -rf "$logs"
    ((${#failed[@]} == 0)) || die "failed: ${failed[*]}"
}

# serve_loopback LOG COMMAND...: a server of this tool's own on a free port of 127.0.0.1: runs
# COMMAND... PORT in the background (it should exec the server), output to LOG, and waits until
# that very process listens on PORT; one that exits instead (another took the port since it was
# probed) is tried again on another. Sets served_port and served_pid; stopped when the tool exits.
serve_loopback() {
    local log=$1 port pid
    shift
    loopback_up || die "loopback (lo) is down here, so no server on 127.0.0.1 can be reached"
    for _ in 1 2 3 4 5; do
        port=$((20000 + RANDOM % 30000))
        ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || continue
        "$@" "$port" >"$log" 2>&1 &
        pid=$!
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            if ss -ltnpH "sport = :$port" | grep -q "pid=$pid,"; then
                # shellcheck disable=SC2034  # read by the caller
                served_port=$port served_pid=$pid
                on_exit stop_pid "$pid"
                return 0
            fi
            sleep 0.1
        done
        stop_pid "$pid"
    done
    cat "$log" >&2
    die "could not start a server on a loopback port: $*"
}
# registry_loopback DIR: a docker-registry of the caller's own, its storage in DIR, on a free
# loopback port, stopped when the caller exits; sets registry_host (127.0.0.1:PORT).
registry_loopback() {
    mkdir -p "$1"
    cat >"$1.yml.in" <<EOF
version: 0.1
log:
  level: error
storage:
  filesystem:
    rootdirectory: $1
http:
  addr: 127.0.0.1:@PORT@
EOF
    serve_loopback "$1.log" registry_serve "$1.yml"
    # shellcheck disable=SC2034  # read by the caller
    registry_host=127.0.0.1:$served_port
}
registry_serve() {  # CONFIG PORT
    sed "s/@PORT@/$2/" "$1.in" >"$1"
    exec docker-registry serve "$1"
}
loopback_up() { ip -o link show lo 2>/dev/null | grep -Eq '<([^>]*,)?UP[,>]'; }
stop_pid() {
    # Only a child of this shell: the pid of one that ended long ago may be another's by now.
    [[ $(ps -o ppid= -p "$1" 2>/dev/null | tr -d ' ') == "$BASHPID" ]] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# gpg_scratch: GNUPGHOME, a keyring of this tool's own in the scratch folder (scratch_new
# first), its agent stopped when the tool exits. gpg_new_key UID [USAGE [EXPIRY]]: a new key
# with no passphrase in it (ed25519; sign, 1d by default), printing its fingerprint.
gpg_scratch() {
    export GNUPGHOME=$scratch/gnupg
    mkdir -m 700 "$GNUPGHOME"
    on_exit gpgconf --kill all
}
gpg_new_key() {
    gpg --batch --quiet --passphrase '' --quick-gen-key "$1" ed25519 "${2:-sign}" "${3:-1d}" 2>/dev/null
    gpg --batch --with-colons --list-keys -- "$1" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}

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

# The Debian packages that the README tells a newcomer to install: its apt line.
readme_packages() {
    local line
    line=$(sed -n 's/^sudo apt update && sudo apt install --no-install-recommends //p' "$hello_root/README.md")
    [[ -n $line ]] || die "README.md names no packages to install"
    echo "$line"
}

# The rows that have a .deb, by name.
deb_arches() {
    "$hello_root/packaging/architectures" --all --fields arch --where deb=yes | LC_ALL=C sort
}

# The Debian releases that rows name (the table's debian column), by their suites.
debian_suite() {
    case $1 in
    12) echo bookworm ;;
    13) echo trixie ;;
    *) die "no suite known for Debian $1" ;;
    esac
}
# The major version of the GCC that Debian DEBIAN builds with, and its libstdc++ is of.
debian_gcc() {
    case $1 in
    12) echo 12 ;;
    13) echo 14 ;;
    *) die "no GCC known for Debian $1" ;;
    esac
}

# Where the roots' tarballs are kept, made once and taken by every later run, by default.
roots_cache() { echo "${XDG_CACHE_HOME:-${HOME:?}/.cache}/hello/roots"; }

# os_release FIELD: that field of this machine's /etc/os-release, without its quotes.
os_release() { sed -n "s/^$1=\"\{0,1\}\([^\"]*\)\"\{0,1\}\$/\1/p" /etc/os-release; }

# debian_mirrors: "ARCHIVE SECURITY", the URLs of Debian's archive and of its security archive as
# apt's own sources name them (sources.list and sources.list.d, one-line and deb822, as apt reads
# them): the entries of this machine's Debian release, its suite and SUITE-updates for the
# archive, SUITE-security for the other; "-" for one it has none of. Another distribution's or a
# vendor's entries are not Debian's, and neither is anything on a machine that is not Debian.
debian_mirrors() {
    local codename=''
    [[ $(os_release ID) != debian ]] || codename=$(os_release VERSION_CODENAME)
    # shellcheck disable=SC2016  # apt's own fields
    apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 2>/dev/null |
        awk -v c="$codename" 'c != "" && $3 == "main" {
            if (($2 == c || $2 == c "-updates") && archive == "") archive = $1
            if ($2 == c "-security" && security == "") security = $1 }
            END { sub("/$", "", archive); sub("/$", "", security)
                  print (archive == "" ? "-" : archive), (security == "" ? "-" : security) }'
}

# archive_sources SUITE [MIRROR [SECURITY [KEYRING]]]: the sources of Debian as it is today, a
# line each: SUITE and SUITE-updates of the archive at MIRROR, SUITE-security of the one at
# SECURITY, each checked by KEYRING (Debian's archive keyring by default); an empty MIRROR or
# SECURITY is the one apt here names (debian_mirrors). archive_urls and archive_keyring read
# those lines back.
archive_sources() {
    local suite=$1 mirror=${2:-} security=${3:-} keyring=${4:-/usr/share/keyrings/debian-archive-keyring.gpg} named
    if [[ -z $mirror || -z $security ]]; then
        read -ra named <<<"$(debian_mirrors)"
        [[ -n $mirror || ${named[0]} != - ]] ||
            die "apt here names no Debian archive (no entry of this machine's Debian release in its sources); give --mirror URL"
        [[ -n $security || ${named[1]} != - ]] ||
            die "apt here names no Debian security archive (no entry of this machine's SUITE-security in its sources); give --security-mirror URL"
        mirror=${mirror:-${named[0]}} security=${security:-${named[1]}}
    fi
    keyring=$(realpath -e "$keyring" 2>/dev/null) || die "no keyring ${4:-/usr/share/keyrings/debian-archive-keyring.gpg} to check the archive by"
    printf 'deb [signed-by=%s] %s %s main\n' "$keyring" "${mirror%/}" "$suite" "$keyring" "${mirror%/}" "$suite-updates" \
        "$keyring" "${security%/}" "$suite-security"
}
archive_urls() { awk '!seen[$3]++ { printf "%s%s", (n++ ? ", " : ""), $3 } END { print "" }'; }
archive_keyring() { sed -n '1s/^deb \[signed-by=\([^]]*\)\].*/\1/p'; }

# An apt of the tool's own, outside the machine's: its lists of the archive in DIR, for the
# architectures ARCHS (a,b), from the sources in DIR/sources.list; the machine's apt settings
# and lists are neither read nor touched, and no root is needed.
#   archive_apt DIR ARCHS apt-get|apt-cache ARG...
archive_apt() {
    local dir=$1 archs=$2 command=$3
    shift 3
    mkdir -p "$dir"/{etc/apt/apt.conf.d,etc/apt/preferences.d,etc/apt/sources.list.d} \
        "$dir"/var/lib/apt/lists/partial "$dir"/var/cache/apt/archives/partial "$dir"/var/lib/dpkg
    touch "$dir/var/lib/dpkg/status"
    "$command" -q -o Dir="$dir/" -o Dir::Etc::sourcelist="$dir/sources.list" \
        -o Dir::State::status="$dir/var/lib/dpkg/status" -o APT::Architectures="$archs" \
        -o APT::Architecture="${archs%%,*}" -o APT::Sandbox::User="$(id -un)" "$@"
}
# archive_update DIR ARCHS: DIR's lists brought up to date with the archive, one run at a time;
# apt's own error, when it cannot.
archive_update() {
    local log lock
    mkdir -p "$1"
    exec {lock}>>"$1/.lock"
    flock "$lock"
    log=$(archive_apt "$1" "$2" apt-get update 2>&1) || true
    exec {lock}>&-
    if grep -q '^[EW]: ' <<<"$log"; then
        grep '^[EW]: ' <<<"$log" >&2
        return 1
    fi
}
# archive_newest DIR ARCHS PACKAGE...: what the archive has of each PACKAGE (name:arch, or
# name:arch=version), its newest version where no version is named, a line each: "name version
# architecture sha256". A package or version it does not have is left out.
archive_newest() {
    local dir=$1 archs=$2
    shift 2
    archive_apt "$dir" "$archs" apt-cache show --no-all-versions "$@" 2>/dev/null |
        awk '/^Package: / { p = $2 } /^Version: / { v = $2 } /^Architecture: / { a = $2 }
             /^SHA256: / { s = $2 } /^$/ { if (p != "") print p, v, a, s; p = "" }
             END { if (p != "") print p, v, a, s }' | LC_ALL=C sort -u
}

# subordinate_ids FILE: "START COUNT" of the caller's first range in /etc/subuid or /etc/subgid
# (named by user name or by id, as shadow's tools take either), or fails when there is none.
subordinate_ids() {
    local name
    name=$(id -un)
    awk -F: -v name="$name" -v id="$(id -u)" '($1 == name || $1 == id) && $3 > 0 && !found {
        print $2, $3; found = 1 } END { exit !found }' "$1" 2>/dev/null
}

# root_unpack TARBALL DIR: the root in TARBALL (packaging/debian-root; tar takes its compression
# from its first bytes) unpacked into DIR, every
# file the caller's own, so that the caller alone may change and remove it; without its device
# nodes, for packaging/in-root binds the machine's /dev. apt in it stays root, for every file is
# root's in it, the folders of apt's own user too, and in-root may have no other user to map.
root_unpack() {
    mkdir "$2"
    tar -C "$2" --no-same-owner --preserve-permissions --exclude='./dev/*' -xf "$1"
    echo 'APT::Sandbox::User "root";' >"$2/etc/apt/apt.conf.d/00hello-in-root"
}

# The build root of the rows of Debian DEBIAN whose libraries column is LIBRARIES, but those
# left out: release_root_arches prints the foreign architectures whose packages dpkg in it takes
# (Debian's own libraries of each row, for security and updates; none for cross), a line each;
# release_root_packages what it holds: the build's tools, each row's cross compiler, and with
# Debian's own libraries each row's libc6-dev and libstdc++-N-dev of its architecture.
#   release_root_arches DEBIAN LIBRARIES [LEFT_OUT...]
#   release_root_packages DEBIAN LIBRARIES [LEFT_OUT...]
release_root_rows() {
    local debian=$1 libraries=$2 arch triplet
    shift 2
    "$hello_root/packaging/architectures" --all --fields arch,triplet \
        --where "debian=$debian" --where "libraries=$libraries" |
        while read -r arch triplet; do
            # The roots are amd64's: its row's compiler is the native one.
            [[ " $* " == *" $arch "* || $triplet == x86_64-linux-gnu ]] || echo "$arch $triplet"
        done
}
release_root_arches() {
    [[ $2 != cross ]] || return 0
    release_root_rows "$@" | cut -d' ' -f1
}
release_root_packages() {
    local debian=$1 libraries=$2 arch triplet gcc rows
    gcc=$(debian_gcc "$debian")
    rows=$(release_root_rows "$@") || return
    printf '%s\n' cmake make g++ lld binutils jq dpkg-dev qemu-user python3
    while read -r arch triplet; do
        [[ -n $arch ]] || continue
        echo "g++-${triplet//_/-}"
        [[ $libraries == cross ]] || printf '%s\n' "libc6-dev:$arch" "libstdc++-$gcc-dev:$arch"
    done <<<"$rows"
}

# root_packages TARBALL: every package installed in that root, a line each, "name version
# architecture sha256" (the .deb's, or - where the archive gave none), as packaging/debian-root
# wrote it beside the tarball.
root_packages() {
    cat "$(root_name "$1").packages"
}
# root_name TARBALL: the root's name, as its lists beside it take it (NAME.packages, NAME.sources).
root_name() {
    local name=${1%.zst}
    echo "${name%.tar}"
}

# deb_build DIR: the .deb of the tree in DIR, built as the README says (dpkg-buildpackage, which
# writes it beside DIR), its log in DIR.log; prints the .deb's path.
deb_build() {
    local dir
    dir=$(realpath "$1")
    (cd "$dir" && packaging/deb-changelog && dpkg-buildpackage -b -us -uc) >"$dir.log" 2>&1 ||
        { tail -n 30 "$dir.log" >&2; die "dpkg-buildpackage failed in $dir"; }
    ls "$(dirname "$dir")"/hello_*.deb
}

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
# tarball, the tree's files but what .gitignore names.
tree_source() {
    mkdir "$1"
    if [[ $tree_kind == checkout ]]; then
        tree_git archive --format=tar "$tree_commit" | tar -C "$1" -xf -
        echo "$tree_version" >"$1/.tarball-version"
    elif command -v git >/dev/null; then
        # A tree unpacked from a source tarball: its files, but what builds leave in it (what
        # .gitignore names: build/, and debian/ after dpkg-buildpackage), as git lists them.
        # The index is a throwaway one, with no config of its own that could run anything.
        local index
        index=$(mktemp -d)
        git init -q --bare "$index"
        git -c safe.directory='*' -c core.excludesFile=/dev/null --git-dir="$index" \
            --work-tree="$hello_root" ls-files -z --others --exclude-standard |
            tar -C "$hello_root" --null -T - -cf - | tar -C "$1" -xf -
        rm -rf "$index"
    else
        tar -C "$hello_root" --exclude=./build -cf - . | tar -C "$1" -xf -
    fi
}

# archive PARENT NAME OUTPUT: PARENT/NAME as a gzipped tar at OUTPUT, the same bytes on every
# build: names sorted, every time stamp SOURCE_DATE_EPOCH's, no owner, modes not the umask's.
archive() {
    tar -C "$1" --format=gnu --sort=name --mtime="@$SOURCE_DATE_EPOCH" \
        --owner=0 --group=0 --numeric-owner --mode='u=rwX,go=rX' -cf - "$2" | gzip -9 -n >"$3"
}

# source_tarball DIR: the source tarball of the tree's commit (tree_require_commit first), as
# DIR/hello-<version>.tar.gz: the commit's files (tree_source) in hello-<version>/; a
# snapshot's RPM build file says its version, with a changelog entry for it, as its .deb does.
source_tarball() {
    local work recipe who day
    work=$(mktemp -d)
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

# The key that signs, as the fingerprint of the one secret key that KEY names.
signing_key() {
    local key=$1 fingerprints
    mapfile -t fingerprints < <(gpg --batch --with-colons --list-secret-keys -- "$key" 2>/dev/null |
        awk -F: '$1 == "fpr" && previous == "sec" { print $10 } { previous = $1 }')
    ((${#fingerprints[@]} == 1)) ||
        die "cannot sign with $key: ${#fingerprints[@]} secret keys match it in ${GNUPGHOME:-$HOME/.gnupg}, not one"
    echo "${fingerprints[0]}"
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
