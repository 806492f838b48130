# shellcheck shell=bash disable=SC2154  # hello_root, me and scratch: set by lib.sh and scratch_new
# Images and where they are served: the version an OCI archive holds, servers of a tool's own
# on a free loopback port (serve_loopback), a registry (there, or at an address of a network
# namespace's), and how a dockerd of a tool's own is started.

# oci_version ARCHIVE: the version of hello in an OCI archive that packaging/image wrote, as its
# index says it of every platform (org.opencontainers.image.version), whatever the file's name.
oci_version() {
    local index version
    index=$(tar -xOf "$1" ./index.json 2>/dev/null | jq -r '.manifests[0].digest') || index=''
    [[ $index == sha256:* ]] || die "$1 is no OCI archive"
    version=$(tar -xOf "$1" "./blobs/${index/://}" | jq -r '[.manifests[].annotations["org.opencontainers.image.version"]]
        | unique | if length == 1 and .[0] != null then .[0] else empty end') || die "$1: its index cannot be read"
    [[ -n $version ]] || die "$1: its index names no one version (org.opencontainers.image.version) of every platform"
    echo "$version"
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
        # One that ended, or never listened, is no failure yet: another port is tried.
        if wait_for --while "$pid" 10 "$1 to listen on port $port" listens "$port" "$pid" 2>/dev/null; then
            # shellcheck disable=SC2034  # read by the caller
            served_port=$port served_pid=$pid
            on_exit stop_pid "$pid"
            return 0
        fi
        stop_pid "$pid"
    done
    cat "$log" >&2
    die "could not start a server on a loopback port: $*"
}
# registry_config DIR ADDRESS: DIR.yml, the settings of a docker-registry of a tool's own that
# keeps what it is sent in DIR and listens on ADDRESS (HOST:PORT). registry_loopback DIR: such
# a registry on a free loopback port, stopped when the caller exits; sets registry_host
# (127.0.0.1:PORT).
registry_config() {
    mkdir -p "$1"
    cat >"$1.yml" <<EOF
version: 0.1
log:
  level: error
storage:
  filesystem:
    rootdirectory: $1
http:
  addr: $2
EOF
}
registry_loopback() {
    registry_config "$1" "127.0.0.1:@PORT@"
    mv "$1.yml" "$1.yml.in"
    serve_loopback "$1.log" registry_serve "$1.yml"
    # shellcheck disable=SC2034  # read by the caller
    registry_host=127.0.0.1:$served_port
}
registry_serve() {  # CONFIG PORT
    sed "s/@PORT@/$2/" "$1.in" >"$1"
    exec docker-registry serve "$1"
}

# dockerd_command DIR [OPTION...]: a dockerd of a tool's own, as the command that starts it, a
# word a line: everything it keeps is in DIR, as dockerd sees the path (its settings
# DIR/daemon.json, its data, its exec root, its socket DIR/docker.sock, its pid file); it makes
# no firewall rule and no bridge, forwards nothing, and stores images in plain folders (vfs);
# then OPTION... dockerd_settings FILE [KEY]: writes those settings to FILE, where dockerd is
# to keep its key at KEY (Docker 20.10 writes /etc/docker/key.json unless told; 23 and later
# keep none, and refuse the setting).
dockerd_command() {
    local dir=$1
    shift
    printf '%s\n' dockerd --config-file "$dir/daemon.json" --data-root "$dir/data" --exec-root "$dir/exec" \
        -H "unix://$dir/docker.sock" --pidfile "$dir/docker.pid" --iptables=false --ip6tables=false \
        --ip-forward=false --bridge=none --storage-driver vfs "$@"
}
dockerd_settings() {
    mkdir -p "$(dirname "$1")"
    if [[ -n ${2:-} ]]; then echo "{\"deprecated-key-path\": \"$2\"}"; else echo '{}'; fi >"$1"
}
listens() { ss -ltnpH "sport = :$1" | grep -q "pid=$2,"; }  # PORT PID: that process listens on PORT
loopback_up() { ip -o link show lo 2>/dev/null | grep -Eq '<([^>]*,)?UP[,>]'; }
