#!/usr/bin/env bats
# The library the tools share: what its helpers promise where a careless version would fail
# quietly (a job that fails half way, a program of the wrong machine, a step that never starts).
# shellcheck disable=SC2154  # scratch, from helpers.bash
# shellcheck disable=SC2016  # each tool's body is expanded by that tool
load helpers

# A script of the tools' kind: strict mode, the library, then BODY.
tool() {  # NAME BODY
    printf '#!/usr/bin/env bash\nset -euo pipefail\n. "%s/packaging/lib.sh"\n%s\n' \
        "$HELLO_SOURCE" "$2" >"$scratch/$1"
    chmod +x "$scratch/$1"
}

@test "fan_out: a command that fails half way fails its job, named; every log shown, in order" {
    tool fan '
job() {
    echo "start $1"
    [[ $1 != b ]] || false  # fails here, though the last command would pass
    [[ $1 != c ]] || { sleep 0.3; }
    echo "end $1"
}
fan_out job a b c d'
    run "$scratch/fan"
    [ "$status" -eq 1 ]
    [ "$(sed -n '1,7p' <<<"$output" | xargs)" = "start a end a start b start c end c start d end d" ]
    [ "$(sed -n 8p <<<"$output")" = "fan: failed: b" ]
}

@test "fan_out: no more jobs at once than the share it was given (HELLO_JOBS), or a core each; the jobs share it" {
    # Each job notes when it starts, with the share it was told, and when it ends; the most
    # running at once is counted from those.
    tool fan '
job() { echo "+ $1 $HELLO_JOBS" >>"$log"; sleep 0.2; echo "- $1" >>"$log"; }
log=$1
shift
fan_out job "$@"'
    most() { awk '$1 == "+" { n++; if (n > m) m = n } $1 == "-" { n-- } END { print m }' "$1"; }
    HELLO_JOBS=2 "$scratch/fan" "$scratch/two" a b c d e >/dev/null
    [ "$(most "$scratch/two")" -eq 2 ]
    HELLO_JOBS=nonsense "$scratch/fan" "$scratch/all" a b >/dev/null
    [ "$(most "$scratch/all")" -eq "$(( $(nproc) < 2 ? 1 : 2 ))" ]
    # Each job's part of the share, as what it runs is told: together never more than the share.
    parts() { awk '$1 == "+" { print $3 }' "$1" | xargs; }
    [ "$(parts "$scratch/two")" = "1 1 1 1 1" ]
    HELLO_JOBS=7 "$scratch/fan" "$scratch/seven" a b c >/dev/null
    [ "$(parts "$scratch/seven" | tr ' ' '\n' | sort | xargs)" = "2 2 3" ]
    HELLO_JOBS=1 fan_out_jobs=3 "$scratch/fan" "$scratch/over" a b c >/dev/null
    [ "$(parts "$scratch/over")" = "1 1 1" ]
}

@test "elf_check: a program of another machine, or linked otherwise than its row says, is named" {
    [[ $(uname -m) == x86_64 ]] || skip "the fixture is this machine's /bin/true, taken for amd64"
    true_path=$(readlink -f /bin/true)
    tool check 'elf_check "$1" "$2" ${3:+"$3"}'
    run "$scratch/check" "$true_path" amd64 dynamic
    [ "$status" -eq 0 ]
    run "$scratch/check" "$true_path" amd64
    [ "$output" = "check: $true_path (amd64): linked dynamic, not static" ]
    run "$scratch/check" "$true_path" arm64 dynamic
    [ "$output" = "check: $true_path (arm64): readelf -h does not show Machine:.*AArch64" ]
    run "$scratch/check" "$true_path" i386 dynamic
    [ "$output" = "check: $true_path (i386): not ELF32" ]
    run "$scratch/check" "$true_path" nosuch
    [[ $output == *"check: nosuch is no row of the table" ]]
}

