"""pinvista on board 1, behind qemu's FTDI adapter (the guest's ftdi_sio, /dev/ttyUSB0),
which the host plugs and unplugs. Each case starts with the adapter as /dev/ttyUSB0 and
leaves it so."""

import os
import signal
import time

from guestkit import (FTDI, GONE, LIT, GuestWindowCase, Program, PvuserProgram, cpu_share,
                      ftdi_first_state, holders, stty, ttys)
from hostlink import board_log, host, log_count, note
from pvtest import BOXES, button_state, click_button, lamps_lit, wait_until


def line_settings(since):
    return [text for _, _, kind, text in board_log(1, since) if kind == "line"]


class FtdiPort(GuestWindowCase):
    def setUp(self):
        ftdi_first_state()
        self.addCleanup(ftdi_first_state)

    def test_panel_and_line(self):
        # Another program's settings first (19200, two stop bits): pinvista's must replace
        # them on the wire, as the board sees them.
        since = log_count(1)
        self.assertEqual(stty(FTDI, "19200", "cstopb", "raw", "-echo").returncode, 0)
        with open(FTDI, "wb", buffering=0) as port:
            port.write(b"\n")
        wait_until(lambda: "19200 8N2" in line_settings(since), 20)
        self.assertEqual(line_settings(since)[-1:], ["19200 8N2"])
        since = log_count(1)
        self.check_panel(FTDI, 1)
        self.assertEqual(line_settings(since)[-1:], ["9600 8N1"])

    def test_exclusive_and_killed(self):
        first = self.start(FTDI)
        self.set_pins(1, first)
        # Another user's program gets EBUSY from the driver; root's open gets through, and
        # the program then sees the port's exclusive mode (TIOCGEXCL) and refuses too.
        for kind in (PvuserProgram, Program):
            with self.subTest(kind.__name__):
                self.refused(FTDI, kind)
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

    def test_replug_resets_the_board(self):
        """A guest's open cannot reset the board (qemu's modem-line call on a pty fails), but
        a re-plug closes and opens the board's line, as unplugging a real Uno does."""
        since = log_count(1)
        start = time.monotonic()
        host("replug")
        self.assertTrue(wait_until(lambda: os.path.exists(FTDI), 30), ttys("/dev/ttyUSB"))
        note("re-plug (device_del, chardev-remove, chardev-add, device_add) until %s is back:"
             " %.1f s" % (FTDI, time.monotonic() - start))

        def seen():
            return [(kind, text) for _, _, kind, text in board_log(1, since)
                    if kind in ("port", "reset")]
        wait_until(lambda: len(seen()) >= 3, 20)
        self.assertEqual(seen()[:3], [("port", "closed"), ("port", "open"),
                                      ("reset", "port-open")], seen())
        prog = self.start(FTDI)
        self.set_pins(1, prog)
        prog.key("Escape")
        self.assertEqual(prog.wait(), 0)

    def test_unplugged_in_mid_run(self):
        prog = self.start(FTDI)
        self.set_pins(1, prog)
        before = cpu_share(prog.proc.pid)
        host("unplug")
        self.assertTrue(wait_until(lambda: not os.path.exists(FTDI), 30), "still there")
        # Said on stderr, with the window and the console as they were.
        self.assertTrue(wait_until(lambda: GONE.search(prog.errors), 20), prog.errors)
        output = prog.output
        after = cpu_share(prog.proc.pid)
        note("pinvista's CPU (share of one vCPU) before the unplug %.3f, after %.3f"
             % (before, after))
        # No busy loop: a spinning program takes most of a vCPU whatever the load.
        self.assertLess(after, max(2.5 * before, 0.25))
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
        self.assertTrue(wait_until(lambda: ttys("/dev/ttyUSB"), 30))
        while_held = ttys("/dev/ttyUSB")
        self.assertEqual(lamps_lit(prog.screenshot()), LIT)
        prog.key("Escape")
        self.assertEqual(prog.wait(), 0)
        self.assertEqual(len(GONE.findall(prog.errors)), 1, prog.errors)  # said once
        self.assertEqual(holders("/dev/ttyUSB"), [])
        # Once it ended, a re-plug gives the first name again.
        host("unplug")
        self.assertTrue(wait_until(lambda: not ttys("/dev/ttyUSB"), 30))
        host("plug")
        self.assertTrue(wait_until(lambda: ttys("/dev/ttyUSB"), 30))
        note("after the unplug pinvista held %s; plugged back meanwhile: %s; after its end: %s"
             % (held_device, while_held, ttys("/dev/ttyUSB")))
        self.assertEqual(held_device, [FTDI + " (deleted)"])
        self.assertEqual(while_held, ["/dev/ttyUSB1"])
        self.assertEqual(ttys("/dev/ttyUSB"), [FTDI])
