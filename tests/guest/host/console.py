"""The guest's console, this side: its lines are shown as they come, and the requests the
guest's cases make on it are answered. A request is a line (or the end of one: it may
follow the test runner's "name ... ") "@@PV N WORDS...", and its answer "@@PV N JSON":

    log B SINCE     board B's log entries from SINCE on, PAGE at most: [index, ms, kind, text]
    count B         how many entries board B's log has
    board B PINS    a pin command to board B ("B 0x2A")
    plugged         whether the USB adapter (board 1's line) is plugged in
    unplug, plug    the USB adapter out or in
    replug          out and in, the board's line closed and opened between: the seconds

A request that fails is answered {"error": reason}, and the guest's case fails with it."""

import json
import re
import select
import time

from in_guest.hostlink import PAGE

REQUEST = re.compile(r"@@PV (\d+) ([a-z].*)$")
# The guest's kernel failed: its cases stop there (the machine stalls after it), so the
# run ends a few seconds later, once the trace is shown, not at its time-out.
OOPS = re.compile(r"\] (kernel BUG at |Internal error: Oops|Unable to handle kernel |Kernel panic)")
TRACE_SECONDS = 10


class ConsoleHost:
    def __init__(self, machine, boards):
        self.machine = machine
        self.boards = boards
        self.lines = []  # (seconds since qemu's start, line)
        self.oops = []   # the lines from the kernel's first failure on

    def answer(self, words):
        kind, rest = words[0], words[1:]
        if kind == "log":
            return self.boards[int(rest[0])].entries(int(rest[1]), PAGE)
        if kind == "count":
            return len(self.boards[int(rest[0])].log_entries())
        if kind == "board":
            self.boards[int(rest[0])].command(" ".join(rest[1:]))
            return "ok"
        if kind == "plugged":
            return self.machine.plugged
        if kind in ("unplug", "plug"):
            getattr(self.machine, kind)()
            return "ok"
        if kind == "replug":
            return self.machine.replug()
        raise RuntimeError("unknown request %r" % " ".join(words))

    def take(self, line):
        """One console line: a request is answered (and left out of what is shown)."""
        self.lines.append((time.monotonic() - self.machine.started, line))
        if self.oops or OOPS.search(line):
            self.oops.append(line)
        request = REQUEST.search(line)
        if request:
            try:
                reply = self.answer(request.group(2).split())
            except Exception as e:  # the guest's case fails with the reason
                reply = {"error": "%s: %s" % (type(e).__name__, e)}
            self.machine.console.sendall(("@@PV %s %s\n" % (request.group(1),
                                                           json.dumps(reply))).encode())
            line = line[:request.start()]
        if line.strip():
            print("  " + line, flush=True)

    def run(self, timeout):
        """Until the guest powers off, or `timeout` seconds; True if it ended by itself."""
        pending = b""
        deadline = time.monotonic() + timeout
        sock = self.machine.console
        shortened = False
        while True:
            if self.oops and not shortened:
                deadline = min(deadline, time.monotonic() + TRACE_SECONDS)
                shortened = True
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([sock], [], [], min(left, 1))
            if not ready:
                if self.machine.proc.poll() is not None:
                    return True
                continue
            data = sock.recv(65536)
            if not data:
                return True
            pending += data
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                self.take(raw.decode("utf-8", "replace").rstrip("\r"))