@test "serve_loopback: the server is the tool's own, on a port another did not hold, and stopped" {
    command -v python3 >/dev/null || skip "python3 is the server here"
    command -v ss >/dev/null || skip "ss (iproute2) tells whose port it is"
    bash -c '. "$1/packaging/lib.sh"; loopback_up' _ "$HELLO_SOURCE" ||
        skip "needs loopback, which is down here (a network namespace of a build without network)"
    mkdir "$scratch/www"
    echo hello >"$scratch/www/file"
    tool serve '
www=$1
serve() { exec python3 -m http.server --bind 127.0.0.1 --directory "$www" "$1"; }
serve_loopback "$www.log" serve
echo "$served_port $served_pid"
exec 3<>"/dev/tcp/127.0.0.1/$served_port"
printf "GET /file HTTP/1.0\r\n\r\n" >&3
tail -n 1 <&3'
    run "$scratch/serve" "$scratch/www"
    [ "$status" -eq 0 ]
    [ "$(sed -n 2p <<<"$output")" = "hello" ]
    read -r port pid <<<"$(sed -n 1p <<<"$output")"
    if kill -0 "$pid" 2>/dev/null; then false; fi
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then false; fi
}

@test "release_root_packages: a root for each Debian and kind of libraries, whichever of its rows are built" {
    tool packages 'release_root_packages "$@"'
    tool arches 'release_root_arches "$@"'
    table=$HELLO_SOURCE/packaging/architectures
    # The ports of Debian 13: each row's cross compiler, no row of another Debian, no foreign
    # architecture.
    run "$scratch/packages" 13 cross
    [ "$status" -eq 0 ]
    [ "$(grep -c '^g++-' <<<"$output")" -eq "$("$table" --all --where debian=13 --where libraries=cross | wc -l)" ]
    grep -qx 'g++-loongarch64-linux-gnu' <<<"$output"
    ! grep -qx 'g++-aarch64-linux-gnu' <<<"$output" || false
    [ -z "$("$scratch/arches" 13 cross)" ]
    # Debian's own libraries: each foreign row's compiler and its architecture's libraries, which
    # dpkg takes; amd64 is the root's own machine: its compiler is g++, its libraries the root's.
    run "$scratch/packages" 12 security armhf
    grep -qx 'g++' <<<"$output"
    grep -qx 'g++-aarch64-linux-gnu' <<<"$output"
    grep -qx 'libc6-dev:arm64' <<<"$output"
    grep -qx 'libstdc++-12-dev:arm64' <<<"$output"
    ! grep -q 'x86-64\|amd64\|armhf\|gnueabihf\|riscv64' <<<"$output" || false
    [ "$("$scratch/arches" 12 security armhf | xargs)" = "$("$table" --all --where debian=12 --where libraries=security |
        grep -vx 'amd64\|armhf' | xargs)" ]
    # Every row of the table is in one root.
    for debian in 12 13; do
        for libraries in security updates cross; do "$scratch/packages" "$debian" "$libraries"; done
    done | grep -c '^g++-' >"$scratch/compilers"
    [ "$(cat "$scratch/compilers")" -eq "$(($("$table" --all | wc -l) - 1))" ]
}

@test "debian_mirrors: Debian's archive and security archive as apt's own sources name them, one-line or deb822, and no one else's" {
    [ "$(bash -c '. "$1/packaging/lib.sh"; os_release ID' _ "$HELLO_SOURCE")" = debian ] || skip "not a Debian machine"
    codename=$(bash -c '. "$1/packaging/lib.sh"; os_release VERSION_CODENAME' _ "$HELLO_SOURCE")
    tool mirrors 'debian_mirrors'
    while IFS='|' read -r what expected list sources; do
        rm -rf "${scratch:?}/etc" && mkdir -p "$scratch/etc/sources.list.d" "$scratch/etc/apt.conf.d" \
            "$scratch/etc/preferences.d" "$scratch/lists/partial"
        # shellcheck disable=SC2059  # each case's text is a format, its %s the codename
        printf "$list" "$codename" "$codename" "$codename" >"$scratch/etc/sources.list"
        # shellcheck disable=SC2059
        printf "$sources" "$codename" "$codename" >"$scratch/etc/sources.list.d/a.sources"
        printf 'Dir::Etc "%s/etc/";\nDir::State::Lists "%s/lists/";\n' "$scratch" "$scratch" >"$scratch/apt.conf"
        run env APT_CONFIG="$scratch/apt.conf" "$scratch/mirrors"
        [ "$status" -eq 0 ]
        [ "$output" = "$expected" ] || { echo "$what: $output"; false; }
    done <<'CASES'
one-line, a vendor's first|http://ftp.example.org/debian http://sec.example.org/debian-security|deb https://vendor.example/apt %s-vendor main\ndeb http://ftp.example.org/debian/ %s main\ndeb [arch=amd64] http://sec.example.org/debian-security %s-security main contrib\n|
deb822, another distribution's first|http://deb.example.net/debian http://deb.example.net/debian-security||Types: deb\nURIs: http://archive.example.com/other\nSuites: jammy jammy-updates\nComponents: main\n\nTypes: deb\nURIs: http://deb.example.net/debian\nSuites: %s-updates\nComponents: main\n\nTypes: deb\nURIs: http://deb.example.net/debian-security\nSuites: %s-security\nComponents: main\n
no Debian entry|- -|deb http://archive.example.com/other jammy main\n|
CASES
}

