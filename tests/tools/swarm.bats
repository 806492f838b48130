#!/usr/bin/env bats
# smoke/swarm against a swarm that a fake docker CLI describes: each node judged by its own
# tasks and by what its container printed, and the job removed however the tool ends.
# shellcheck disable=SC2154  # scratch, from helpers.bash
load helpers

# The fake CLI answers the calls smoke/swarm makes from files in $FAKE: nodes (ID HOSTNAME OS
# MACHINE STATE AVAILABILITY), probe (the image as the manager pinned it, then its platforms),
# tasks (ID NODE STATE EXITCODE ERR), logs/TASK (what it printed; none: the read fails, as of a
# node gone); every call goes to calls. Where then/ holds nodes or tasks, they are what the
# manager says from its third look at the tasks on: the swarm changing while the job runs (and
# then/hang: from then on, the manager answers no look; then/slow: no read of task t3's output
# ends). The jobs made are in services; a removal takes FAKE_RM_SECONDS. A call that the regex
# FAKE_HANG matches is never answered, one that FAKE_FAIL matches is refused (a removal's, as
# "service rm NAME", a job at a time).
fake_swarm() {
    export FAKE=$scratch/fake
    mkdir -p "$FAKE/bin" "$FAKE/logs" "$FAKE/then"
    cat >"$FAKE/bin/docker" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$FAKE/calls"
matches() { [[ -n ${!1:-} && $2 =~ ${!1} ]]; }
refuse() { echo "Error response from daemon: rpc error: code = Unknown desc = refused by the fake" >&2; }
if [[ "$1 $2" != "service rm" ]]; then
    ! matches FAKE_HANG "$*" || sleep 30
    ! matches FAKE_FAIL "$*" || { refuse; exit 1; }
fi
state() {  # FILE: as the manager says it now
    if [[ -e $FAKE/then/$1 && $(grep -c '^service ps' "$FAKE/calls") -ge 3 ]]; then
        cat "$FAKE/then/$1"
    else
        cat "$FAKE/$1"
    fi
}
case "$1 $2" in
"node ls")
    if [[ $* == *Status* ]]; then
        state nodes | awk '{ print $1, toupper(substr($5, 1, 1)) substr($5, 2) }'
    else
        cut -d' ' -f1 "$FAKE/nodes"
    fi ;;
"node inspect") cat "$FAKE/nodes" ;;
"service create")
    [[ $* =~ --name\ ([^ ]*) ]] && echo "${BASH_REMATCH[1]}" >>"$FAKE/services"
    echo id ;;
"service inspect") cat "$FAKE/probe" ;;
"service rm")
    sleep "${FAKE_RM_SECONDS:-0}"
    status=0
    for name in "${@:3}"; do
        ! matches FAKE_HANG "service rm $name" || sleep 30
        if matches FAKE_FAIL "service rm $name"; then
            refuse
            status=1
        elif grep -qxF "$name" "$FAKE/services"; then
            grep -vxF "$name" "$FAKE/services" >"$FAKE/services.new" || true
            mv "$FAKE/services.new" "$FAKE/services"
            echo "$name"
        else
            echo "Error response from daemon: service $name not found" >&2
            status=1
        fi
    done
    exit "$status" ;;
"service ps")
    [[ ! -e $FAKE/then/hang || $(grep -c '^service ps' "$FAKE/calls") -lt 3 ]] || sleep 30
    state tasks | while read -r id node state code err; do
        echo "$id $node ${state^} 1 second ago|${err#-}"
    done ;;
"inspect --type") state tasks | awk -v id="${*: -1}" '$1 == id { print $4 }' ;;
"service logs")
    [[ ! -e $FAKE/then/slow || ${*: -1} != t3 ]] || sleep 30
    [[ -e $FAKE/logs/${*: -1} ]] || { echo "Error response from daemon: node is not available" >&2; exit 1; }
    cat "$FAKE/logs/${*: -1}" ;;
*) echo "fake docker: $*" >&2; exit 1 ;;
esac
EOF
    chmod +x "$FAKE/bin/docker"
    export PATH=$FAKE/bin:$PATH
    printf '%s\n' 'n1 alpha linux x86_64 ready active' 'n2 beta linux aarch64 ready active' \
        'n3 gamma linux armv7l ready active' >"$FAKE/nodes"
    echo 'reg/hello:1@sha256:abc linux/amd64 linux/arm64 linux/' >"$FAKE/probe"
    : >"$FAKE/tasks"
    : >"$FAKE/services"
    for task in t1 t2 t3; do echo 'hello world' >"$FAKE/logs/$task"; done
}
swarm() { "$HELLO_SOURCE/smoke/swarm" "$@"; }
# Every job the tool made (the probe, and the one that ran IMAGE) was removed.
removed() {
    grep -q '^service create' "$FAKE/calls" && [ ! -s "$FAKE/services" ]
}

