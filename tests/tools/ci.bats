#!/usr/bin/env bats
# .ci/run as a newcomer meets it: as a normal user, what needs root and what is missing are
# said before anything starts.
# shellcheck disable=SC2154  # scratch, from helpers.bash
load helpers

# .ci/run as a user who is not root: this one, or nobody when the tests run as root.
as_user() {
    if ((EUID == 0)); then
        setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent PATH="$PATH" "$@"
    else
        "$@"
    fi
}

@test ".ci/run as a normal user: a step that needs root, or a package that is missing, is said in one line each; nothing runs" {
    # A copy that the other user can read, wherever the tree under test is.
    fixture "$scratch/h"
    run as_user "$scratch/h/.ci/run" package static version rpm swarm
    [ "$status" -eq 1 ]
    [ "$output" = "$(printf '%s\n' "run: package: needs root (piuparts); run it with sudo" \
        "run: swarm: needs root (network namespaces, container daemons); run it with sudo")" ]

    # A machine where dpkg knows of no package at all.
    mkdir "$scratch/bin"
    printf '#!/bin/sh\nexit 1\n' >"$scratch/bin/dpkg-query"
    chmod +x "$scratch/bin/dpkg-query"
    PATH=$scratch/bin:$PATH run as_user "$scratch/h/.ci/run" man version
    [ "$status" -eq 1 ]
    [ "$output" = "run: these packages are missing, and installing them needs root: sudo apt-get install --no-install-recommends cmake git groff-base" ]
}

@test ".ci/binfmt on as a normal user: nothing to register passes; a handler to register is refused in one line" {
    [ -f /usr/lib/binfmt.d/qemu-xtensaeb.conf ] || skip "qemu-user-static has no qemu-xtensaeb here"
    [ ! -e /proc/sys/fs/binfmt_misc/qemu-xtensaeb ] || skip "qemu-xtensaeb is registered here"
    fixture "$scratch/h"
    run as_user "$scratch/h/.ci/binfmt" on qemu-xtensaeb
    [ "$status" -eq 1 ]
    [ "$output" = "binfmt: registering qemu-xtensaeb in binfmt_misc needs root, once a machine: sudo .ci/binfmt on qemu-xtensaeb" ]
    # An emulator that the machine's qemu has no handler of: nothing to do.
    run as_user "$scratch/h/.ci/binfmt" on qemu-none
    [ "$status" -eq 0 ]
    [ -z "$output" ]
}

@test ".ci/sbom/check: run by two steps at once, its modules are installed once, and neither sees them half made" {
    fixture "$scratch/h"
    # npm and node of the case's own: npm takes its time and counts its installs.
    mkdir "$scratch/bin"
    cat >"$scratch/bin/npm" <<'EOF2'
#!/bin/sh
# npm ci --prefix DIR ...
echo x >>"$COUNT"
sleep 1
mkdir "$3/node_modules"
EOF2
    # shellcheck disable=SC2016  # expanded by the script
    printf '#!/bin/sh\n[ -d "$NODE_PATH" ] && echo "checked with $NODE_PATH"\n' >"$scratch/bin/node"
    chmod +x "$scratch/bin/npm" "$scratch/bin/node"
    export COUNT=$scratch/count PATH=$scratch/bin:$PATH
    "$scratch/h/.ci/sbom/check" spdx MIT >"$scratch/one" 2>&1 &
    "$scratch/h/.ci/sbom/check" spdx MIT >"$scratch/two" 2>&1 &
    wait -n && wait -n
    [ "$(wc -l <"$COUNT")" -eq 1 ]
    grep -q "^checked with $scratch/h/.ci/sbom/../../build/sbom-check/[0-9a-f]*/node_modules$" "$scratch/one"
    [ "$(cat "$scratch/one")" = "$(cat "$scratch/two")" ]
}

@test "the README's test command, without a package the tools' tests need: configure names it, and how to install it" {
    fixture "$scratch/h"
    # This machine's commands but jq and python3.
    mkdir "$scratch/bin"
    for dir in /usr/local/bin /usr/bin /bin; do
        for tool in "$dir"/*; do
            name=${tool##*/}
            [[ $name == jq || $name == python3 || -e $scratch/bin/$name ]] || ln -s "$tool" "$scratch/bin/$name"
        done
    done
    PATH=$scratch/bin run cmake -S "$scratch/h" -B "$scratch/build" -DBUILD_TESTING=ON
    [ "$status" -ne 0 ]
    # CMake folds the message's lines.
    flat=$(tr -s ' \n' '  ' <<<"$output")
    [[ $flat == *"The tools' tests run commands that are not here: jq (package jq), python3 (package python3). Install them (sudo apt install --no-install-recommends jq python3), or leave those tests out (-DHELLO_TEST_TOOLS=OFF)."* ]]
    PATH=$scratch/bin run cmake -S "$scratch/h" -B "$scratch/build" -DBUILD_TESTING=ON -DHELLO_TEST_TOOLS=OFF
    [ "$status" -eq 0 ]
}

