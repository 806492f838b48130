#!/usr/bin/env bats
# link/layout.py: the input sections that start-up ran, from a GNU ld map and qemu's log of the
# instructions it translated, as a linker script's lines or as one lld name a section, and an
# order of them that puts that code on fewer pages.
# shellcheck disable=SC2154  # scratch, from helpers.bash
load helpers

# A map of a small link: the start files, a stub of the linker's, a large member whose code
# runs only at its end, two small members, a C++ section named on a line of its own, and the
# program's own object, which the map names by a path relative to the build folder.
map() {
    cat >"$scratch/hello.map" <<'EOF2'
Memory Configuration

Linker script and memory map

.text           0x0000000000010000     0x4000
 *(.text .text.*)
 .text          0x0000000000010000      0x800 /usr/lib/gcc/x/12/../../../x/lib/crt1.o
 .text.stub     0x0000000000010800       0x40 linker stubs
 .text          0x0000000000010840     0x1800 /usr/lib/x/libc.a(big.o)
                0x0000000000010840                big_entry
 .text._ZN3fooEv
                0x0000000000012040      0x800 /usr/lib/gcc/x/12/libstdc++.a(foo.o)
 .text          0x0000000000012840       0x40 /usr/lib/x/libc.a(unrun.o)
 .text.main     0x0000000000012880       0x40 CMakeFiles/hello.dir/main.cpp.o
 .rodata        0x0000000000013000      0x100 /usr/lib/x/libc.a(big.o)
EOF2
    # The readelf of the row: each member's sections, every one aligned to 16.
    cat >"$scratch/readelf" <<'EOF2'
#!/bin/sh
for member in big.o foo.o unrun.o crt1.o main.cpp.o; do
    echo "File: $2($member)"
    echo "  [ 1] .text             PROGBITS        0000000000000000 000040 000800 00  AX  0   0 16"
    echo "  [ 2] .text._ZN3fooEv   PROGBITS        0000000000000000 000840 000800 00  AX  0   0 16"
    echo "  [ 3] .text.main        PROGBITS        0000000000000000 001040 000040 00  AX  0   0 16"
done
EOF2
    chmod +x "$scratch/readelf"
}
# qemu's -d in_asm log of the instructions at ADDRESS...
log() {  # FILE ADDRESS...
    local file=$1 address
    shift
    for address in "$@"; do printf -- '----------------\nIN: f\n0x%016x:  nop\n\n' "$address"; done >"$file"
}
layout() { python3 "$HELLO_SOURCE/link/layout.py" --map "$scratch/hello.map" --readelf "$scratch/readelf" "$@"; }

@test "the sections run, first run first, as a linker script's lines: no path, no linker stub, nothing unrun" {
    map
    # _start, a stub, the end of big.o, main, foo, _start again.
    log "$scratch/run.log" 0x10000 0x10810 0x12000 0x12880 0x12040 0x10004
    run layout "$scratch/run.log"
    [ "$status" -eq 0 ]
    [ "$output" = "*crt1.o(.text)
*libc.a:big.o(.text)
*main.cpp.o(.text.main)
*libstdc++.a:foo.o(.text._ZN3fooEv)" ]
}

@test "for lld, a name that only its section holds, where there is one; a name two hold is said once" {
    map
    log "$scratch/run.log" 0x10000 0x12040 0x12000 0x12880
    # foo.o's first symbol is a header's static function that unrun.o holds too; big.o holds
    # only such a name, which main.cpp.o shares.
    cat >"$scratch/symbols" <<'EOF2'
0000000000010000 T _start
0000000000010840 t _ZL6activev
0000000000012040 t _ZL6activev
0000000000012044 T _ZN3fooEv
0000000000012840 t _ZL6activev
0000000000012880 T main
EOF2
    run layout --symbols "$scratch/symbols" "$scratch/run.log"
    [ "$status" -eq 0 ]
    [ "$output" = "_start
_ZN3fooEv
_ZL6activev
main" ]
}

@test "the search finds an order on fewer pages, the same each time, and counts each log's pages" {
    map
    # crt1.o and foo.o run at their starts, big.o only at its end: in the order first run,
    # big.o between them, that is three pages; with the other two side by side, two.
    log "$scratch/run.log" 0x10000 0x12030 0x12040
    run layout --start 0x10000 "$scratch/run.log"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "layout: 2 pages of start-up code over 1 log(s), from 3 in the order first run" ]
    first=$(layout --start 0x10000 "$scratch/run.log" 2>/dev/null)
    [ "$(layout --start 0x10000 "$scratch/run.log" 2>/dev/null)" = "$first" ]
    # A second processor's log counts its own pages.
    log "$scratch/other.log" 0x10000
    run layout --start 0x10000 "$scratch/run.log" "$scratch/other.log"
    [ "${lines[0]}" = "layout: 3 pages of start-up code over 2 log(s), from 4 in the order first run" ]
}

@test "link/make-order: without what it needs it says so and changes nothing; a row that takes no list keeps its old one" {
    command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null ||
        skip "needs the arm64 row's compiler and qemu-aarch64"
    fixture "$scratch/h"
    lists() { (cd "$scratch/h/link" && sha256sum -- * | LC_ALL=C sort); }
    before=$(lists)
    # This machine's commands but lld's.
    mkdir "$scratch/bin"
    for dir in /usr/local/bin /usr/bin /bin; do
        for tool in "$dir"/*; do
            name=${tool##*/}
            [[ $name == ld.lld || -e $scratch/bin/$name ]] || ln -s "$tool" "$scratch/bin/$name"
        done
    done
    PATH=$scratch/bin run "$scratch/h/link/make-order" arm64
    [ "$status" -eq 1 ]
    [ "$output" = "make-order: needs ld.lld (lld); nothing was changed" ]
    [ "$(lists)" = "$before" ]
    # With lld, and a cmake whose builds say that no linker took the list.
    ln -s "$(command -v ld.lld)" "$scratch/bin/ld.lld"
    rm "$scratch/bin/cmake"
    printf '#!/bin/sh\n/usr/bin/cmake "$@" | grep -v "start-up sections in the order of"\n' >"$scratch/bin/cmake"
    chmod +x "$scratch/bin/cmake"
    PATH=$scratch/bin run "$scratch/h/link/make-order" arm64
    [ "$status" -eq 0 ]
    [ "$output" = "make-order: arm64: neither lld nor GNU ld takes a list there; no list" ]
    [ "$(lists)" = "$before" ]
}
