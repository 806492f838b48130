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

@test "row_builds: each row on the newest Debian release that has its architecture and hands over its libraries, else its cross compiler; none is an error" {
    tool builds 'row_builds "$@"'
    # The suites as debian_today says them: an architecture stable releases but its security
    # archive no longer builds, one only oldstable releases, ports, a release that has amd64
    # anew, and libraries the archive lists but does not hand over.
    while IFS='|' read -r what stable oldstable asked expected; do
        printf '%s\n' "stable $stable" "oldstable $oldstable" >"$scratch/today"
        # shellcheck disable=SC2086  # the rows asked, a word each
        run "$scratch/builds" "$scratch/today" $asked
        # Its error and its lines are two streams: compared as sets.
        [ "$(printf '%s\n' "${lines[@]}" | LC_ALL=C sort | paste -sd'|' -)" = "$(tr '|' '\n' <<<"$expected" | LC_ALL=C sort | paste -sd'|' -)" ] ||
            { echo "$what: $output"; false; }
    done <<'CASES'
today|13 trixie 14 amd64,arm64,riscv64 amd64,arm64 powerpc-linux-gnu,riscv64-linux-gnu amd64,arm64,riscv64|12 bookworm 12 amd64,arm64,mipsel amd64 powerpc-linux-gnu,mipsel-linux-gnu,sparc64-linux-gnu amd64,arm64,mipsel|amd64 riscv64 mipsel powerpc sparc64|amd64 13 trixie 14 security|riscv64 13 trixie 14 updates|mipsel 12 bookworm 12 updates|powerpc 13 trixie 14 cross|sparc64 12 bookworm 12 cross
a newer stable|14 forky 15 amd64 amd64 - amd64|13 trixie 14 amd64,arm64 amd64,arm64 powerpc-linux-gnu amd64,arm64|amd64 arm64 powerpc|amd64 14 forky 15 security|arm64 13 trixie 14 security|powerpc 13 trixie 14 cross
libraries listed but not handed over|13 trixie 14 amd64,s390x,riscv64 amd64,s390x,riscv64 s390x-linux-gnu,riscv64-linux-gnu amd64|12 bookworm 12 amd64,s390x amd64 s390x-linux-gnu,riscv64-linux-gnu amd64,s390x|amd64 s390x riscv64|amd64 13 trixie 14 security|s390x 12 bookworm 12 updates|riscv64 13 trixie 14 cross|Debian 13 releases s390x, but the archive does not hand over its libraries of it: passed over|Debian 13 releases riscv64, but the archive does not hand over its libraries of it: passed over
no release builds it|13 trixie 14 amd64 amd64 - amd64|12 bookworm 12 amd64 amd64 - amd64|amd64 m68k|amd64 13 trixie 14 security|no Debian release has m68k or its cross compiler g++-m68k-linux-gnu
CASES
    run "$scratch/builds" "$scratch/today" m68k
    [ "$status" -eq 1 ]
}

