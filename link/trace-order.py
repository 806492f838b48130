# Run by link/make-order for a toolchain it runs under qemu-user: the symbols of HELLO that one
# run touches, in the order first touched, from qemu's log of the blocks it ran (-d
# exec,nochain: "Trace N: HOST [BASE/PC/FLAGS/CFLAGS] ..."). SYMBOLS holds `nm -n -S
# --defined-only HELLO`; ARM's mapping symbols ($a, $d, $t, $x) name no code of their own.
#   python3 link/trace-order.py SYMBOLS TRACE
import bisect
import re
import sys

starts, names = [], []
with open(sys.argv[1]) as f:
    for line in f:
        fields = line.split()
        if len(fields) < 3 or fields[-2] not in "tTwWiu" or fields[-1].startswith("$"):
            continue
        start = int(fields[0], 16)
        if start == 0 or (starts and starts[-1] == start):
            continue  # absolute, or an alias of the symbol before
        starts.append(start)
        names.append(fields[-1])

block = re.compile(r"^Trace \d+: 0x[0-9a-f]+ \[[0-9a-f]+/([0-9a-f]+)/")
order, seen = [], set()
with open(sys.argv[2]) as f:
    for line in f:
        m = block.match(line)
        if not m:
            continue
        i = bisect.bisect_right(starts, int(m.group(1), 16)) - 1
        if i >= 0 and i not in seen:
            seen.add(i)
            order.append(names[i])
print("\n".join(order))
