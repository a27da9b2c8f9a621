"""A virtual board for tests: build/pinvista-board running the real firmware, and a client
on its pseudo-terminal.

    with VirtualBoard(script=["0 B 42"]) as board:
        board.send(b"IPORTB\\n")
        board.read_lines(1)        # ["PORTB=42"]
        board.log_lines("pins")   # [(0, "B 42")]

Opening the port resets the board, as on an Uno: the client opens it and then waits,
through the board's log, until the sketch has its receiver on again (about 1.5 s of
board time), unless the board runs with --no-reset.

Every test and benchmark that runs pinvista-board runs it through this class: with no
script it plays its demo pattern; `link` names the path it offers the pty at as well.

Environment: PINVISTA_BOARD, the pinvista-board to run (default pinvista-board in pvtest's
build folder, PINVISTA_BUILD); PYTHONPATH naming this folder (tests/harness), as for pvtest.
Standard library only.
"""

import os
import select
import signal
import subprocess
import tempfile
import termios
import time
import tty

# The board tests take REPO, read_text and wait_until from here.
from pvtest import BUILD, REPO, read_text, wait_until  # noqa: F401

BOARD = os.environ.get("PINVISTA_BOARD", os.path.join(BUILD, "pinvista-board"))
SKETCH_BAUD = "9615"      # what Serial.begin(9600) gives at 16 MHz (U2X, UBRR 207)
BOOTLOADER_BAUD = "117647"


