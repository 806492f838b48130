#!/usr/bin/env bats
# cmake/architectures.txt is read by the names of its columns: a column added anywhere changes
# nothing that the scripts or the toolchain files take from it.
# shellcheck disable=SC2154  # scratch, from helpers.bash
load helpers

# What the table gives: the accessor's answers, and the toolchain file's (where the machine
# lacks the compiler, its error, which names the tree's path: said as TREE).
answers() {  # TREE
    answers_of "$1" 2>&1 | sed "s|$1|TREE|g"
}
answers_of() {
    local tree=$1
    "$tree/packaging/architectures" --all
    "$tree/packaging/architectures" --all --fields arch,triplet,qemu,word,order,hello,oci,rpm,debian,elf
    "$tree/packaging/architectures" --all --fields arch,oci --where hello=static --where oci!=-
    "$tree/packaging/architectures" --all --fields arch --where rpm!=-
    "$tree/packaging/architectures" --all --fields word,order,elf sparc64 riscv64
    "$tree/packaging/architectures" 2>&1 || true
    # shellcheck disable=SC2016  # CMake's own variables
    printf 'include(%s)\nmessage("${HELLO_TRIPLET} ${HELLO_QEMU} ${CMAKE_CXX_COMPILER}")\n' \
        "$tree/cmake/cross-toolchain.cmake" >"$scratch/probe.cmake"
    (cd "$tree" && cmake -DHELLO_ARCH=riscv64 -P "$scratch/probe.cmake" 2>&1)
}

@test "a column added after the first changes no answer" {
    mkdir "$scratch/before" "$scratch/after"
    for tree in before after; do
        tar -C "$HELLO_SOURCE" --exclude=./build --exclude=./.git -cf - packaging cmake |
            tar -C "$scratch/$tree" -xf -
    done
    awk '/^#/ || !NF { print; next } !done { print $1, "added", substr($0, length($1) + 2); done = 1; next }
        { print $1, "x", substr($0, length($1) + 2) }' "$scratch/before/cmake/architectures.txt" \
        >"$scratch/after/cmake/architectures.txt"
    grep -q '^arch added ' "$scratch/after/cmake/architectures.txt"
    [ "$(answers "$scratch/after")" = "$(answers "$scratch/before")" ]
    [ "$("$scratch/after/packaging/architectures" --all --fields added amd64)" = x ]
}

@test "a column or a row the table lacks is an error that names it" {
    run "$HELLO_SOURCE/packaging/architectures" --all --fields arch,nosuch
    [ "$status" -eq 1 ]
    [[ $output == "architectures: no column nosuch in "* ]]
    run "$HELLO_SOURCE/packaging/architectures" --all vax
    [ "$status" -eq 1 ]
    [[ $output == "architectures: vax is not in "* ]]
}
