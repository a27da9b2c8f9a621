#!/usr/bin/env python3
"""pinvista installed in a full-system guest, on the guest kernel's USB serial drivers, as a
user (pvuser, group dialout) meets it: run as root by the job's run script after the
install, with the harness (pvtest) beside it; the programs run as pvuser, but for the cases
that need root. The virtual boards run on the host; the host also plugs and
unplugs the USB device. This side asks the host through fd 3 (the console) with lines
"@@PV N WORDS..." and reads "@@PV N JSON" back (see tests/guest/suite.py).

Board 1 is behind qemu's USB serial adapter (an FTDI chip: ftdi_sio, /dev/ttyUSB0); board 2
behind the guest's own CDC ACM device (dummy_hcd and the serial gadget: cdc_acm,
/dev/ttyACM0; the run script relays the gadget's end to the host's second line).
Lines starting "NOTE " are figures for the record, shown by the host."""

import glob
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from pvtest import (BOXES, Program, WindowTestCase, button_state, click_button, lamps_lit,
                    wait_until)

PROGRAM = "/usr/bin/pinvista"
FTDI = "/dev/ttyUSB0"
ACM = "/dev/ttyACM0"
BY_ID = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_PV0001-if00-port0"
# Ports set on the board, and the lamps they light (D0 and D1 are the line itself).
PINS = [("B 0x2A", {"Dig9", "Dig11", "Dig13"}), ("C 0x25", {"An0", "An2", "An5"}),
        ("D 0x80", {"Dig7"})]
LIT = set().union(*(lit for _, lit in PINS))
IN_USE = "is in use by another program"
GONE = re.compile(rb"^pinvista: .*(gone|unplugged|hung up|hang-up).*$", re.M | re.I)

_channel = None
if os.path.exists("/proc/self/fd/3"):
    _channel = (os.fdopen(3, "r", buffering=1), os.fdopen(os.dup(3), "w", buffering=1))
_asked = 0


def host(*words):
    """Asks the host and returns its answer (JSON)."""
    global _asked
    if _channel is None:
        raise unittest.SkipTest("no host channel (fd 3)")
    _asked += 1
    _channel[1].write("@@PV %d %s\n" % (_asked, " ".join(words)))
    _channel[1].flush()
    prefix = "@@PV %d " % _asked
    while True:
        line = _channel[0].readline()
        if not line:
            raise AssertionError("the host went away")
        line = line.strip()
        if line.startswith(prefix):
            answer = json.loads(line[len(prefix):])
            if isinstance(answer, dict) and "error" in answer:
                raise AssertionError("host: %s" % answer["error"])
            return answer


def note(text):
    print("NOTE " + text, flush=True)


def board_log(board, since=0):
    """The board's log entries after the first `since`: [index, ms, kind, text]."""
    entries = []
    while True:
        part = host("log", str(board), str(since))
        entries += part
        if len(part) < 40:
            return entries
        since = part[-1][0] + 1


def log_count(board):
    return host("count", str(board))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_share(pid, seconds=6):
    """The share of one CPU the process used over `seconds` of wall time."""
    start, at = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - start) / (time.monotonic() - at)


def holders(prefix):
    """(pid, target) of the descriptors of this user's processes on devices named prefix*."""
    found = []
    for fd in glob.glob("/proc/[0-9]*/fd/*"):
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith(prefix):
            found.append((int(fd.split("/")[2]), target))
    return found


USER = dict(user="pvuser", group="pvuser", extra_groups=["dialout"])


class UserProgram(Program):
    """The program as pvuser, as a user runs it (root's opens get past exclusive mode)."""

    def __init__(self, *args, **options):
        super().__init__(*args, user=USER, **options)
        self.env.update(HOME="/home/pvuser", USER="pvuser", LOGNAME="pvuser")


def stty(device, *settings):
    return subprocess.run(["stty", "-F", device] + list(settings), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=30, **USER)


def driver(device):
    link = "/sys/class/tty/%s/device/driver" % os.path.basename(device)
    return os.path.basename(os.readlink(link)) if os.path.exists(link) else None


def usb_ttys():
    return sorted(glob.glob("/dev/ttyUSB*"))