@test "release_root_packages: a root for each Debian and kind of libraries, whichever of its rows are built" {
    tool packages 'release_root_packages "$@"'
    tool arches 'release_root_arches "$@"'
    tool suite 'plan_suite "$@"'
    printf '%s\n' 'amd64 13 trixie 14 security' 'arm64 13 trixie 14 security' 'armhf 13 trixie 14 security' \
        'mipsel 12 bookworm 12 updates' 'loong64 13 trixie 14 cross' 'ppc64 13 trixie 14 cross' >"$scratch/plan"
    # The ports of Debian 13: each row's cross compiler, no row of another Debian, no foreign
    # architecture.
    run "$scratch/packages" "$scratch/plan" 13 cross
    [ "$status" -eq 0 ]
    [ "$(grep '^g++-' <<<"$output" | xargs)" = "g++-loongarch64-linux-gnu g++-powerpc64-linux-gnu" ]
    [ -z "$("$scratch/arches" "$scratch/plan" 13 cross)" ]
    # Debian's own libraries: each foreign row's compiler and its architecture's libraries of
    # that release's GCC, which dpkg takes; amd64 is the root's own machine: its compiler is g++,
    # its libraries the root's; a row left out has neither.
    run "$scratch/packages" "$scratch/plan" 13 security armhf
    grep -qx 'g++' <<<"$output"
    [ "$(grep -v '^g++$' <<<"$output" | grep 'aarch64\|arm64\|:' | xargs)" = "g++-aarch64-linux-gnu libc6-dev:arm64 libstdc++-14-dev:arm64" ]
    ! grep -q 'x86-64\|amd64\|armhf\|gnueabihf\|mipsel\|loongarch' <<<"$output" || false
    [ "$("$scratch/arches" "$scratch/plan" 13 security armhf | xargs)" = arm64 ]
    run "$scratch/packages" "$scratch/plan" 12 updates
    grep -qx 'libstdc++-12-dev:mipsel' <<<"$output"
    [ "$("$scratch/suite" "$scratch/plan" 12)" = bookworm ]
    run "$scratch/suite" "$scratch/plan" 11
    [ "$status" -eq 1 ]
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

@test "a tool that exits, however it exits, first stops its jobs and what they started, then cleans up" {
    command -v pgrep >/dev/null || skip "needs pgrep (procps)"
    tag=hello-test-exit-$$-$RANDOM
    # A job, and a job's own process. Their output is not the tool's: one left running would
    # hold the output that `run` reads to its end.
    tool ends '
tag=$1
cleanup() { if pgrep -f "^$tag" >/dev/null; then echo "cleaned up while a job ran"; else echo "cleaned up"; fi; }
(exec -a "$tag-job" sleep 313) </dev/null >/dev/null 2>&1 &
( (exec -a "$tag-below" sleep 313) & wait ) </dev/null >/dev/null 2>&1 &
until (($(pgrep -fc "^$tag" || true) == 2)); do sleep 0.05; done
eval "$2"'
    # case|how the tool ends|its status|what it says, a line each after a /
    while IFS='|' read -r case how want said; do
        run "$scratch/ends" "$tag" "$how"
        left=$(pgrep -f "^$tag" | xargs)
        # What a failed case left, gone before it is judged.
        pkill -KILL -f "^$tag" || true
        [ -z "$left" ] || { echo "$case: left running: $left"; false; }
        [ "$status" -eq "$want" ] || { echo "$case: status $status: $output"; false; }
        [ "$(paste -sd/ <<<"$output")" = "$said" ] || { echo "$case: $output"; false; }
    done <<'CASES'
die|on_exit cleanup; die "gave up"|1|ends: gave up/cleaned up
a failed command under errexit|on_exit cleanup; false|1|cleaned up
exit|on_exit cleanup; exit 3|3|cleaned up
the script's end|on_exit cleanup|0|cleaned up
a signal|on_exit cleanup; kill -TERM $$|143|cleaned up
die, with no cleanup of its own|die "gave up"|1|ends: gave up
a signal, with no cleanup of its own|kill -TERM $$|143|
CASES
}

@test "a fan_out job, a \$(...) or a subshell that pushes a cleanup runs only its own, never its parent's" {
    mkdir "$scratch/tmp"
    tool nested '
scratch_new
log=$1
mark() { echo "$1" >>"$log"; }
on_exit mark parent
job() { on_exit mark "job $1"; }
eval "$2"
[[ -d $scratch ]] || die "its scratch folder went with the subshell"
mark "parent ends"'
    # case|what runs in a subshell|the cleanups in the order they ran
    while IFS='|' read -r case body want; do
        rm -f "$scratch/log"
        run env TMPDIR="$scratch/tmp" "$scratch/nested" "$scratch/log" "$body"
        [ "$status" -eq 0 ] || { echo "$case: status $status: $output"; false; }
        [ "$(paste -sd/ "$scratch/log")" = "$want" ] || { echo "$case: $(paste -sd/ "$scratch/log")"; false; }
        [ -z "$(ls -A "$scratch/tmp")" ] || { echo "$case: left $(ls -A "$scratch/tmp")"; false; }
    done <<'CASES'
a job of fan_out|fan_out job a|job a/parent ends/parent
a $(...)|word=$(on_exit mark substitution; echo x)|substitution/parent ends/parent
a subshell|(on_exit mark subshell)|subshell/parent ends/parent
CASES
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

@test "stop_processes: one that outlives its grace is named, in a message that names the tool" {
    command -v pgrep >/dev/null || skip "needs pgrep (procps)"
    tag=hello-test-grace-$$-$RANDOM
    # It ignores TERM from the start: waited for as sleep, so that no TERM comes before.
    tool stopper '
(trap "" TERM; exec -a "$1" sleep 313) &
until pgrep -f "^$1" >/dev/null; do sleep 0.05; done
stop_children --grace 1 $!'
    run "$scratch/stopper" "$tag"
    left=$(pgrep -f "^$tag" | xargs)
    pkill -KILL -f "^$tag" || true
    [ -z "$left" ]
    said="^stopper: still running 1 s after TERM, so killed: +[0-9]+ $tag 313$"
    [[ $output =~ $said ]] || { echo "$output"; false; }
}

@test "processes_below: what runs below, not the \$(...) that asks nor what it runs; nothing from a /proc of another pid namespace" {
    tool below '
sleep 313 </dev/null >/dev/null 2>&1 &
job=$!
below=$(processes_below $$)
kill "$job"
[[ $below == "$job" ]] || { echo "$below"; exit 1; }'
    run "$scratch/below"
    [ "$status" -eq 0 ] || { echo "named: $output"; false; }
    unshare --user --map-root-user --pid --fork true 2>/dev/null ||
        skip "needs a user and a pid namespace of its own"
    # As packaging/in-root runs a tool: pid 1 of its namespace, the machine's /proc.
    tool inside 'sleep 313 </dev/null >/dev/null 2>&1 & below=$(processes_below $$); kill $!; echo "$below"'
    run unshare --user --map-root-user --pid --fork "$scratch/inside"
    [ "$status" -eq 0 ]
    [ -z "$output" ] || { echo "named: $output"; false; }
}

@test "wait_mark: waits for the mark a job leaves as it ends; fails, naming the job, once it ended without one" {
    tool marked '
{ eval "$2"; touch "$1"; } &
wait_mark "$1" $! "the job"'
    # case|what the job does before its mark|its status|what it says
    while IFS='|' read -r case job want said; do
        rm -f "$scratch/mark"
        # Bounded: a wait that misses the job's end never returns.
        run timeout 10 "$scratch/marked" "$scratch/mark" "$job"
        [ "$status" -eq "$want" ] || { echo "$case: status $status: $output"; false; }
        # bash may first report the killed job itself ("... Killed ..."), as it reaps it.
        [[ $(grep -v ' Killed ' <<<"$output") =~ ^$said$ ]] || { echo "$case: $output"; false; }
    done <<'CASES'
leaves it later|sleep 1|0|
leaves it at once|true|0|
KILLed|kill -KILL $BASHPID|1|marked: gave up waiting for the job: process [0-9]+ ended without its mark \(status 137\)
CASES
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
