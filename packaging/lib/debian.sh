# shellcheck shell=bash disable=SC2154  # hello_root, me and scratch: set by lib.sh and scratch_new
# Debian: its releases as the archive says today and where each row builds on them, the rows
# that have a .deb, the archives that apt here names and an apt of a tool's own to read them, subordinate ids, and the roots that
# packaging/debian-root makes.

# The Debian packages that the README tells a newcomer to install: its apt line.
readme_packages() {
    local line
    line=$(sed -n 's/^sudo apt update && sudo apt install --no-install-recommends //p' "$hello_root/README.md")
    [[ -n $line ]] || die "README.md names no packages to install"
    echo "$line"
}

# Debian as its archive says today: the suites stable and oldstable, each read from the archive
# and its security archive (as archive_sources names them), its lists kept in DIR/SUITE; a line
# each, "SUITE MAJOR CODENAME GCC ARCHS SECURITY COMPILERS SERVED": the release's major number,
# its codename, the major of the GCC its g++ depends on, the architectures it releases, those its
# security archive builds, the table's triplets whose cross compiler (g++-TRIPLET) it has, and
# the architectures whose own C and C++ libraries (libc6-dev, libstdc++-N-dev at their newest)
# the archive hands over, each list split by commas ("-" for none): an archive may list a
# version it does not serve (a mirror that lacks an architecture's build), and a root of it
# could then never be made. Which release a row builds on follows from these (row_builds), so
# that when Debian releases anew the rows follow by themselves.
#   debian_today DIR [MIRROR [SECURITY [KEYRING]]]
debian_today() {
    local dir=$1 suite lists release security major codename gcc archs carried compilers triplets \
        every libraries_wanted served probe status line name arch known
    shift
    lines_of "$hello_root/packaging/architectures" --all --fields triplet || return
    triplets=("${lines[@]//_/-}")
    for suite in stable oldstable; do
        lists=$dir/$suite
        mkdir -p "$lists"
        archive_sources "$suite" "$@" >"$lists/sources.list" || return
        archive_update "$lists" amd64 ||
            die "the archive's lists of $suite did not update ($(archive_urls <"$lists/sources.list"))"
        release=$(find "$lists/var/lib/apt/lists" -maxdepth 1 -name "*_dists_${suite}_*Release" | head -n 1)
        security=$(find "$lists/var/lib/apt/lists" -maxdepth 1 -name "*_dists_${suite}-security_*Release" | head -n 1)
        [[ -n $release && -n $security ]] ||
            die "the archive has no $suite, or its security archive no $suite-security ($(archive_urls <"$lists/sources.list"))"
        codename=$(sed -n 's/^Codename: //p' "$release" | head -n 1)
        major=$(sed -n 's/^Version: \([0-9]*\).*/\1/p' "$release" | head -n 1)
        archs=$(sed -n 's/^Architectures: //p' "$release" | head -n 1 | tr ' ' '\n' | grep -vx all | paste -sd, -)
        carried=$(sed -n 's/^Architectures: //p' "$security" | head -n 1 | tr ' ' '\n' | grep -vx all | paste -sd, -)
        [[ -n $codename && -n $major && -n $archs ]] ||
            die "$suite's Release names no Codename, Version or Architectures ($(archive_urls <"$lists/sources.list"))"
        # What was found of the same Releases before, taken: fetching every architecture's
        # libraries again says nothing new until the archive publishes anew.
        known=$lists/today-$(cat "$release" "$security" | sha256sum | cut -c1-16)
        if [[ -s $known ]]; then
            cat "$known"
            continue
        fi
        gcc=$(archive_apt "$lists" amd64 apt-cache show --no-all-versions g++ 2>/dev/null |
            sed -n 's/^Depends: //p' | grep -o 'g++-[0-9][0-9]*' | head -n 1)
        [[ -n $gcc ]] || die "$suite has no g++ that names its GCC"
        compilers=$(archive_newest "$lists" amd64 "${triplets[@]/#/g++-}" | cut -d' ' -f1 |
            sed 's/^g++-//' | paste -sd, -)  # Debian's names: x86-64 for x86_64
        # Each architecture's own libraries, fetched: what the lists have of them, and of that
        # what the archive hands over. Only a file it does not have (404) counts as not served;
        # any other failure is the archive's, and fails.
        local -a own=()
        IFS=, read -ra own <<<"$archs"
        every=$(printf '%s\n' amd64 "${own[@]}" | awk '!seen[$0]++' | paste -sd, -)
        archive_update "$lists" "$every" ||
            die "the archive's lists of $suite did not update ($(archive_urls <"$lists/sources.list"))"
        libraries_wanted=()
        for arch in "${own[@]}"; do libraries_wanted+=("libc6-dev:$arch" "libstdc++-${gcc#g++-}-dev:$arch"); done
        lines_of archive_newest "$lists" "$every" "${libraries_wanted[@]}"
        libraries_wanted=()
        for line in "${lines[@]}"; do
            read -r name _ arch _ <<<"$line"
            libraries_wanted+=("$name:$arch")
        done
        probe=$(mktemp -d "$lists/probe.XXXXXX")
        status=0
        ((${#libraries_wanted[@]} == 0)) || (cd "$probe" && archive_apt "$lists" "$every" apt-get download "${libraries_wanted[@]}") \
            >"$probe.log" 2>&1 || status=$?
        if ((status != 0)) && { grep '^[EW]: ' "$probe.log" | grep -qv '  404  Not Found' ||
            ! grep -q '  404  Not Found' "$probe.log"; }; then
            grep '^[EW]: ' "$probe.log" >&2 || tail -n 5 "$probe.log" >&2
            rm -rf "$probe" "$probe.log"
            die "the archive did not hand over $suite's libraries (apt-get download: status $status; $(archive_urls <"$lists/sources.list"))"
        fi
        served=$(for arch in ${archs//,/ }; do
            if [[ -n $(find "$probe" -name "libc6-dev_*_$arch.deb") &&
                -n $(find "$probe" -name "libstdc++-${gcc#g++-}-dev_*_$arch.deb") ]]; then echo "$arch"; fi
        done | paste -sd, -)
        rm -rf "$probe" "$probe.log"
        # Renamed in whole: runs at once share the folder.
        line=$(mktemp "$known.XXXXXX")
        echo "$suite $major $codename ${gcc#g++-} $archs ${carried:--} ${compilers:--} ${served:--}" >"$line"
        mv "$line" "$known"
        find "$lists" -maxdepth 1 -name 'today-????????????????' ! -path "$known" -delete
        cat "$known"
    done
}

# debian_suite MAJOR [ROOTS]: the codename of Debian MAJOR, which must be stable or oldstable
# today (its lists kept in ROOTS/.today, the roots' cache by default).
debian_suite() {
    local lists=${2:-$(roots_cache)}/.today/suites suite
    mkdir -p "$lists"
    suite=$(debian_today "$lists" | awk -v d="$1" '$2 == d { print $3 }') || return
    [[ -n $suite ]] || die "Debian $1 is neither Debian's stable nor its oldstable today"
    echo "$suite"
}

# row_builds TODAY [ARCH...]: where each row of the table builds today, or each row named, from
# debian_today's lines in the file TODAY, a line each, "ARCH MAJOR CODENAME GCC LIBRARIES":
# a row whose architecture a release releases (stable first), and whose own libraries the
# archive hands over, links that release's own libraries of it, kept current by its security
# archive (LIBRARIES security) or, where that builds it no more, by its point releases alone
# (updates); any other row, a port, the cross compiler's copies (cross) of the newest release
# that has its cross compiler. A release whose libraries of a row the archive lists but does not
# hand over is passed over, saying so; a row that no release builds is named, and fails.
row_builds() {
    local today=$1
    shift
    "$hello_root/packaging/architectures" --all --fields arch,triplet "$@" |
        awk -v today="$today" 'BEGIN {
                while ((getline line < today) > 0) {
                    split(line, f, " "); n++; rel[n] = f[2] " " f[3] " " f[4]; major[n] = f[2]
                    archs[n] = "," f[5] ","; security[n] = "," f[6] ","; compilers[n] = "," f[7] ","
                    served[n] = "," f[8] ","
                } }
            { found = 0
              for (i = 1; i <= n && !found; i++) if (index(archs[i], "," $1 ",")) {
                  if (!index(served[i], "," $1 ",")) {
                      print "Debian " major[i] " releases " $1 ", but the archive does not hand over its libraries of it: passed over" > "/dev/stderr"
                      continue
                  }
                  print $1, rel[i], (index(security[i], "," $1 ",") ? "security" : "updates"); found = 1 }
              t = $2; gsub("_", "-", t)
              for (i = 1; i <= n && !found; i++) if (index(compilers[i], "," t ",")) {
                  print $1, rel[i], "cross"; found = 1 }
              if (!found) { print "no Debian release has " $1 " or its cross compiler g++-" $2 > "/dev/stderr"; failed = 1 } }
            END { exit failed }'
}

# deb_arches PLAN: the rows that have a .deb, by name: those whose architecture Debian releases,
# in PLAN (row_builds' lines, in a file).
deb_arches() {
    awk '$5 != "cross" { print $1 }' "$1" | LC_ALL=C sort
}

# Where the roots' tarballs are kept, made once and taken by every later run, by default.
roots_cache() { echo "${XDG_CACHE_HOME:-${HOME:?}/.cache}/hello/roots"; }

# os_release FIELD: that field of this machine's /etc/os-release, without its quotes.
os_release() { sed -n "s/^$1=\"\{0,1\}\([^\"]*\)\"\{0,1\}\$/\1/p" /etc/os-release; }
# debian_release: this machine's Debian release, its major number (12 of "12.8"); nothing for
# testing and unstable, which have no number.
debian_release() { os_release VERSION_ID | sed -n 's/^\([0-9]*\).*/\1/p'; }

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
archive_urls() {  # the URL follows the options, which may be more than one word
    awk '{ sub(/^deb \[[^]]*\] /, "deb ") } !seen[$2]++ { printf "%s%s", (n++ ? ", " : ""), $2 } END { print "" }'
}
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
# apt's own error, when it cannot. An apt-get that fails without one (killed half way) leaves the
# old lists, which would pass for current: its status or signal is named, with the archive.
archive_update() {
    local log lock status=0 urls signal
    mkdir -p "$1"
    exec {lock}>>"$1/.lock"
    flock "$lock"
    log=$(archive_apt "$1" "$2" apt-get update 2>&1) || status=$?
    exec {lock}>&-
    grep '^[EW]: ' <<<"$log" >&2 || true
    urls=$(archive_urls <"$1/sources.list")
    if ((status > 128)) && signal=$(kill -l "$((status - 128))" 2>/dev/null); then
        note "apt-get update of $urls was killed by SIG$signal"
        return 1
    elif ((status)); then
        note "apt-get update of $urls exited with status $status"
        return 1
    fi
    ! grep -q '^[EW]: ' <<<"$log"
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

# subordinate_check: fails, saying so in one line, where a range of the caller's in subuid or
# subgid overlaps another user's, or holds the id of another user in passwd or of a group the
# caller is not in (group): their roots would share users, each able to change what the other's
# root holds, or the root's files would be that user's or group's. The files are those of /etc,
# or of the folder HELLO_ID_FILES names (a test's own). useradd gives each user a range of its
# own, past every user's id; one given by hand can overlap without a word.
subordinate_check() {
    local dir=${HELLO_ID_FILES:-/etc} pair file ids own clash
    for pair in "subuid passwd $(id -u)" "subgid group $(id -G)"; do
        read -r file ids own <<<"$pair"
        file=$dir/$file ids=$dir/$ids
        # A machine without the file has no ranges to check (awk would fail on it).
        [[ -r $file ]] || continue
        [[ -r $ids ]] || ids=/dev/null
        clash=$(awk -F: -v name="$(id -un)" -v id="$(id -u)" -v own=" $own " -v ids="$ids" '
            FILENAME == ids { if ($3 ~ /^[0-9]+$/ && !index(own, " " $3 " ")) { m++; holder[m] = $1; held[m] = $3 }; next }
            NF >= 3 && $3 > 0 { n++; user[n] = $1; start[n] = $2; count[n] = $3; mine[n] = ($1 == name || $1 == id) }
            END { for (i = 1; i <= n; i++) if (mine[i]) {
                for (j = 1; j <= n; j++) if (!mine[j] && start[i] < start[j] + count[j] && start[j] < start[i] + count[i]) {
                    printf "%d-%d overlaps %s'"'"'s %d-%d\n", start[i], start[i] + count[i] - 1,
                        user[j], start[j], start[j] + count[j] - 1; exit }
                for (j = 1; j <= m; j++) if (start[i] <= held[j] && held[j] < start[i] + count[i]) {
                    printf "%d-%d holds %s'"'"'s id %d (%s)\n", start[i], start[i] + count[i] - 1,
                        holder[j], held[j], ids; exit } } }' "$file" "$ids")
        [[ -z $clash ]] ||
            die "the subordinate ids of $(id -un) in $file, $clash: give $(id -un) a range that no other user has (docs/building.md)"
    done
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

# The build root of the rows that PLAN (row_builds' lines, in a file) builds on Debian DEBIAN
# with LIBRARIES, but those left out: release_root_arches prints the foreign architectures
# whose packages dpkg in it takes (Debian's own libraries of each row, for security and
# updates; none for cross), a line each; release_root_packages what it holds: the build's
# tools, each row's cross compiler, and with Debian's own libraries each row's libc6-dev and
# libstdc++-N-dev of its architecture (N that release's GCC).
#   release_root_arches PLAN DEBIAN LIBRARIES [LEFT_OUT...]
#   release_root_packages PLAN DEBIAN LIBRARIES [LEFT_OUT...]
release_root_rows() {
    local plan=$1 debian=$2 libraries=$3 arch triplet
    shift 3
    awk -v d="$debian" -v l="$libraries" '$2 == d && $5 == l { print $1 }' "$plan" |
        while read -r arch; do
            triplet=$("$hello_root/packaging/architectures" --all --fields triplet "$arch") || exit
            # The roots are amd64's: its row's compiler is the native one.
            [[ " $* " == *" $arch "* || $triplet == x86_64-linux-gnu ]] || echo "$arch $triplet"
        done
}
release_root_arches() {
    [[ $3 != cross ]] || return 0
    release_root_rows "$@" | cut -d' ' -f1
}
release_root_packages() {
    local libraries=$3 arch triplet gcc rows
    gcc=$(awk -v d="$2" '$2 == d { print $4; exit }' "$1")
    [[ -n $gcc ]] || die "the plan builds nothing on Debian $2"
    rows=$(release_root_rows "$@") || return
    "$hello_root/packaging/packages" release-root
    while read -r arch triplet; do
        [[ -n $arch ]] || continue
        echo "g++-${triplet//_/-}"
        [[ $libraries == cross ]] || printf '%s\n' "libc6-dev:$arch" "libstdc++-$gcc-dev:$arch"
    done <<<"$rows"
}
# plan_suite PLAN DEBIAN: the codename of Debian DEBIAN, as the plan has it.
plan_suite() {
    local suite
    suite=$(awk -v d="$2" '$2 == d { print $3; exit }' "$1")
    [[ -n $suite ]] || die "the plan builds nothing on Debian $2"
    echo "$suite"
}

# security_covers SOURCES ARCH: whether the security archive in SOURCES (sources.list lines, as
# a root's NAME.sources holds them) takes ARCH's packages: an entry of SUITE-security, for
# every architecture or with ARCH among its arch= option's.
security_covers() {
    awk -v a="$2" '$NF == "main" && $(NF - 1) ~ /-security$/ {
            if (!match($0, /[[ ]arch=[^] ]*/)) { found = 1; next }
            n = split(substr($0, RSTART + 6, RLENGTH - 6), l, ",")
            for (i = 1; i <= n; i++) if (l[i] == a) found = 1 }
        END { exit !found }' "$1"
}
# own_libraries ARCH: whether this machine (a root) holds Debian's own C and C++ libraries of
# ARCH, as multiarch installs them: a row of Debian's release architectures links those.
own_libraries() {
    dpkg-query -W -f='${Status}\n' "libc6-dev:$1" 2>/dev/null | grep -q ' installed$'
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
