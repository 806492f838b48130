# shellcheck shell=bash disable=SC2154,SC2034,SC2317  # scratch: scratch_new's; what it sets, the callers'; the waits' functions, wait_for's
# Docker Swarms of a tool's own on this machine, as root (.ci/swarm, bench/swarm): each node a
# dockerd with its own containerd, in network, mount and UTS namespaces of its own, all on one
# bridge in a namespace of its own, where a registry serves the image. The addresses are the
# benchmarking range's (198.18.0.0/15), seen only inside the namespaces: the bridge and its
# registry 198.18.0.1, node I 198.18.1.I (so at most 250 nodes, as the kernel here allows).
# Nothing is made in the machine's own namespaces; swarm_stop takes all of it away.
#   swarm_private TOOL ARG...  TOOL ARG... run again, with what it could change on the machine
#                              kept private to it, and compared before and after; returns
#                              at once where it already runs so (then: swarm_lan first)
#   swarm_image [FILE | --from DIR]
#                              sets swarm_image: FILE, or the image that packaging/image makes
#                              of a clone of the last commit (of the release in DIR)
#   swarm_lan NAME             the bridge's namespace, NAME-lan; the nodes' are NAME-I
#   swarm_registry DIR IMAGE   a registry there, in DIR, holding the OCI archive IMAGE;
#                              sets swarm_ref (REGISTRY/hello:TAG)
#   swarm_up --nodes N [--debian D]
#                              N nodes of Debian D's Docker (default 12, the machine's; another
#                              runs from a root of that release), node 1 the manager; returns
#                              once all are Ready, and sets swarm_ready_ms, swarm_host (the
#                              manager's socket, for DOCKER_HOST) and swarm_bin (a folder whose
#                              docker is the CLI of the daemons' own release)
#   dk I ARG...                the docker CLI, to node I's daemon
#   swarm_kill I               node I dies: its daemons and containers killed at once
#   swarm_delay I MS           node I's link delayed by MS each way (vde_switch, wirefilter)
#   swarm_small_disk I [on|off] node I's image store on a tmpfs too small for any image
#   swarm_pss                  the memory of a node's daemons (PSS), averaged, in MiB
#   swarm_stop                 every node stopped, its namespace, link and folder gone
#   swarm_stop_all [--no-sweep]
#                              that, and the registry and the bridge; and whatever still
#                              names the tool's scratch folder stopped (not with --no-sweep:
#                              then it is there to be seen, as what the rest left)

swarm_registry_addr=198.18.0.1:5000
swarm_nodes=() swarm_netns=() swarm_delayed=() swarm_registry_pid='' swarm_dir='' swarm_root=/
declare -A swarm_pid=()

# skopeo, as root, writes its blob cache to /var/lib/containers whatever it is told, dockerd
# 20.10 its key to /etc/docker, and the containerd it starts makes /opt/containerd: private to
# the tool. So is /run/netns, where the network namespaces are named: no other tool sees them,
# and they go with the tool however it ends. What it could leave on the machine is compared
# before and after. /run/netns itself is left out: a namespace that another tool names and
# removes meanwhile (podman does, for each container) changes its time, not what is in it.
swarm_private() {
    [[ -z ${HELLO_PRIVATE_STATE:-} ]] || return 0
    local private=(/var/lib/containers /etc/docker /opt/containerd /run/netns) status=0
    ((EUID == 0)) || die "needs root: network namespaces and Docker daemons"
    # Every name of the tool's (namespaces, links) holds this one.
    export HELLO_CHECK_NAME=hello-swarm$$
    HELLO_PRIVATE_STATE="${private[*]}" machine_unchanged "$HELLO_CHECK_NAME" "${private[@]}" \
        /var/lib/docker /var/lib/containerd /run/docker /run/docker.sock /run/containerd -- \
        "$hello_root/packaging/private-state" "${private[@]}" -- "$@" || status=$?
    exit "$status"
}

swarm_image() {
    if [[ -n ${1:-} && $1 != --from ]]; then
        swarm_image=$1
        return
    fi
    git clone -q "$hello_root" "$scratch/src"
    "$scratch/src/packaging/image" "$@" >/dev/null
    swarm_image=$(echo "$scratch"/src/build/image/hello-*.oci.tar)
}

