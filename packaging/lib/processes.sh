# shellcheck shell=bash disable=SC2154  # hello_root, me and scratch: set by lib.sh and scratch_new
# Processes and signals, one way for every tool, step and daemon: cleanups that run however a
# tool exits (on_exit); what a tool started, stopped by TERM, a grace period, then KILL
# (stop_processes), as the tool exits too; waiting that says what it gave up on
# (wait_for); how many jobs at once (hello_jobs) and side by side (fan_out); scratch folders.

# Cleanups, run last pushed first when the tool exits, however it exits, once what it started
# and still runs is stopped: a job left running may hold a file of the scratch folder open, or
# the output of whoever waits for the tool. A subshell (a job of fan_out, a $(...)) that pushes
# one starts a list of its own: the copy of its parent's is the parent's to run.
hello_cleanups=() hello_cleanups_pid=$BASHPID
on_exit() {
    if [[ $hello_cleanups_pid != "$BASHPID" ]]; then hello_cleanups=() hello_cleanups_pid=$BASHPID; fi
    hello_cleanups+=("$(printf '%q ' "$@")")
    trap hello_run_cleanups EXIT
    hello_traps
}
# A tool stopped by a signal cleans up too (bash runs the EXIT trap only on an exit), but only
# once nothing it started still runs: what it started is stopped first.
hello_traps() {
    trap 'hello_signalled 130' INT
    trap 'hello_signalled 143' TERM
}
hello_signalled() {  # STATUS
    # A reader of this tool's output may have been stopped too (a tee, CTest): what it writes
    # then fails instead of ending it by SIGPIPE before it has cleaned up.
    trap '' INT TERM PIPE
    hello_stop_started
    exit "$1"
}
hello_run_cleanups() {
    local i
    hello_stop_started
    for ((i = ${#hello_cleanups[@]} - 1; i >= 0; i--)); do eval "${hello_cleanups[i]}" || true; done
}
# What this shell started and still runs, and all below it, stopped and waited for. Nothing
# in it fails: under errexit, a command that fails in the EXIT trap would set the tool's status.
hello_stop_started() {
    local self=$BASHPID below='' children  # this shell's: a $(...) has a pid of its own
    # With no child, the walk over /proc (a tenth of a second on a busy machine) is left out,
    # where the kernel lists a process's children.
    if [[ -e /proc/self/task/$self/children ]]; then
        children=''
        read -r children <"/proc/self/task/$self/children" || true  # no newline: read fails, yet reads
        [[ -n $children ]] || return 0
    fi
    below=$(processes_below "$self") || true
    [[ -n $below ]] || return 0
    # shellcheck disable=SC2086  # a pid a word
    stop_processes $below || true
    wait 2>/dev/null || true
}
# From the start, not only once a cleanup is pushed: a tool that dies stops what it started.
trap hello_run_cleanups EXIT
hello_traps

# processes_below PID...: every process below each PID, however deep, a pid a line (not the
# PIDs themselves, nor the shell that asks and what it runs: the caller's $(...) has ended by
# the time the answer is read, and its pid may be another's by then). Taken all at once: one
# whose parent ends goes to init, out of sight. Read from /proc, not ps: every tool asks as it
# exits, in roots without procps too. None where /proc is missing, or is another pid namespace's
# (packaging/in-root's `unshare --pid` keeps the machine's): its pids are other processes.
processes_below() {
    local -A children=()
    local stat line pid ppid i=0 below=("$@") self=$BASHPID
    read -r line 2>/dev/null </proc/self/stat && [[ ${line%% *} == "$self" ]] || return 0
    for stat in /proc/[0-9]*/stat; do
        # One that ended meanwhile has no stat. The fields after its name (which may hold
        # anything, in parentheses) are after the last ") ": its state, then its parent.
        read -r line 2>/dev/null <"$stat" || continue
        pid=${line%% *} line=${line##*) }
        ppid=${line#* } && ppid=${ppid%% *}
        children[$ppid]+=" $pid"
    done
    while ((i < ${#below[@]})); do
        for pid in ${children[${below[i]}]:-}; do
            ((pid == self)) || { below+=("$pid") && echo "$pid"; }
        done
        i=$((i + 1))
    done
}

# stop_processes [--grace SECONDS] PID...: each PID and everything below it sent TERM; those
# that still run after the grace period (60 s by default: time to remove a root they made; or
# HELLO_GRACE, where whoever started the tool will KILL it sooner: .ci/run's steps) are named and
# sent KILL. Returns once none of them runs (a zombie does not). What is below is
# taken while it cannot start more: what was found is stopped (SIGSTOP), then looked below
# again, until nothing new turns up; so a process that one of them started meanwhile (make
# starting a compiler) is not missed, to run on once its parent is gone.
stop_processes() {
    local grace=60 all=() running pid deadline count
    [[ ! ${HELLO_GRACE:-} =~ ^[1-9][0-9]*$ ]] || grace=$HELLO_GRACE
    if [[ ${1:-} == --grace ]]; then grace=$2 && shift 2; fi
    (($#)) || return 0
    all=("$@")
    count=0
    while ((${#all[@]} > count)); do
        count=${#all[@]}
        kill -STOP "${all[@]}" 2>/dev/null || true
        lines_of processes_below "$@"
        all=("$@" "${lines[@]}")
    done
    kill -TERM "${all[@]}" 2>/dev/null || true
    kill -CONT "${all[@]}" 2>/dev/null || true
    deadline=$((SECONDS + grace))
    while running=$(still_running "${all[@]}") && [[ -n $running ]]; do
        if ((SECONDS >= deadline)); then
            note "still running ${grace} s after TERM, so killed: $(ps -o pid=,args= -p "${running//$'\n'/,}" | cut -c1-200 | paste -sd';')"
            # shellcheck disable=SC2086  # a pid a word
            kill -KILL $running 2>/dev/null || true
            break
        fi
        sleep 0.1
    done
    for pid in "${all[@]}"; do wait "$pid" 2>/dev/null || true; done
}
still_running() {  # PID...: those that run, a line each
    ps -o pid=,stat= -p "$(IFS=,; echo "$*")" 2>/dev/null | awk '$2 !~ /^Z/ { print $1 }'
}
# stop_children [--grace SECONDS] PID...: those of PID... that are still children of this shell,
# and all below them, stopped as stop_processes stops them; the others are left alone: a child
# that ended may have been reaped already, and its pid be another's process now (pids come
# round again within seconds on a busy machine). stop_pid PID: the same, of one.
stop_children() {
    local with=() self=$BASHPID pid ppid mine=()
    if [[ ${1:-} == --grace ]]; then with=(--grace "$2") && shift 2; fi
    (($#)) || return 0
    while read -r pid ppid; do
        ((ppid != self)) || mine+=("$pid")
    done < <(ps -o pid=,ppid= -p "$(IFS=,; echo "$*")" 2>/dev/null || true)
    ((${#mine[@]} == 0)) || stop_processes "${with[@]}" "${mine[@]}"
}
stop_pid() { stop_children "$1"; }

# wait_for [--while PID] SECONDS WHAT COMMAND...: runs COMMAND every tenth of a second until it
# succeeds. Fails after SECONDS, or as soon as PID has ended, saying in one line what it waited
# for and for how long (a server that never listened, say), so that no later command fails
# for a reason of its own.
wait_for() {
    local pid='' seconds what started=$SECONDS
    if [[ $1 == --while ]]; then pid=$2 && shift 2; fi
    seconds=$1 what=$2
    shift 2
    until "$@"; do
        if [[ -n $pid ]] && ! kill -0 "$pid" 2>/dev/null; then
            note "gave up waiting for $what: process $pid ended after $((SECONDS - started)) s"
            return 1
        fi
        if ((SECONDS - started >= seconds)); then
            note "gave up waiting for $what after $seconds s"
            return 1
        fi
        sleep 0.1
    done
}

# wait_mark FILE PID WHAT: waits, with no limit, until FILE is there: the mark that a job of this
# shell's (PID) leaves as it ends, saying how it ended. Fails, saying so in one line, once PID is
# no longer a running child of this shell and FILE is still missing: a job that was KILLed
# leaves none. Its parent is asked, not kill -0 alone: the pid of a job that bash has reaped may
# be another process's within seconds.
wait_mark() {
    local pid=$2 ppid stat status=0
    until [[ -e $1 ]]; do
        ppid=0 stat=
        read -r ppid stat < <(ps -o ppid=,stat= -p "$pid" 2>/dev/null) || true
        if ((ppid != BASHPID)) || [[ $stat == Z* ]]; then
            [[ ! -e $1 ]] || return 0  # left as it ended
            wait "$pid" 2>/dev/null || status=$?
            note "gave up waiting for $3: process $pid ended without its mark (status $status)"
            return 1
        fi
        sleep 0.5
    done
}

# How many jobs a tool runs at once: HELLO_JOBS, where whoever started it gave it a share of
# the machine (.ci/run does, to each of its steps), else one a core.
hello_jobs() {
    if [[ ${HELLO_JOBS:-} =~ ^[1-9][0-9]*$ ]]; then echo "$HELLO_JOBS"; else nproc; fi
}
# ctest_side_by_side: every ctest run from here on, a user's command word for word included,
# runs its tests hello_jobs at once (CTest reads CTEST_PARALLEL_LEVEL): the tools' tests run
# one after another would take minutes, and they are made to run beside each other.
ctest_side_by_side() {
    CTEST_PARALLEL_LEVEL=$(hello_jobs)
    export CTEST_PARALLEL_LEVEL
}

# fan_out COMMAND ARG...: COMMAND ARG for each ARG, side by side, hello_jobs at once, each in this
# shell's strict mode (so COMMAND is a tool, or a function of the script, and a failed command
# in it ends its job). The share is kept: the jobs that run at once share it between them, each
# told its part as HELLO_JOBS (at least one), which what it runs reads in turn. Each job's output
# goes to a log of its own, shown whole, in the order of the ARGs, once all have ended; fails,
# naming them, when any failed. fan_out_jobs, where set, is how many run at once. Call it as a
# command of its own, never in a test (`fan_out ... || x`): bash turns errexit off in all a
# tested call runs.
fan_out() {
    local command=$1 logs arg i=0 failed=() share max at_once part
    shift
    share=$(hello_jobs)
    max=${fan_out_jobs:-$share}
    at_once=$(($# < max ? $# : max))
    logs=$(mktemp -d)
    on_exit rm -rf "$logs"
    for arg in "$@"; do
        while (($(jobs -rp | wc -l) >= max)); do wait -n || true; done
        part=$((share / at_once + (i % at_once < share % at_once)))
        # Not `cmd && touch`: errexit is off inside a command whose status is tested. A job
        # stopped by TERM exits, so that its own EXIT trap runs.
        (trap 'exit 143' TERM
            HELLO_JOBS=$((part > 0 ? part : 1)) "$command" "$arg" >"$logs/$i" 2>&1; touch "$logs/$i.ok") &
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