class Guest(WindowTestCase):
    """In the order of their names, each ending with no pinvista left running."""

    def setUp(self):
        self.home = "/home/pvuser"

    def start(self, device, kind=UserProgram):
        prog = kind(device, display=self.display, cwd=self.home, program=PROGRAM).__enter__()
        self.addCleanup(prog.__exit__, None, None, None)
        prog.wait_for_output("MODO LINUX\n")
        prog.find_window()
        self.addCleanup(lambda: sys.stdout.write("output: %r\nerrors: %r\n"
                                                 % (prog.output, prog.errors)))
        return prog

    def set_pins(self, board, prog):
        """Sets the board's ports; the lamps follow (the poll comes every 2 s at first)."""
        for command, _ in PINS:
            host("board", str(board), command)
        shot = prog.wait_for_screen(lambda s: lamps_lit(s) == LIT, timeout=30)
        self.assertEqual(lamps_lit(shot), LIT)
        return shot

    def check_panel(self, device, board):
        """The user's path: the lamps follow the board, ".3 S" makes the polls come every
        300 ms as the board sees them, the board sees 9600 8N1 set, Escape ends with 0."""
        since = log_count(board)
        prog = self.start(device)
        self.assertEqual(prog.output, ("pinvista\n%s\nControlador Arduino mediante "
                                       "interfaz %s\nMODO LINUX\n" % (device, device)).encode())
        shot = self.set_pins(board, prog)
        # Another look at the pins: they follow a change too.
        host("board", str(board), "B 0x01")
        shot = prog.wait_for_screen(lambda s: "Dig8" in lamps_lit(s), timeout=30)
        self.assertEqual(lamps_lit(shot), (LIT - {"Dig9", "Dig11", "Dig13"}) | {"Dig8"})
        _, pressed_at, released = click_button(prog, ".3 S")
        self.assertEqual(button_state(released, ".3 S"), "released")
        count = log_count(board)
        self.assertTrue(wait_until(lambda: sum(1 for e in board_log(board, count)
                                               if e[2:] == ["in", "IPORTB"]) >= 7, 30))
        polls = [ms for _, ms, kind, text in board_log(board, count)
                 if kind == "in" and text == "IPORTB"]
        gaps = [b - a for a, b in zip(polls[1:], polls[2:])]  # the first may be the old pace
        note("%s: poll gaps after .3 S (board ms): %s" % (device, gaps))
        # 300 ms on average; each gap as the emulated machine's turns and the relay let it
        # (nowhere near the other buttons' 500 ms or the start's 2 s).
        self.assertTrue(270 < sum(gaps) / len(gaps) < 450, gaps)
        self.assertLess(max(gaps), 300 + 350, gaps)
        self.assertGreater(min(gaps), 300 - 150, gaps)
        lines = [text for _, _, kind, text in board_log(board, since) if kind == "line"]
        note("%s: line settings the board saw: %s" % (device, lines))
        prog.key("Escape")
        self.assertEqual(prog.wait(), 0)
        self.assertEqual(holders(device), [])
        return lines

    def test_1_installed(self):
        with open("/tmp/install.txt") as f:
            status, seconds, count = f.read().split()
        note("apt-get install ./pinvista_*.deb: status %s, %s s, %s packages newly installed"
             % (status, seconds, count))
        self.assertEqual(status, "0")
        query = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}", "pinvista"],
                               stdout=subprocess.PIPE, timeout=60)
        self.assertEqual(query.stdout, b"installed")
        self.assertEqual(subprocess.run([PROGRAM, "--version"], stdout=subprocess.PIPE,
                                        timeout=60).returncode, 0)

    def test_2_usb_serial_devices(self):
        self.assertEqual(driver(FTDI), "ftdi_sio")
        self.assertEqual(os.path.realpath(BY_ID), FTDI)
        self.assertEqual(driver(ACM), "cdc_acm")
        for device in (FTDI, ACM):
            self.assertEqual(os.stat(device).st_gid, 20, device)  # dialout, as udev sets

    def test_3_ftdi_panel_and_line(self):
        # Another program's settings first (19200, two stop bits): pinvista's must replace
        # them on the wire, as the board sees them.
        since = log_count(1)
        self.assertEqual(stty(FTDI, "19200", "cstopb", "raw", "-echo").returncode, 0)
        with open(FTDI, "wb", buffering=0) as port:
            port.write(b"\n")
        self.assertTrue(wait_until(lambda: any(e[2] == "line" for e in board_log(1, since)), 20))
        before = [text for _, _, kind, text in board_log(1, since) if kind == "line"]
        self.assertEqual(before[-1], "19200 8N2", before)
        lines = self.check_panel(FTDI, 1)
        self.assertEqual(lines[-1], "9600 8N1", lines)

    def test_4_exclusive_and_killed(self):
        first = self.start(FTDI)
        self.set_pins(1, first)
        # Another user's program gets EBUSY from the driver; root's open gets through, and
        # the program then sees the port's exclusive mode (TIOCGEXCL) and refuses too.
        for kind in (UserProgram, Program):
            with self.subTest(kind.__name__):
                second = kind(FTDI, display=self.display, cwd="/tmp", program=PROGRAM)
                with second:
                    self.assertEqual(second.wait(timeout=60), 255)
                self.assertIn(IN_USE.encode(), second.errors)
        busy = stty(FTDI)
        self.assertNotEqual(busy.returncode, 0)
        self.assertIn(b"busy", busy.stderr)
        # Killed where no code of its own runs: the port is free all the same.
        first.proc.send_signal(signal.SIGKILL)
        first.proc.wait(timeout=30)
        self.assertTrue(wait_until(lambda: holders(FTDI) == [], 10))
        self.assertEqual(stty(FTDI).returncode, 0)
        again = self.start(FTDI)
        self.set_pins(1, again)
        again.key("Escape")
        self.assertEqual(again.wait(), 0)

    def test_5_replug_resets_the_board(self):
        """A guest's open cannot reset the board (qemu's modem-line call on a pty fails), but
        a re-plug closes and opens the board's line, as unplugging a real Uno does."""
        since = log_count(1)
        start = time.monotonic()
        host("replug")
        self.assertTrue(wait_until(lambda: os.path.exists(FTDI), 30), usb_ttys())
        note("re-plug (device_del, chardev-remove, chardev-add, device_add) until %s is back:"
             " %.1f s" % (FTDI, time.monotonic() - start))
        seen = [(kind, text) for _, _, kind, text in board_log(1, since)
                if kind in ("port", "reset")]
        self.assertEqual(seen[:3], [("port", "closed"), ("port", "open"), ("reset", "port-open")],
                         seen)
        prog = self.start(FTDI)
        self.set_pins(1, prog)
        prog.key("Escape")
        self.assertEqual(prog.wait(), 0)

    def test_6_unplugged_in_mid_run(self):
        prog = self.start(FTDI)
        self.set_pins(1, prog)
        pid = prog.proc.pid
        before = cpu_share(pid)
        host("unplug")
        self.assertTrue(wait_until(lambda: not os.path.exists(FTDI), 30), "still there")
        # Said once on stderr, with the window and the console as they were.
        self.assertTrue(wait_until(lambda: GONE.search(prog.errors), 20), prog.errors)
        output = prog.output
        after = cpu_share(pid)
        note("pinvista's CPU (share of one vCPU) before the unplug %.3f, after %.3f"
             % (before, after))
        self.assertLess(after, max(2.5 * before, 0.05))
        self.assertEqual(len(GONE.findall(prog.errors)), 1, prog.errors)
        self.assertEqual(prog.output, output)
        self.assertIsNone(prog.proc.poll())
        # The window answers, and keeps the last values.
        shot = prog.screenshot()
        self.assertEqual(lamps_lit(shot), LIT)
        held, _, released = click_button(prog, ".5 S")
        self.assertEqual(button_state(held, ".5 S"), "pressed")
        x, y = BOXES[3]
        self.assertNotEqual(released.crop(x, y, 120, 25), shot.crop(x, y, 120, 25))
        held_device = [t for _, t in holders("/dev/ttyUSB")]
        # Plugged back while the program still holds the dead port: another name.
        host("plug")
        self.assertTrue(wait_until(lambda: usb_ttys(), 30))
        while_held = usb_ttys()
        self.assertEqual(lamps_lit(prog.screenshot()), LIT)
        prog.key("Escape")
        self.assertEqual(prog.wait(), 0)
        self.assertEqual(holders("/dev/ttyUSB"), [])
        # Once it ended, a re-plug gives the first name again.
        host("unplug")
        self.assertTrue(wait_until(lambda: not usb_ttys(), 30))
        host("plug")
        self.assertTrue(wait_until(lambda: usb_ttys(), 30))
        note("after the unplug pinvista held %s; plugged back meanwhile: %s; after its end: %s"
             % (held_device, while_held, usb_ttys()))
        self.assertEqual(held_device, [FTDI + " (deleted)"])
        self.assertEqual(while_held, ["/dev/ttyUSB1"])
        self.assertEqual(usb_ttys(), [FTDI])

    def test_7_cdc_acm_panel(self):
        self.check_panel(ACM, 2)
        first = self.start(ACM)
        second = UserProgram(ACM, display=self.display, cwd=self.home, program=PROGRAM)
        with second:
            self.assertEqual(second.wait(timeout=60), 255)
        self.assertIn(IN_USE.encode(), second.errors)
        first.proc.send_signal(signal.SIGKILL)
        first.proc.wait(timeout=30)
        self.assertTrue(wait_until(lambda: holders(ACM) == [], 10))
        self.assertEqual(stty(ACM).returncode, 0)

    def test_7b_cdc_acm_unplugged_in_mid_run(self):
        """The Uno's own kind of port unplugged: the guest's kernel lets the device go
        (its USB device deauthorized, as the kernel does for a device pulled out) and
        takes it back."""
        usb = os.path.dirname(os.path.realpath("/sys/class/tty/ttyACM0/device"))
        authorized = os.path.join(usb, "authorized")
        prog = self.start(ACM)
        self.set_pins(2, prog)
        with open(authorized, "w") as f:
            f.write("0")
        self.assertTrue(wait_until(lambda: not os.path.exists(ACM), 30), "still there")
        self.assertTrue(wait_until(lambda: GONE.search(prog.errors), 20), prog.errors)
        self.assertEqual(lamps_lit(prog.screenshot()), LIT)
        with open(authorized, "w") as f:
            f.write("1")
        self.assertTrue(wait_until(lambda: glob.glob("/dev/ttyACM*"), 30))
        while_held = sorted(glob.glob("/dev/ttyACM*"))
        prog.key("Escape")
        self.assertEqual(prog.wait(), 0)
        self.assertEqual(len(GONE.findall(prog.errors)), 1, prog.errors)
        self.assertEqual(holders("/dev/ttyACM"), [])
        with open(authorized, "w") as f:
            f.write("0")
        self.assertTrue(wait_until(lambda: not glob.glob("/dev/ttyACM*"), 30))
        with open(authorized, "w") as f:
            f.write("1")
        self.assertTrue(wait_until(lambda: os.path.exists(ACM), 30))
        note("cdc_acm: plugged back while held: %s; after pinvista's end: %s"
             % (while_held, sorted(glob.glob("/dev/ttyACM*"))))
        self.assertEqual(while_held, ["/dev/ttyACM1"])

    def test_8_plain_file_locked(self):
        """A plain file named as the device: the second program on it is refused by the
        file's lock, and the file keeps its bytes."""
        folder = tempfile.mkdtemp(dir="/tmp")
        os.chmod(folder, 0o777)
        path = os.path.join(folder, "pins.txt")
        with open(path, "w") as f:
            f.write("mine\n")
        os.chmod(path, 0o666)
        first = self.start(path)
        second = UserProgram(path, display=self.display, cwd=self.home, program=PROGRAM)
        with second:
            self.assertEqual(second.wait(timeout=60), 255)
        self.assertIn(IN_USE.encode(), second.errors)
        first.key("Escape")
        self.assertEqual(first.wait(), 0)
        with open(path) as f:
            self.assertTrue(f.read().startswith("mine\n"))

    def test_9_autopkgtests(self):
        """The package's own autopkgtests (debian/tests), run as autopkgtest runs them in a
        testbed, their Depends installed with the image: commands and panel, then purge,
        which ends the package's life in this guest."""
        for name in ("commands", "panel", "purge"):
            with self.subTest(name):
                scratch = tempfile.mkdtemp()
                sys.stdout.flush()
                # Their output straight to the console, as the host shows it.
                run = subprocess.run(["sh", "debian/tests/" + name], cwd="/job/src",
                                     env=dict(os.environ, AUTOPKGTEST_TMP=scratch),
                                     stdin=subprocess.DEVNULL, timeout=600)
                self.assertEqual(run.returncode, 0, name)


if __name__ == "__main__":
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    count = result.testsRun - len(result.skipped)
    bad = len(result.failures) + len(result.errors)
    print("tests: %d passed, %d failed" % (count - bad, bad), flush=True)
    sys.exit(0 if result.wasSuccessful() else 1)