@test "every node that printed hello's twelve bytes says hello world; the job is removed" {
    fake_swarm
    printf '%s\n' 't1 n1 complete 0' 't2 n2 complete 0' 't3 n3 complete 0' >"$FAKE/tasks"
    run swarm --timeout 5 reg/hello:1
    [ "$status" -eq 0 ]
    [ "$output" = "$(printf '%s\n' 'alpha  linux/amd64   hello world' \
        'beta   linux/arm64   hello world' 'gamma  linux/arm/v7  hello world')" ]
    # The probe may run on no node; the job runs the pinned digest.
    grep -q -- '--constraint node.labels.hello-smoke==never reg/hello:1$' "$FAKE/calls"
    grep -q -- '--restart-condition none reg/hello:1@sha256:abc$' "$FAKE/calls"
    removed
}

@test "a node is named FAILED, with the reason its tasks give, and the run fails" {
    fake_swarm
    # case|node 3's tasks (the other two complete)|its log|what its line must say
    while IFS='|' read -r case tasks log want; do
        printf '%s\n' 't1 n1 complete 0' 't2 n2 complete 0' >"$FAKE/tasks"
        [[ -z $tasks ]] || echo "$tasks" >>"$FAKE/tasks"
        printf '%b' "$log" >"$FAKE/logs/t3"
        : >"$FAKE/calls"
        run swarm --timeout 2 reg/hello:1
        echo "$case: $output"
        [ "$status" -eq 1 ]
        [ "$(grep -c ' hello world$' <<<"$output")" -eq 2 ]
        grep -qx "gamma  linux/arm/v7  FAILED: $want" <<<"$output"
        removed
    done <<'EOF'
could not pull|t3 n3 rejected - No such image: reg/hello:1@sha256:abc|hello world\n|rejected: No such image: reg/hello:1@sha256:abc
exit code|t3 n3 failed 3 task: non-zero exit (3)|hello world\n|did not run to the end (exit code 3): task: non-zero exit (3)
no newline|t3 n3 complete 0|hello world|wrong output: 68 65 6c 6c 6f 20 77 6f 72 6c 64
another line|t3 n3 complete 0|hello world\nhello world\n|wrong output: 68 65 6c 6c 6f 20 77 6f 72 6c 64 0a 68 65 6c 6c 6f 20 77 6f 72 6c 64 0a
a NUL after it|t3 n3 complete 0|hello world\n\0|wrong output: 68 65 6c 6c 6f 20 77 6f 72 6c 64 0a 00
printed nothing|t3 n3 complete 0||wrong output: nothing
never placed|t3 n3 pending - no suitable node (insufficient resources on 1 node)||did not start in 2 s (pending: no suitable node (insufficient resources on 1 node))
no task||hello world\n|did not start in 2 s (no task)
EOF
}

@test "what becomes of a node while the job runs is its own line, in time, and ends no other's" {
    fake_swarm
    # case|node 3's task at first|from the third look on|node 3 then|its log|--timeout|what its
    # line must say. The others complete and print hello world from the start.
    while IFS='|' read -r case first later state log limit want; do
        printf '%s\n' 't1 n1 complete 0' 't2 n2 complete 0' "t3 n3 $first" >"$FAKE/tasks"
        rm -f "$FAKE/then/"* "$FAKE/logs/t3"
        if [[ $later == hang || $later == slow ]]; then
            touch "$FAKE/then/$later"
        elif [[ -n $later ]]; then
            cp "$FAKE/tasks" "$FAKE/then/tasks"
            echo "t3 n3 $later" >>"$FAKE/then/tasks"
            sed "/^n3 /s/ ready / $state /" "$FAKE/nodes" >"$FAKE/then/nodes"
        fi
        [[ $log == - ]] || printf '%b' "$log" >"$FAKE/logs/t3"
        : >"$FAKE/calls"
        start=$SECONDS
        run swarm --timeout "$limit" reg/hello:1
        echo "$case: $output"
        [ "$status" -eq 1 ]
        [ "$(grep -c ' hello world$' <<<"$output")" -eq 2 ]
        grep -qx "gamma  linux/arm/v7  FAILED: $want" <<<"$output"
        # Named at once, or within a second of the timeout, however long a look takes.
        ((SECONDS - start <= (limit > 10 ? 5 : limit + 1)))
        removed
        [ -z "$(pgrep -f "$FAKE/bin/docker")" ]
    done <<'EOF'
its log cannot be read|complete 0|||-|30|its output cannot be read: node is not available
goes down while assigned|assigned -|assigned -|down|-|60|the node went down
goes down while it starts|starting -|starting -|disconnected|-|60|the node went down
goes down once complete|assigned -|complete 0|down|-|60|its output cannot be read: node is not available
still running at the end|running -|||-|2|did not end in 2 s (running)
still preparing at the end|assigned -|preparing -|ready|-|2|did not start in 2 s (preparing)
the manager stops answering|running -|hang||-|2|did not end in 2 s (running)
its output never comes|complete 0|slow||hello world\n|2|it completed, but its output could not be read in 2 s
EOF
}