swarm_lan() {  # NAME
    swarm_ns=$1 swarm_lan=$1-lan
    # The bridge, in a namespace of its own; each node's veth is made with its peer already in
    # the node's namespace, so that no link is ever made in the machine's. No namespace forwards.
    ip netns add "$swarm_lan" && swarm_netns+=("$swarm_lan")
    ip -n "$swarm_lan" link add hello0 type bridge
    ip -n "$swarm_lan" addr add 198.18.0.1/15 dev hello0
    ip -n "$swarm_lan" link set hello0 up
    ip -n "$swarm_lan" link set lo up
    ip netns exec "$swarm_lan" sysctl -qw net.ipv4.ip_forward=0
}

swarm_registry() {  # DIR IMAGE
    local dir=$1 image=$2 version
    registry_config "$dir" "$swarm_registry_addr"
    ip netns exec "$swarm_lan" docker-registry serve "$dir.yml" >"$dir.log" 2>&1 &
    swarm_registry_pid=$!
    registry_listens() { ip netns exec "$swarm_lan" bash -c "exec 3<>/dev/tcp/${swarm_registry_addr/://}" 2>/dev/null; }
    wait_for --while "$swarm_registry_pid" 10 "the registry to listen on $swarm_registry_addr" registry_listens ||
        { cat "$dir.log"; die "the registry did not start"; }
    version=$(oci_version "$image")
    swarm_ref=$swarm_registry_addr/hello:${version//+/_}
    ip netns exec "$swarm_lan" skopeo copy -q --all --dest-tls-verify=false "oci-archive:$image" \
        "docker://$swarm_ref"
}

dk() {  # NODE ARG...
    local i=$1
    shift
    /usr/bin/docker -H "unix://$swarm_dir/node$i/docker.sock" "$@"
}

# Node I's network namespace and link, then its daemons. Each node's dockerd keeps everything in
# the node's folder; what it writes to fixed places whatever it is told (/run/docker,
# /run/containerd, /var/lib/docker/network) is on tmpfs in the node's own mount namespace. No
# firewall rule, no forwarding, no bridge of Docker's. The node enters its network namespace
# alone (nsenter, not ip netns exec, which mounts a /sys of its own and so hides the cgroups).
swarm_node_start() {  # I
    local i=$1 dir=$swarm_dir/node$1 inside key=''
    inside=${dir#"${swarm_root%/}"}
    if [[ ! -e /run/netns/$swarm_ns-$i ]]; then
        ip netns add "$swarm_ns-$i" && swarm_netns+=("$swarm_ns-$i")
        ip -n "$swarm_lan" link add "node$i" type veth peer name eth0 netns "$swarm_ns-$i"
        ip -n "$swarm_lan" link set "node$i" master hello0 up
        ip -n "$swarm_ns-$i" addr add "198.18.1.$i/15" dev eth0
        ip -n "$swarm_ns-$i" link set eth0 up
        ip -n "$swarm_ns-$i" link set lo up
        ip netns exec "$swarm_ns-$i" sysctl -qw net.ipv4.ip_forward=0
    fi
    [[ $swarm_debian != 12 ]] || key=$inside/key.json
    dockerd_settings "$dir/daemon.json" "$key"
    lines_of dockerd_command "$inside" --insecure-registry "$swarm_registry_addr"
    # shellcheck disable=SC2016  # expanded by the inner shell
    nsenter --net="/run/netns/$swarm_ns-$i" unshare --mount --uts --propagation private bash -euc '
        root=$1 dir=$2
        hostname "$3"
        # A root of its own is a mount point, where Docker 26 unpacks a layer.
        [[ $root == / ]] || mount --rbind "$root" "$root"
        mount -t tmpfs -o mode=0755 hello-run "$root/run"
        mount -t tmpfs -o mode=0755 hello-var-lib "$root/var/lib"
        chroot=()
        if [[ $root != / ]]; then
            for fs in proc sys dev; do mount --rbind "/$fs" "$root/$fs"; done
            chroot=(chroot "$root")
        fi
        exec "${chroot[@]}" "${@:4}" >"$root/$dir/dockerd.log" 2>&1
    ' _ "$swarm_root" "$inside" "hello-node$i" "${lines[@]}" &
    swarm_pid[$i]=$!
}

swarm_up() {
    local n=3 i started token batch pid
    swarm_debian=12
    while (($#)); do
        case $1 in
        --nodes) n=$2 ;;
        --debian) swarm_debian=$2 ;;
        *) die "swarm_up: no option $1" ;;
        esac
        shift 2
    done
    ((n >= 1 && n <= 250)) || die "swarm_up: from 1 to 250 nodes, not $n"
    swarm_nodes=()
    for ((i = 1; i <= n; i++)); do swarm_nodes+=("$i"); done
    if ((swarm_debian == 12)); then
        swarm_root=/
        swarm_dir=$(mktemp -d "$scratch/swarm.XXXXXX")
    else
        # Its daemons run in a root of that release, and their folders are in it.
        swarm_root=$scratch/docker-$swarm_debian
        root_unpack "$("$hello_root/packaging/debian-root" \
            "$(debian_suite "$swarm_debian" "${HELLO_CI_ROOTS:-$scratch/roots}")" \
            "${HELLO_CI_ROOTS:-$scratch/roots}" docker.io docker-cli)" "$swarm_root"
        swarm_dir=$(mktemp -d "$swarm_root/swarm.XXXXXX")
    fi
    # The nodes keep their state in memory: a manager writes each change of the swarm's to its
    # raft log and syncs it, which on a disk that builds beside it share takes seconds.
    mount -t tmpfs -o mode=0755 hello-swarm "$swarm_dir"
    started=${EPOCHREALTIME//[!0-9]/}
    for i in "${swarm_nodes[@]}"; do swarm_node_start "$i"; done
    answers() { dk "$1" version >/dev/null 2>&1; }
    for i in "${swarm_nodes[@]}"; do
        wait_for --while "${swarm_pid[$i]}" 60 "node $i's dockerd to answer" answers "$i" ||
            { cat "$swarm_dir/node$i/dockerd.log"; die "node $i did not start"; }
    done
    dk 1 swarm init --advertise-addr 198.18.1.1 --listen-addr 198.18.1.1:2377 >/dev/null
    token=$(dk 1 swarm join-token -q worker)
    # The workers join side by side, twenty at a time.
    batch=()
    for i in "${swarm_nodes[@]:1}"; do
        dk "$i" swarm join --token "$token" --advertise-addr "198.18.1.$i" \
            --listen-addr "198.18.1.$i:2377" 198.18.1.1:2377 >/dev/null &
        batch+=($!)
        if ((${#batch[@]} == 20)); then
            for pid in "${batch[@]}"; do wait "$pid" || die "a node did not join the swarm"; done
            batch=()
        fi
    done
    for pid in "${batch[@]}"; do wait "$pid" || die "a node did not join the swarm"; done
    all_ready() { [[ $(dk 1 node ls --format '{{.Status}}' | grep -c '^Ready$') == "$n" ]]; }
    wait_for $((30 + n / 2)) "all $n nodes Ready" all_ready || { dk 1 node ls; die "the swarm did not form"; }
    swarm_ready_ms=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000))
    # smoke/swarm takes the CLI of the daemons' own release, wherever the PATH would find another.
    swarm_bin=$swarm_dir/bin
    mkdir -p "$swarm_bin"
    if ((swarm_debian == 12)); then
        ln -sf /usr/bin/docker "$swarm_bin/docker"
        swarm_host=unix://$swarm_dir/node1/docker.sock
    else
        printf '#!/bin/sh\nHOME=/tmp exec chroot %q /usr/bin/docker "$@"\n' "$swarm_root" >"$swarm_bin/docker"
        chmod +x "$swarm_bin/docker"
        swarm_host=unix://${swarm_dir#"$swarm_root"}/node1/docker.sock
    fi
}

# What a node left to init when its daemons went (containerd's shims; vde's switch and filter)
# is named by a path of its folder: node I's, or every node's.
swarm_strays() {  # [I]
    local inside=${swarm_dir#"${swarm_root%/}"}
    pgrep -f "$inside/${1:+node$1/}" || true
}
swarm_kill() {  # I
    local pid=${swarm_pid[$1]}
    lines_of processes_below "$pid"
    kill -KILL "$pid" "${lines[@]}" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    unset "swarm_pid[$1]"
    # shellcheck disable=SC2046  # a pid a word
    stop_processes --grace 5 $(swarm_strays "$1")
}

# The node's veth leaves the bridge for one of its own, with a tap; another tap is on the
# bridge, and between the two a hub and a wirefilter pass every frame on MS later.
swarm_delay() {  # I MS
    local i=$1 vde=$swarm_dir/node$1/vde
    mkdir -p "$vde"
    ip -n "$swarm_lan" link add "slow$i" type bridge
    ip -n "$swarm_lan" link set "node$i" nomaster
    ip -n "$swarm_lan" link set "node$i" master "slow$i"
    ip -n "$swarm_lan" tuntap add "tapa$i" mode tap
    ip -n "$swarm_lan" tuntap add "tapb$i" mode tap
    ip -n "$swarm_lan" link set "tapa$i" master "slow$i" up
    ip -n "$swarm_lan" link set "tapb$i" master hello0 up
    ip -n "$swarm_lan" link set "slow$i" up
    ip netns exec "$swarm_lan" vde_switch --daemon --hub --tap "tapa$i" --sock "$vde/switch" \
        </dev/null >"$vde/switch.log" 2>&1
    swarm_delayed+=("$i")
    # shellcheck disable=SC2016  # expanded by the inner shell
    ip netns exec "$swarm_lan" setsid -f sh -c 'sleep infinity | wirefilter -v "$1:tap://$2" -d "$3"' \
        _ "$vde/switch" "tapb$i" "$2" </dev/null >"$vde/wirefilter.log" 2>&1
}

# Node I's layer store, as its dockerd sees it, covered by a tmpfs of 64 KiB (on), or bare
# again (off). Only for a node that holds no image, whose store is empty.
swarm_small_disk() {  # I [on|off]
    local store=$swarm_dir/node$1/data/vfs
    mkdir -p "$store"
    if [[ ${2:-on} == on ]]; then
        nsenter -t "${swarm_pid[$1]}" -m mount -t tmpfs -o size=64k hello-small "$store"
    else
        nsenter -t "${swarm_pid[$1]}" -m umount "$store"
    fi
}

swarm_pss() {
    local i pid
    # What ends meanwhile (a daemon's short-lived child) is left out.
    for i in "${!swarm_pid[@]}"; do
        for pid in "${swarm_pid[$i]}" $(processes_below "${swarm_pid[$i]}"); do
            cat "/proc/$pid/smaps_rollup" 2>/dev/null || true
        done
    done | awk '/^Pss:/ { kib += $2 } END { printf "%.0f\n", kib / 1024 / n }' n="${#swarm_pid[@]}"
}

# swarm_stop: the nodes, their links and folders; swarm_stop_all: the registry and the bridge too.
swarm_stop() {
    local i name kept=()
    # shellcheck disable=SC2068  # a pid a word
    stop_children --grace 15 ${swarm_pid[@]}
    swarm_pid=()
    if [[ -n $swarm_dir ]]; then
        # shellcheck disable=SC2046  # a pid a word
        stop_processes --grace 15 $(swarm_strays)
        umount "$swarm_dir" 2>/dev/null || true
        rm -rf --one-file-system "$swarm_dir"
    fi
    swarm_dir=''
    for i in "${swarm_delayed[@]}"; do
        for name in "slow$i" "tapa$i" "tapb$i"; do ip -n "$swarm_lan" link delete "$name" 2>/dev/null || true; done
    done
    swarm_delayed=()
    # The veths first: a namespace deleted takes its own later, not before the next swarm's.
    for name in "${swarm_netns[@]}"; do
        [[ $name == "${swarm_lan:-}" ]] || ip -n "$swarm_lan" link delete "node${name##*-}" 2>/dev/null || true
    done
    for name in "${swarm_netns[@]}"; do
        if [[ $name == "${swarm_lan:-}" ]]; then kept+=("$name"); else ip netns delete "$name" 2>/dev/null || true; fi
    done
    swarm_netns=("${kept[@]}")
}
swarm_stop_all() {
    swarm_stop
    [[ -z $swarm_registry_pid ]] || stop_pid "$swarm_registry_pid"
    swarm_registry_pid=''
    # Whatever still names the tool's scratch folder is the tool's own: nodes that a subshell
    # started, whose pids this shell never knew. Swept once the rest is stopped, so that a check
    # can first see what that left.
    # shellcheck disable=SC2046  # a pid a word
    [[ ${1:-} == --no-sweep || -z ${scratch:-} ]] || stop_processes --grace 15 $(pgrep -f "$scratch/" || true)
    local name
    for name in "${swarm_netns[@]}"; do ip netns delete "$name" 2>/dev/null || true; done
    swarm_netns=()
}