@test ".ci/run: a step that outlives its timeout is stopped by TERM in time for its tools to clean up" {
    fixture "$scratch/h"
    # A step of the case's own, whose tool makes a scratch folder and then waits for ever.
    cat >"$scratch/h/stuck" <<'EOF2'
#!/usr/bin/env bash
set -euo pipefail
. "$(dirname "$0")/packaging/lib.sh"
scratch_new
touch "$scratch/made"
sleep 1000
EOF2
    chmod +x "$scratch/h/stuck"
    # shellcheck disable=SC2016  # the step's code, as .ci/run holds it
    sed -i -e '/^bench|/a stuck|1|1||||||bash|a step that outlives its timeout|10' \
        -e 's/^step_bench() {/step_stuck() { "$root\/stuck"; }\n&/' "$scratch/h/.ci/run"
    git -C "$scratch/h" add -A
    git -C "$scratch/h" commit -qm "A step that outlives its timeout"
    mkdir "$scratch/tmp"
    TMPDIR=$scratch/tmp run "$scratch/h/.ci/run" stuck
    [ "$status" -ne 0 ]
    [[ $output == *"run: stuck: still running after 6 s, so stopped (TERM, and KILL 2 s later)"* ]]
    # Said again at the end, where a long run's reader looks first.
    said=$(sed -n '/^==> failed: stuck; what build\/ci\/stuck.log says of failures, then its last lines:$/,$p' <<<"$output")
    # Once among what says what failed, once among the log's last lines.
    [ "$(grep -c '^run: stuck: still running after 6 s' <<<"$said")" -eq 2 ] || { echo "$output"; false; }
    [ -z "$(ls -A "$scratch/tmp")" ]
    [ -z "$(pgrep -f "$scratch/h/stuck" || true)" ]
}

@test ".ci/source: in each tree the first command that fails stops that tree's run, and is named" {
    fixture "$scratch/h"
    # A cmake that always fails, and counts its calls.
    mkdir "$scratch/bin"
    # shellcheck disable=SC2016  # expanded by the fake
    printf '#!/bin/sh\necho "$*" >>"$COUNT"\nexit 1\n' >"$scratch/bin/cmake"
    chmod +x "$scratch/bin/cmake"
    COUNT=$scratch/count PATH=$scratch/bin:$(user_path) run "$scratch/h/.ci/source"
    [ "$status" -eq 1 ]
    # Once in the clone, once in the unpacked tarball.
    [ "$(cat "$scratch/count")" = "$(printf '%s\n' '-B build' '-B build')" ] || { cat "$scratch/count"; false; }
    [ "$(grep -c '^source: cmake -B build failed (status 1)$' <<<"$output")" -eq 2 ] || { echo "$output"; false; }
}

@test ".ci/run as root, where root has no subordinate ids: given them for the run alone, however it ends; no other line taken" {
    ((EUID == 0)) || skip "needs root: root's subordinate ids, in an /etc of a mount namespace of its own"
    unshare --mount true 2>/dev/null || skip "needs a mount namespace of its own"
    fixture "$scratch/h"
    # A step that shows root's ranges as it sees them; then fails, or waits to be stopped, where
    # the case says.
    cat >"$scratch/h/ids" <<'EOF2'
#!/bin/sh
grep -H '^root:' /etc/subuid /etc/subgid
case $IDS_ENDS in
fails) exit 1 ;;
stopped) touch "$IDS_STARTED" && sleep 30 ;;
esac
EOF2
    chmod +x "$scratch/h/ids"
    # shellcheck disable=SC2016  # the step's code, as .ci/run holds it
    sed -i -e '/^bench|/a ids|1|1||||||bash|root'"'"'s subordinate ids, as a step sees them|60' \
        -e 's/^step_bench() {/step_ids() { "$root\/ids"; }\n&/' "$scratch/h/.ci/run"
    git -C "$scratch/h" commit -qam "A step that shows root's subordinate ids"
    # The machine's /etc under an overlay of the case's own, in a mount namespace of its own:
    # what .ci/run changes there goes with it. Another user has a range there, and root the
    # case's in /etc/subuid alone, if any.
    cat >"$scratch/case" <<'EOF2'