@test "a manager slow to remove a job: the tool keeps the time that took, and still ends in its timeout" {
    fake_swarm
    printf '%s\n' 't1 n1 complete 0' 't2 n2 complete 0' 't3 n3 running -' >"$FAKE/tasks"
    started=${EPOCHREALTIME//[!0-9]/}
    FAKE_RM_SECONDS=1.5 run swarm --timeout 4 reg/hello:1
    took=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000))
    [ "$status" -eq 1 ]
    [ "$(grep -c ' hello world$' <<<"$output")" -eq 2 ]
    grep -qx "gamma  linux/arm/v7  FAILED: did not end in 4 s (running)" <<<"$output"
    removed
    # Half a second kept, as for a quick manager, would end it after 5 s.
    ((took <= 4500)) || { echo "took $took ms"; false; }
}

@test "a job that the manager does not remove is named, with how to remove it; the run fails in its timeout" {
    fake_swarm
    printf '%s\n' 't1 n1 complete 0' 't2 n2 complete 0' 't3 n3 complete 0' >"$FAKE/tasks"
    # case|the calls the manager never answers|those it refuses|the job left|why
    while IFS='|' read -r case hang fail left why; do
        : >"$FAKE/calls"
        : >"$FAKE/services"
        started=${EPOCHREALTIME//[!0-9]/}
        FAKE_HANG=$hang FAKE_FAIL=$fail run swarm --timeout 2 reg/hello:1
        took=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000))
        echo "$case: $status, $took ms: $output"
        [ "$status" -eq 1 ]
        # Every node's line, then the one job left, as the fake holds it.
        [ "$(grep -c ' hello world$' <<<"$output")" -eq 3 ]
        [ "$(wc -l <<<"$output")" -eq 4 ]
        name=$(cat "$FAKE/services")
        [[ $name == hello-smoke-[0-9]*-[0-9]*$left ]]
        [ "$(tail -n1 <<<"$output")" = "swarm: the job $name is left on the swarm: the manager did not remove it ($why); remove it by hand: docker service rm $name" ]
        ((took <= 3000))
    done <<'EOF'
the job's removal is not answered|^service rm .*[0-9]$|||it did not answer in 2 s
the job's removal is refused||^service rm .*[0-9]$||rpc error: code = Unknown desc = refused by the fake
the probe's removal is refused, at first and at the end||^service rm .*-probe$|-probe|rpc error: code = Unknown desc = refused by the fake
EOF
}

@test "a manager that does not make or describe a job says so in one line, and the run fails in its timeout" {
    fake_swarm
    printf '%s\n' 't1 n1 complete 0' 't2 n2 complete 0' 't3 n3 complete 0' >"$FAKE/tasks"
    # case|the calls the manager never answers|those it refuses|what the tool says
    while IFS='|' read -r case hang fail want; do
        : >"$FAKE/calls"
        started=${EPOCHREALTIME//[!0-9]/}
        FAKE_HANG=$hang FAKE_FAIL=$fail run swarm --timeout 2 reg/hello:1
        took=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000))
        echo "$case: $status, $took ms: $output"
        [ "$status" -eq 1 ]
        [ "$output" = "swarm: $want" ]
        ((took <= 3000))
        # What it made is removed; what it was refused was not made, and is not named.
        [ ! -s "$FAKE/services" ]
    done <<'EOF'
the probe is not made in time|^service create .*-probe ||the manager did not create the probe job: it did not answer in 2 s
the probe is refused||^service create .*-probe |the manager did not create the probe job: rpc error: code = Unknown desc = refused by the fake
the probe is not described||^service inspect|the manager did not describe the probe job: rpc error: code = Unknown desc = refused by the fake
the job is not made in time|^service create .*@sha256||the manager did not create the job: it did not answer in 2 s
the job is refused||^service create .*@sha256|the manager did not create the job: rpc error: code = Unknown desc = refused by the fake
EOF
}