@test "a tool stopped by TERM stops its jobs, and what they started, before it cleans up" {
    command -v ps >/dev/null || skip "needs ps (procps)"
    tag=hello-test-job-$$-$RANDOM
    # Each job starts a process that keeps a file open in the scratch folder.
    tool stopped '
scratch_new
echo "$scratch" >"$1"
tag=$2
job() { (exec -a "$tag" sleep 60) 3>"$scratch/$1" & wait; }
fan_out job a b c'
    mkdir "$scratch/tmp"
    HELLO_JOBS=3 TMPDIR=$scratch/tmp "$scratch/stopped" "$scratch/made" "$tag" &
    pid=$!
    for _ in $(seq 300); do (($(pgrep -fc "^$tag" || true) == 3)) && break; sleep 0.1; done
    started=$(pgrep -fc "^$tag" || true)
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    left=$(pgrep -fc "^$tag" || true)
    # What a failed case left, gone before it is judged.
    pkill -KILL -f "^$tag" || true
    [ "$started" -eq 3 ]
    [ "$status" -eq 143 ]
    [ "$left" -eq 0 ]
    [ ! -e "$(cat "$scratch/made")" ]
    [ -z "$(ls -A "$scratch/tmp")" ]
}

@test "a tool stopped by TERM together with the reader of its output still cleans up" {
    command -v ps >/dev/null || skip "needs ps (procps)"
    tag=hello-test-reader-$$-$RANDOM
    mkdir "$scratch/tmp"
    tool stopped '
scratch_new
echo "$scratch" >"$1"
on_exit echo "a word as it cleans up, to a reader that has gone"
(exec -a "$2-sleep" sleep 60)'
    # As a step's output goes through tee, or to CTest: the reader is stopped with the tool.
    (TMPDIR=$scratch/tmp "$scratch/stopped" "$scratch/made" "$tag" | (exec -a "$tag-reader" cat)) &
    for _ in $(seq 300); do pgrep -f "^$tag-sleep" >/dev/null && break; sleep 0.1; done
    pkill -TERM -f "^$tag-reader"
    pkill -TERM -f "$scratch/stopped"
    pkill -TERM -f "^$tag-sleep"
    wait
    [ ! -e "$(cat "$scratch/made")" ]
    [ -z "$(ls -A "$scratch/tmp")" ]
}

@test "stop_children: stops the tool's own children, and leaves alone a process that is not one" {
    tool stopper '
        sleep 60 &
        child=$!
        setsid -f sleep "61.$$"
        other=$(pgrep -n -x -f "sleep 61.$$")
        stop_children --grace 1 "$child" "$other"
        ps -o pid= -p "$child" >/dev/null && echo "the child runs on" && exit 1
        ps -o pid= -p "$other" >/dev/null || { echo "the other was stopped"; exit 1; }
        kill "$other"'
    run "$scratch/stopper"
    [ "$status" -eq 0 ] || { echo "$output"; false; }
}

@test "wait_for: waits until its command succeeds; gives up after its time, or once the process it waits on ended, saying what it waited for" {
    wait_case() { bash -c '. "$1/packaging/lib.sh"; '"$1" _ "$HELLO_SOURCE"; }
    # case|the call|its status|what it says
    while IFS='|' read -r case call want said; do
        run wait_case "$call"
        [ "$status" -eq "$want" ] || { echo "$case: status $status: $output"; false; }
        [[ $output =~ ^$said$ ]] || { echo "$case: $output"; false; }
    done <<'EOF2'
succeeds later|later() { ((SECONDS >= 1)); }; wait_for 5 "a second" later|0|
never|wait_for 1 "the moon" false|1|_: gave up waiting for the moon after 1 s
its process ended|sleep 0.2 & wait_for --while $! 30 "the server to listen" false|1|_: gave up waiting for the server to listen: process [0-9]+ ended after [01] s
EOF2
}
