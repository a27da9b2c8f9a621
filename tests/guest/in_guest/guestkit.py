"""What the guest's cases share: the devices and their names, pinvista run as pvuser, the
fixtures that put the USB devices in their first state, and the window case's steps."""

import glob
import os
import re
import subprocess
import sys
import time

from hostlink import board_log, board_pins, host, log_count, note
from pace import pace_fault
from pvtest import Program, WindowTestCase, button_state, click_button, lamps_lit, wait_until

PROGRAM = "/usr/bin/pinvista"
HOME = "/home/pvuser"
FTDI = "/dev/ttyUSB0"
ACM = "/dev/ttyACM0"
BY_ID = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_PV0001-if00-port0"
# Ports set on the board, and the lamps they light (D0 and D1 are the line itself).
PINS = [("B 0x2A", {"Dig9", "Dig11", "Dig13"}), ("C 0x25", {"An0", "An2", "An5"}),
        ("D 0x80", {"Dig7"})]
LIT = set().union(*(lit for _, lit in PINS))
IN_USE = "is in use by another program"
GONE = re.compile(rb"^pinvista: .*(gone|unplugged|hung up|hang-up).*$", re.M | re.I)
USER = dict(user="pvuser", group="pvuser", extra_groups=["dialout"])


class PvuserProgram(Program):
    """The program as pvuser, as a user runs it (root's opens get past exclusive mode)."""

    def __init__(self, *args, **options):
        super().__init__(*args, user=USER, **options)
        self.env.update(HOME=HOME, USER="pvuser", LOGNAME="pvuser")


def stty(device, *settings):
    return subprocess.run(["stty", "-F", device] + list(settings), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=30, **USER)


def driver(device):
    link = "/sys/class/tty/%s/device/driver" % os.path.basename(device)
    return os.path.basename(os.readlink(link)) if os.path.exists(link) else None


def ttys(prefix):
    return sorted(glob.glob(prefix + "*"))


def holders(prefix):
    """(pid, target) of the processes' descriptors on devices named prefix*."""
    found = []
    for fd in glob.glob("/proc/[0-9]*/fd/*"):
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith(prefix):
            found.append((int(fd.split("/")[2]), target))
    return found


def cpu_share(pid, seconds=6):
    """The share of one CPU the process used over `seconds` of wall time."""
    def used():
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    start, at = used(), time.monotonic()
    time.sleep(seconds)
    return (used() - start) / (time.monotonic() - at)


def first_name(prefix, first, plug, unplug, settled):
    """The device of PREFIX plugged in (PLUG) under its first name FIRST, held by no one: a
    number taken while a dead port was held is given back by unplugging and plugging it
    again; SETTLED says when its names are all there."""
    plug()
    wait_until(lambda: ttys(prefix), 30)
    if ttys(prefix) != [first] and not holders(prefix):
        unplug()
        wait_until(lambda: not ttys(prefix), 30)
        plug()
        wait_until(lambda: ttys(prefix), 30)
    if not wait_until(settled, 30):
        raise AssertionError("no %s: %s" % (first, ttys("/dev/tty")))


def ftdi_first_state():
    """Board 1's adapter plugged in as /dev/ttyUSB0 (its by-id name on it), held by no one."""
    first_name("/dev/ttyUSB", FTDI, lambda: host("plugged") or host("plug"),
               lambda: host("unplug"), lambda: os.path.realpath(BY_ID) == FTDI)


_gadget = []  # the CDC ACM gadget's USB device in sysfs, once seen


def acm_authorize(value):
    with open(os.path.join(_gadget[0], "authorized"), "w") as f:
        f.write(value)


def acm_first_state():
    """The CDC ACM gadget authorized (plugged in) as /dev/ttyACM0, held by no one."""
    if not _gadget and ttys("/dev/ttyACM"):
        # The tty's device is the interface; its folder's parent is the USB device.
        device = os.path.realpath("/sys/class/tty/%s/device" % os.path.basename(
            ttys("/dev/ttyACM")[0]))
        _gadget.append(os.path.dirname(device))
    if not _gadget:
        raise AssertionError("no CDC ACM device: %s" % ttys("/dev/tty"))
    first_name("/dev/ttyACM", ACM, lambda: acm_authorize("1"), lambda: acm_authorize("0"),
               lambda: ttys("/dev/ttyACM") == [ACM])


class GuestWindowCase(WindowTestCase):
    """A case with pinvista's window on the class's display; each leaves no pinvista
    running (its programs are ended by the case's cleanups)."""

    def start(self, device, kind=PvuserProgram):
        prog = kind(device, display=self.display, cwd=HOME, program=PROGRAM).__enter__()
        self.addCleanup(prog.__exit__, None, None, None)
        self.addCleanup(lambda: sys.stdout.write("output: %r\nerrors: %r\n"
                                                 % (prog.output, prog.errors)))
        prog.wait_for_output("MODO LINUX\n")
        prog.find_window()
        return prog

    def refused(self, device, kind=PvuserProgram):
        """A second program on `device`: it ends with 255 and says the port is in use."""
        second = kind(device, display=self.display, cwd=HOME, program=PROGRAM)
        with second:
            self.assertEqual(second.wait(timeout=60), 255)
        self.assertIn(IN_USE.encode(), second.errors)

    def set_pins(self, board, prog):
        """Sets the board's ports; the lamps follow (the poll comes every 2 s at first)."""
        for command, _ in PINS:
            board_pins(board, command)
        shot = prog.wait_for_screen(lambda s: lamps_lit(s) == LIT, timeout=30)
        self.assertEqual(lamps_lit(shot), LIT)
        return shot

    def check_panel(self, device, board):
        """The user's path: the lamps follow the board, ".3 S" makes the polls come every
        300 ms as the board sees them, Escape ends with 0 and nothing holds the port.
        Returns the line settings the board saw meanwhile."""
        since = log_count(board)
        prog = self.start(device)
        self.assertEqual(prog.output, ("pinvista\n%s\nControlador Arduino mediante "
                                       "interfaz %s\nMODO LINUX\n" % (device, device)).encode())
        self.set_pins(board, prog)
        # Another look at the pins: they follow a change too.
        board_pins(board, "B 0x01")
        shot = prog.wait_for_screen(lambda s: "Dig8" in lamps_lit(s), timeout=30)
        self.assertEqual(lamps_lit(shot), (LIT - {"Dig9", "Dig11", "Dig13"}) | {"Dig8"})
        _, _, released = click_button(prog, ".3 S")
        self.assertEqual(button_state(released, ".3 S"), "released")
        count = log_count(board)

        def polls():
            return [ms for _, ms, kind, text in board_log(board, count)
                    if kind == "in" and text == "IPORTB"]
        self.assertTrue(wait_until(lambda: len(polls()) >= 13, 60), polls())
        # The first may still be on its way from before the click, and the second then
        # comes at the old deadline.
        times = polls()[1:]
        note("%s: poll gaps after .3 S (board ms): %s"
             % (device, [b - a for a, b in zip(times, times[1:])]))
        self.assertIsNone(pace_fault(times, 300, 500), times)
        prog.key("Escape")
        self.assertEqual(prog.wait(), 0)
        self.assertEqual(holders(device), [])
        lines = [text for _, _, kind, text in board_log(board, since) if kind == "line"]
        note("%s: line settings the board saw: %s" % (device, lines))
        return lines