@test "a node that is down, drained, or of a platform the image lacks is named without waiting" {
    fake_swarm
    printf '%s\n' 'n1 alpha linux x86_64 ready active' 'n2 beta linux aarch64 down active' \
        'n3 gamma linux s390x ready active' 'n4 delta linux x86_64 ready drain' >"$FAKE/nodes"
    echo 'reg/hello:1@sha256:abc linux/amd64 linux/arm64' >"$FAKE/probe"
    echo 't1 n1 complete 0' >"$FAKE/tasks"
    start=$SECONDS
    run swarm --timeout 60 reg/hello:1
    [ "$status" -eq 1 ]
    ((SECONDS - start < 30))
    [ "$output" = "$(printf '%s\n' 'alpha  linux/amd64  hello world' \
        'beta   linux/arm64  FAILED: the node is down' \
        'delta  linux/amd64  FAILED: the node is set to drain, so it runs no task' \
        'gamma  linux/s390x  FAILED: the image is not for this platform (it is for linux/amd64, linux/arm64)')" ]
    removed
}

@test "an image that cannot be pinned to a digest and a platform is not run at all" {
    fake_swarm
    # what the manager made of the image|what the tool says
    while IFS='|' read -r probe want; do
        echo "$probe" >"$FAKE/probe"
        : >"$FAKE/calls"
        run swarm reg/hello:1
        [ "$status" -eq 1 ]
        [[ $output == "swarm: reg/hello:1: $want"* ]]
        [ "$(grep -c '^service create' "$FAKE/calls")" -eq 1 ]
        removed
    done <<'EOF'
reg/hello:1 linux/amd64|no registry gave its digest
reg/hello@sha256:abc|Docker cannot tell which platform it is for
EOF
}

@test "stopped while it waits or reads, it still removes the job, and leaves nothing" {
    fake_swarm
    export TMPDIR=$scratch/tmp
    mkdir "$TMPDIR"
    # what the tasks are|what it is doing when stopped
    while IFS='|' read -r tasks doing; do
        printf '%s\n' "$tasks" >"$FAKE/tasks"
        rm -f "$FAKE/then/slow"
        echo 'hello world' >"$FAKE/logs/t3"
        [[ $doing != reading ]] || touch "$FAKE/then/slow"
        : >"$FAKE/calls"
        "$HELLO_SOURCE/smoke/swarm" --timeout 60 reg/hello:1 >/dev/null &
        pid=$!
        for _ in $(seq 50); do grep -q "^service ${doing/reading/logs}" "$FAKE/calls" && break; sleep 0.1; done
        kill -TERM "$pid"
        status=0
        wait "$pid" || status=$?
        echo "$doing: $status"
        [ "$status" -eq 143 ]
        removed
        [ -z "$(pgrep -f "$FAKE/bin/docker")" ]
        [ -z "$(ls -A "$TMPDIR")" ]
    done <<'EOF'
t1 n1 pending -|ps
t3 n3 complete 0|reading
EOF
}

@test "a wrong call is refused with the usage" {
    fake_swarm
    for args in "" "--timeout 0 reg/hello:1" "--timeout x reg/hello:1" "--bogus reg/hello:1" \
        "reg/hello:1 reg/hello:2"; do
        # shellcheck disable=SC2086  # the words of the case
        run swarm $args
        [ "$status" -eq 2 ]
        [[ $output == "usage: smoke/swarm"* ]]
    done
    [ ! -e "$FAKE/calls" ]
}

@test "the swarms' check and benchmark refuse a wrong call, before anything is made" {
    # tool and its words|what it must say
    while IFS='|' read -r words want; do
        # shellcheck disable=SC2086  # the words of the case
        run "$HELLO_SOURCE"/$words
        echo "$words: $output"
        [ "$status" -eq 2 ]
        [[ $output == "usage: $want"* ]]
    done <<'EOF'
.ci/swarm --nodes 9|.ci/swarm [--nodes N]
.ci/swarm --nodes 251|.ci/swarm [--nodes N]
.ci/swarm --nodes x|.ci/swarm [--nodes N]
.ci/swarm --image|.ci/swarm [--nodes N]
.ci/swarm --bogus|.ci/swarm [--nodes N]
bench/swarm --bogus|bench/swarm [--quick]
bench/swarm --image|bench/swarm [--quick]
EOF
}

@test "without a manager to ask, it says so" {
    fake_swarm
    printf '#!/bin/sh\necho "Error: This node is not a swarm manager." >&2\nexit 1\n' >"$FAKE/bin/docker"
    run swarm reg/hello:1
    [ "$status" -eq 1 ]
    [[ $output == *"no swarm to ask: the docker CLI must point at a manager"* ]]
}