set -eu
dir=$1 run=$2
mount -t tmpfs etc "$dir"
mkdir "$dir/upper" "$dir/work"
mount -t overlay etc -o "lowerdir=/etc,upperdir=$dir/upper,workdir=$dir/work" /etc
echo someone:100000:65536 >/etc/subgid
{ echo someone:100000:65536; [ -z "$IDS_ROOT" ] || echo "$IDS_ROOT"; } >/etc/subuid
status=0
if [ "$IDS_ENDS" = stopped ]; then
    "$run" ids >"$dir.out" 2>&1 &
    for _ in $(seq 300); do [ ! -e "$IDS_STARTED" ] || break; sleep 0.1; done
    kill -TERM $!
    wait $! || status=$?
else
    "$run" ids >"$dir.out" 2>&1 || status=$?
fi
echo "status $status"
grep -H '' /etc/subuid /etc/subgid
EOF2
    ours=root:1000000000:65536
    # case|how the step ends|root's line in /etc/subuid before the run|.ci/run's status
    while IFS='|' read -r case ends before want; do
        dir=$scratch/etc-${case// /-}
        mkdir "$dir"
        IDS_ENDS=$ends IDS_ROOT=$before IDS_STARTED=$dir.started run unshare --mount --propagation private \
            bash "$scratch/case" "$dir" "$scratch/h/.ci/run"
        [ "$output" = "$(printf '%s\n' "status $want" /etc/subuid:someone:100000:65536 ${before:+"/etc/subuid:$before"} \
            /etc/subgid:someone:100000:65536)" ] || { echo "$case: $output"; cat "$dir.out"; false; }
        # As the step saw them: a range of root's in both.
        [ "$(grep '^/etc/sub' "$scratch/h/build/ci/ids.log")" = "$(printf '%s\n' "/etc/subuid:${before:-$ours}" "/etc/subgid:$ours")" ] ||
            { echo "$case:"; cat "$scratch/h/build/ci/ids.log"; false; }
        rm "$scratch/h/build/ci/ids.log"
    done <<'EOF2'
the step passes|passes||0
the step fails|fails||8
the run is stopped|stopped||143
root has a range in one file|passes|root:200000:65536|0
root has the very range in one file (as a run once left it)|passes|root:1000000000:65536|0
EOF2
}

@test ".ci/run: a step whose processes ignore TERM is KILLed a grace later, and its tools, told a shorter grace, clean up first" {
    fixture "$scratch/h"
    # deaf ignores TERM itself; careful makes a scratch folder and waits on a child that ignores
    # TERM, which it KILLs in its own grace and then cleans up.
    cat >"$scratch/h/deaf" <<'EOF2'
#!/usr/bin/env bash
trap '' TERM
exec -a "$0-sleep" sleep 30
EOF2
    cat >"$scratch/h/careful" <<'EOF2'
#!/usr/bin/env bash
set -euo pipefail
. "$(dirname "$0")/packaging/lib.sh"
scratch_new
touch "$scratch/made"
(trap '' TERM; exec -a "$0-sleep" sleep 30) &
wait
EOF2
    chmod +x "$scratch/h/deaf" "$scratch/h/careful"
    for step in deaf careful; do
        # shellcheck disable=SC2016  # the step's code, as .ci/run holds it
        # A timeout of 25 s: a grace of 5 s for the step, 2 s for its tools, whose own KILL and
        # cleanup must fit between the two even on a loaded machine.
        sed -i -e "/^bench|/a $step|1|1||||||bash|a step that outlives its timeout|25" \
            -e "s/^step_bench() {/step_$step() { \"\$root\/$step\"; }\n&/" "$scratch/h/.ci/run"
    done
    git -C "$scratch/h" commit -qam "Steps that outlive their timeout"
    mkdir "$scratch/tmp"
    TMPDIR=$scratch/tmp run "$scratch/h/.ci/run" deaf careful
    [ "$status" -ne 0 ]
    # Ended by .ci/run's own KILL, before CTest's timeout.
    [[ $output != *Timeout* ]] || { echo "$output"; false; }
    # step|the grace after which what ignored TERM was KILLed: the step's, or the tool's
    while IFS='|' read -r step grace; do
        log=$scratch/h/build/ci/$step.log
        grep -qx "run: $step: still running after 15 s, so stopped (TERM, and KILL 5 s later)" "$log" ||
            { cat "$log"; false; }
        grep -q ": still running $grace s after TERM, so killed: .*$scratch/h/$step-sleep 30$" "$log" ||
            { cat "$log"; false; }
    done <<'EOF2'
deaf|5
careful|2
EOF2
    [ -z "$(ls -A "$scratch/tmp")" ]
    [ -z "$(pgrep -f "$scratch/h/(deaf|careful)" || true)" ]
}
