# Run by link/make-order for a row it records under qemu-user: the input sections of code that
# start-up runs, in an order that puts that code in as few 4 KiB pages as it can, written as the
# link takes it:
#   python3 link/layout.py --map MAP --readelf PROGRAM [--symbols NM] [--start ADDRESS] LOG...
# MAP is GNU ld's map (-Map) of hello linked in the default layout; each LOG is qemu's log of
# the code that one run of that hello translated (-d in_asm), one per processor recorded.
# Without --symbols the lines are a linker script's (*ARCHIVE:MEMBER(SECTION), *OBJECT(SECTION):
# no path of this machine's); with it, one symbol of each section (NM: `nm -n --defined-only` of
# the same hello), for lld's --symbol-ordering-file. Without --start, in the order first run;
# with it, the address at which the link puts the first of them, the order is searched for the
# fewest pages that all the logs' code lands on, each section at its own alignment (PROGRAM is
# the row's readelf, which gives it), deterministically.
import argparse
import bisect
import os
import random
import re
import subprocess
import sys

PAGE = 4096

parser = argparse.ArgumentParser()
parser.add_argument("--map", required=True)
parser.add_argument("--readelf", required=True)
parser.add_argument("--symbols")
parser.add_argument("--start", type=lambda s: int(s, 0))
parser.add_argument("logs", nargs="+")
args = parser.parse_args()
build = os.path.dirname(os.path.abspath(args.map))

# The map's input sections: " NAME ADDRESS SIZE FILE", or " NAME" and the rest on the next line.
named = re.compile(r"^ (\S+)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+))?$")
placed = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$")
member = re.compile(r"^(.*)\((.*)\)$")
sections = []  # [start, end, name, file as the map names it]
with open(args.map) as f:
    for line in f:
        if line.startswith("Linker script and memory map"):
            break
    pending = None
    for line in f:
        line = line.rstrip("\n")
        m = named.match(line)
        if m and not m.group(1).startswith("*"):
            pending = m.group(1)
            if m.group(2) is None:
                continue
            start, size, path = m.group(2), m.group(3), m.group(4)
        elif pending and placed.match(line):
            start, size, path = placed.match(line).groups()
        else:
            pending = None
            continue
        name, pending, path = pending, None, path.strip()
        # What the linker makes itself ("linker stubs") it also places itself.
        if int(size, 16) and name.startswith(".text") and path.endswith((".o", ")")):
            sections.append([int(start, 16), int(start, 16) + int(size, 16), name, path])
sections.sort()
starts = [s[0] for s in sections]

# What each log ran, per section: the offsets of its instructions.
instruction = re.compile(r"^0x([0-9a-f]+):")
ran = []  # per log: {section index: set of offsets}
first = {}  # section index -> when first run, over all logs
for log in args.logs:
    offsets = {}
    with open(log) as f:
        for line in f:
            m = instruction.match(line)
            if not m:
                continue
            address = int(m.group(1), 16)
            i = bisect.bisect_right(starts, address) - 1
            if i < 0 or address >= sections[i][1]:
                continue
            offsets.setdefault(i, set()).add(address - sections[i][0])
            first.setdefault(i, len(first))
    ran.append(offsets)
chosen = sorted(first, key=first.get)

# Each section's alignment, from its file's section headers.
alignment = {}
for path in sorted({member.sub(r"\1", sections[i][3]) for i in chosen}):
    headers = subprocess.run([args.readelf, "-SW", os.path.join(build, path)], check=True,
                             capture_output=True, text=True).stdout
    current = os.path.basename(path)
    for line in headers.splitlines():
        m = re.match(r"^File: .*\((.*)\)$", line)
        if m:
            current = m.group(1)
            continue
        m = re.match(r"^\s*\[\s*\d+\]\s+(\S+)\s+PROGBITS\s.*\s(\d+)$", line)
        if m:
            key = (current, m.group(1))
            alignment[key] = max(alignment.get(key, 1), int(m.group(2)))


def file_of(path):
    m = member.match(path)
    return m.group(2) if m else os.path.basename(path)


# A section's code as runs of offsets: two run instructions less than a page apart touch every
# page between them, so a run is exact and the search adds a few runs, not every instruction.
def runs(offsets):
    out = []
    for o in sorted(offsets):
        if out and o - out[-1][1] <= PAGE:
            out[-1][1] = o
        else:
            out.append([o, o])
    return out


items = []  # (section index, size, alignment, runs per log)
for i in chosen:
    start, end, name, path = sections[i]
    items.append((i, end - start, alignment.get((file_of(path), name), 1),
                  [runs(offsets.get(i, ())) for offsets in ran]))


def pages(order):
    address, touched = args.start, [set() for _ in ran]
    for k in order:
        _, size, align, per_log = items[k]
        address = -(-address // align) * align
        for log, spans in zip(touched, per_log):
            for lo, hi in spans:
                log.update(range((address + lo) // PAGE, (address + hi) // PAGE + 1))
        address += size
    return sum(len(t) for t in touched)


order = list(range(len(items)))
if args.start is not None:
    # Local search from the order first run: move one section elsewhere, keep it when no more
    # pages are touched. Seeded, so the same logs give the same list.
    rng, best = random.Random(0), pages(order)
    for _ in range(40000):
        i, j = rng.randrange(len(order)), rng.randrange(len(order))
        trial = order[:]
        trial.insert(j, trial.pop(i))
        cost = pages(trial)
        if cost <= best:
            order, best = trial, cost
    print("layout: %d pages of start-up code over %d log(s), from %d in the order first run"
          % (best, len(ran), pages(list(range(len(items))))), file=sys.stderr)

if args.symbols is None:
    for k in order:
        start, end, name, path = sections[items[k][0]]
        m = member.match(path)
        where = "%s:%s" % (os.path.basename(m.group(1)), m.group(2)) if m else os.path.basename(path)
        print("*%s(%s)" % (where, name))
    sys.exit(0)

# One symbol a section, the first in it; ARM's mapping symbols ($a, $d, $t, $x) name no code.
symbols = []
with open(args.symbols) as f:
    for line in f:
        fields = line.split()
        if len(fields) == 3 and fields[1] in "tTwWiu" and not fields[2].startswith("$"):
            symbols.append((int(fields[0], 16), fields[2]))  # a Thumb symbol is one past its start
symbols.sort()
addresses = [s[0] for s in symbols]
for k in order:
    start, end = sections[items[k][0]][:2]
    j = bisect.bisect_left(addresses, start)
    if j < len(symbols) and symbols[j][0] < end:
        print(symbols[j][1])
