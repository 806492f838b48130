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

# For lld, the name of one symbol in each section: lld places every section that holds a symbol
# of a listed name, so a name that only one section holds where there is one (a static function
# of a header is a local symbol in every member that uses it). ARM's mapping symbols ($a, $d, $t,
# $x) name no code.
label = {i: [i] for i in chosen}  # section -> the sections its line places, itself first
names = {}
if args.symbols is not None:
    held = {}  # section -> its symbols' names, first first
    with open(args.symbols) as f:
        for line in f:
            fields = line.split()
            if len(fields) != 3 or fields[1] not in "tTwWiu" or fields[2].startswith("$"):
                continue
            i = bisect.bisect_right(starts, int(fields[0], 16)) - 1
            if i >= 0 and int(fields[0], 16) < sections[i][1]:
                held.setdefault(i, []).append(fields[2])
    holders = {}
    for i, its in held.items():
        for n in set(its):
            holders.setdefault(n, []).append(i)
    for i in chosen:
        its = held.get(i, [])
        if not its:
            continue  # nothing to name it by: left where the link puts it
        n = next((n for n in its if len(holders[n]) == 1), its[0])
        names[i] = n
        label[i] = [i] + sorted(j for j in holders[n] if j != i)
    label = {i: placed for i, placed in label.items() if i in names}

# Each section's alignment, from its file's section headers.
alignment = {}
for path in sorted({member.sub(r"\1", sections[j][3]) for i in label for j in label[i]}):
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


def align_of(i):
    start, end, name, path = sections[i]
    m = member.match(path)
    return alignment.get((m.group(2) if m else os.path.basename(path), name), 1)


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


# Every section a line may place: its size, alignment and runs per log.
placed = {j for i in label for j in label[i]}
shape = {j: (sections[j][1] - sections[j][0], align_of(j),
             [runs(offsets.get(j, ())) for offsets in ran]) for j in placed}
items = [i for i in chosen if i in label]


def pages(order):
    address, touched, done = args.start, [set() for _ in ran], set()
    for k in order:
        for j in label[items[k]]:
            if j in done:
                continue
            done.add(j)
            size, align, per_log = shape[j]
            address = -(-address // align) * align
            for log, spans in zip(touched, per_log):
                for lo, hi in spans:
                    log.update(range((address + lo) // PAGE, (address + hi) // PAGE + 1))
            address += size
    return sum(len(t) for t in touched)


order = list(range(len(items)))
if args.start is not None:
    # Local search from the order first run: move a section elsewhere, swap two, or move a few
    # side by side; keep the change when no more pages are touched. Seeded, so the same logs
    # give the same list.
    rng, best, n = random.Random(0), pages(order), len(order)
    for step in range(40000):
        trial, i, j = order[:], rng.randrange(n), rng.randrange(n)
        if step % 3 == 0:
            trial.insert(j, trial.pop(i))
        elif step % 3 == 1:
            trial[i], trial[j] = trial[j], trial[i]
        else:
            block = trial[i:i + 1 + rng.randrange(7)]
            del trial[i:i + len(block)]
            j = rng.randrange(len(trial) + 1)
            trial[j:j] = block
        cost = pages(trial)
        if cost <= best:
            order, best = trial, cost
    print("layout: %d pages of start-up code over %d log(s), from %d in the order first run"
          % (best, len(ran), pages(list(range(len(items))))), file=sys.stderr)

printed = set()
for k in order:
    i = items[k]
    if args.symbols is not None:
        if names[i] not in printed:
            printed.add(names[i])
            print(names[i])
        continue
    start, end, name, path = sections[i]
    m = member.match(path)
    where = "%s:%s" % (os.path.basename(m.group(1)), m.group(2)) if m else os.path.basename(path)
    print("*%s(%s)" % (where, name))
