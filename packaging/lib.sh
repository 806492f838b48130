# shellcheck shell=bash
# The library that the tools around hello source: how they name themselves in a message, and
# the pieces they share, a file each by concern in packaging/lib/ (each says what it holds):
#   processes.sh  cleanups, signals, stopping what a tool started, waiting, fan-out, scratch
#   tree.sh       what this tree is, its files and source tarball, output folders
#   debian.sh     Debian's releases, archives, packages, roots and subordinate ids
#   signing.sh    keyrings and keys
#   services.sh   servers on loopback: a registry; dockerd and containerd of a tool's own
#   checks.sh     what checks compare: hello's bytes, ELF headers, the machine's state
#   swarm.sh      Docker Swarms of a tool's own, node by node, in namespaces of their own
# See docs/releasing.md.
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

# shellcheck source=packaging/lib/processes.sh
. "$hello_root/packaging/lib/processes.sh"
# shellcheck source=packaging/lib/tree.sh
. "$hello_root/packaging/lib/tree.sh"
# shellcheck source=packaging/lib/debian.sh
. "$hello_root/packaging/lib/debian.sh"
# shellcheck source=packaging/lib/signing.sh
. "$hello_root/packaging/lib/signing.sh"
# shellcheck source=packaging/lib/services.sh
. "$hello_root/packaging/lib/services.sh"
# shellcheck source=packaging/lib/checks.sh
. "$hello_root/packaging/lib/checks.sh"
# shellcheck source=packaging/lib/swarm.sh
. "$hello_root/packaging/lib/swarm.sh"
