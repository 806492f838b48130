# Run by link/make-order inside gdb (gdb -batch -x link/order.py --args HELLO). Steps HELLO one
# instruction at a time on this CPU, then writes to HELLO_ORDER the symbols that its start-up
# and exit touch: first the code seen natively, then code and data from the valgrind trace
# in HELLO_TRACE (valgrind's CPU picks other variants of the string functions, and only it
# sees data accesses). HELLO_SYMBOLS holds `nm -n -S --defined-only HELLO`.
import bisect
import os
import re

import gdb

starts, names = [], []
with open(os.environ["HELLO_SYMBOLS"]) as f:
    for line in f:
        fields = line.split()
        if len(fields) < 3 or fields[-2] not in "tTwWrRdDbBvViu":
            continue
        start = int(fields[0], 16)
        if start == 0 or (starts and starts[-1] == start):
            continue  # absolute or an alias of the symbol before
        starts.append(start)
        names.append(fields[-1])

order, seen = [], set()


def touch(address):
    i = bisect.bisect_right(starts, address) - 1
    if 0 <= i and address < starts[-1] + 0x10000 and i not in seen:
        seen.add(i)
        order.append(names[i])


gdb.execute("set pagination off")
gdb.execute("starti >/dev/null", to_string=True)
inferior = gdb.selected_inferior()
while inferior.pid != 0:
    try:
        touch(int(gdb.parse_and_eval("$pc")))
        gdb.execute("stepi", to_string=True)
    except gdb.error:
        break

access = re.compile(r"^(I | [LSM]) +([0-9a-f]+),")
data = []
with open(os.environ["HELLO_TRACE"]) as f:
    for line in f:
        m = access.match(line)
        if m:
            if m.group(1) == "I ":
                touch(int(m.group(2), 16))
            else:
                data.append(int(m.group(2), 16))
for address in data:
    touch(address)

with open(os.environ["HELLO_ORDER"], "w") as f:
    f.write("\n".join(order) + "\n")