class VirtualBoard:
    """pinvista-board with a pin script (a list of lines), its traffic log, and an open
    raw client on its pty (`client=False` leaves the pty to someone else, e.g. pinvista).
    `pty` is the pty's own name; `path` is where clients open it: `link` (a file name in
    the board's folder, linked to the pty as a user's /dev/ttyACM0 would be) if given,
    else the pty.
    """

    def __init__(self, script=None, args=(), client=True, link=None):
        self.dir = tempfile.TemporaryDirectory(prefix="pvboard-")
        self.log = os.path.join(self.dir.name, "traffic.log")
        self.link = os.path.join(self.dir.name, link) if link else None
        self.argv = [BOARD, "--log", self.log] + (["--link", self.link] if link else []) \
            + list(args)
        if script is not None:
            path = os.path.join(self.dir.name, "pins.txt")
            with open(path, "w") as f:
                f.write("\n".join(script) + "\n")
            self.argv += ["--script", path]
        self.want_client = client
        self.proc = None
        self.fd = None
        self.pty = None
        self.path = None
        self._pending = b""

    def __enter__(self):
        self.proc = subprocess.Popen(self.argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.proc.stdout], [], [], 20)
        line = self.proc.stdout.readline().decode() if ready else ""
        if not line.startswith("READY "):
            self.proc.kill()
            raise AssertionError("no READY line from %s: %r %r"
                                 % (self.argv, line, self.proc.stderr.read()))
        self.pty = line.split(" ", 1)[1].strip()
        self.path = self.link or self.pty
        if self.want_client:
            self.open_port()
        return self

    def resets_on_open(self):
        return "--no-reset" not in self.argv

    def open_port(self, wait=True):
        """Opens the client's end (a reset, unless --no-reset); with `wait`, returns once
        the sketch listens again."""
        opens = self.count("reset", "port-open")
        self.fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        termios.tcflush(self.fd, termios.TCIOFLUSH)
        self._pending = b""
        if wait and self.resets_on_open():
            self.wait_for_sketch(opens)

    def close_port(self):
        """Closes the client's end and waits until the board has logged it."""
        closes = self.count("port", "closed")
        os.close(self.fd)
        self.fd = None
        if not wait_until(lambda: self.count("port", "closed") > closes, 10):
            raise AssertionError("the board did not see the port closed")

    def count(self, kind, text):
        return sum(1 for _, t in self.log_lines(kind) if t == text)

    def uart_start(self, opens, baud):
        """Board ms at which the program on the chip switched its receiver on at `baud`
        after the reset by the (opens + 1)th port open (with only the bootloader's
        watchdog reset between); None while it has not."""
        seen = -1
        for ms, kind, text in self.log_entries("reset", "uart"):
            if kind == "reset" and text == "port-open":
                seen += 1
            elif kind == "reset" and text != "watchdog" and seen == opens:
                return None  # reset again before it came up
            elif kind == "uart" and text == baud and seen == opens:
                return ms
        return None

    def sketch_start(self, opens):
        """Board ms at which the sketch started listening after the (opens + 1)th open."""
        return self.uart_start(opens, SKETCH_BAUD)

    def wait_for_sketch(self, opens, timeout=20):
        if not wait_until(lambda: self.sketch_start(opens) is not None, timeout):
            raise AssertionError("the sketch did not start after the port was opened: %r"
                                 % read_text(self.log)[-2000:])

    def __exit__(self, *exc):
        """Stops the board; a board that does not end cleanly on SIGTERM (a sanitizer
        report, a crash) fails the test, unless it already failed."""
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        stopped_here = self.proc.poll() is None
        if stopped_here:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)  # a loaded machine
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        errors = self.proc.stderr.read().decode(errors="replace") if stopped_here else ""
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            f.close()
        self.dir.cleanup()
        if stopped_here and self.proc.returncode != 0 and exc[0] is None:
            raise AssertionError("the board ended with status %d: %s"
                                 % (self.proc.returncode, errors))

    def stop(self):
        """SIGTERM; the exit status and what was said on stderr."""
        self.proc.send_signal(signal.SIGTERM)
        status = self.proc.wait(timeout=10)
        return status, self.proc.stderr.read().decode()

    def command(self, text):
        """One stdin line, e.g. "B 0x2A"."""
        self.proc.stdin.write((text + "\n").encode())
        self.proc.stdin.flush()

    def send(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.fd, view):]

    def read_lines(self, count, timeout=10):
        """Up to `count` lines the board sent, each without its line end; a line must end
        in CR LF. Stops early at the timeout."""
        lines = []
        deadline = time.monotonic() + timeout
        while len(lines) < count:
            while b"\n" in self._pending and len(lines) < count:
                line, self._pending = self._pending.split(b"\n", 1)
                if not line.endswith(b"\r"):
                    raise AssertionError("line without CR LF: %r" % line)
                lines.append(line[:-1].decode("latin-1"))
            left = deadline - time.monotonic()
            if len(lines) == count or left <= 0:
                break
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                self._pending += os.read(self.fd, 4096)
        return lines

    def ask(self, poll, timeout=10):
        """Sends one poll line ("IPORTB") and returns the one reply line."""
        self.send(poll.encode() + b"\n")
        lines = self.read_lines(1, timeout)
        return lines[0] if lines else None

    def log_entries(self, *kinds):
        """(board ms, kind, text) of the log's entries of these kinds (all if none): "in",
        "out", "pins", "port", "reset", "uart", "line", "stop"."""
        entries = []
        with open(self.log) as f:
            for raw in f:
                if not raw.endswith("\n"):
                    break  # still being written
                ms, what, text = (raw.rstrip("\n").split(" ", 2) + [""])[:3]
                if not kinds or what in kinds:
                    entries.append((int(ms), what, text))
        return entries

    def log_lines(self, kind):
        """(board ms, text) of the traffic log's entries of one kind."""
        return [(ms, text) for ms, _, text in self.log_entries(kind)]

    def wait_for_log(self, kind, text, timeout=10):
        """The board ms of the first `kind` entry with this text, waiting for it."""
        found = wait_until(lambda: [ms for ms, t in self.log_lines(kind) if t == text], timeout)
        if not found:
            raise AssertionError("no %s %r in the board's log" % (kind, text))
        return found[0]
