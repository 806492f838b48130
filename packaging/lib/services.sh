# shellcheck shell=bash disable=SC2154  # hello_root, me and scratch: set by lib.sh and scratch_new
# Images and where they are served: the version an OCI archive holds, servers of a tool's own
# on a free loopback port (serve_loopback), and a registry there.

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
listens() { ss -ltnpH "sport = :$1" | grep -q "pid=$2,"; }  # PORT PID: that process listens on PORT
loopback_up() { ip -o link show lo 2>/dev/null | grep -Eq '<([^>]*,)?UP[,>]'; }
