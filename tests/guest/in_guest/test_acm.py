"""pinvista on board 2, behind the guest's own CDC ACM device (dummy_hcd and the serial
gadget, relayed to the host's second line): the guest's cdc_acm drives it as it drives an
Uno, as /dev/ttyACM0. Each case starts with the device as /dev/ttyACM0 and leaves it so."""

import os
import signal

from guestkit import (ACM, GONE, LIT, GuestWindowCase, acm_authorize, acm_first_state,
                      holders, stty, ttys)
from hostlink import note
from pvtest import lamps_lit, wait_until


class AcmPort(GuestWindowCase):
    def setUp(self):
        acm_first_state()
        self.addCleanup(acm_first_state)

    def test_panel(self):
        self.check_panel(ACM, 2)
        first = self.start(ACM)
        self.refused(ACM)
        first.proc.send_signal(signal.SIGKILL)
        first.proc.wait(timeout=30)
        self.assertTrue(wait_until(lambda: holders(ACM) == [], 10))
        self.assertEqual(stty(ACM).returncode, 0)

    def test_unplugged_in_mid_run(self):
        """The Uno's own kind of port unplugged: the guest's kernel lets the device go
        (its USB device deauthorized, as the kernel does for a device pulled out) and
        takes it back."""
        prog = self.start(ACM)
        self.set_pins(2, prog)
        acm_authorize("0")
        self.assertTrue(wait_until(lambda: not os.path.exists(ACM), 30), "still there")
        self.assertTrue(wait_until(lambda: GONE.search(prog.errors), 20), prog.errors)
        self.assertEqual(lamps_lit(prog.screenshot()), LIT)
        acm_authorize("1")
        self.assertTrue(wait_until(lambda: ttys("/dev/ttyACM"), 30))
        while_held = ttys("/dev/ttyACM")
        prog.key("Escape")
        self.assertEqual(prog.wait(), 0)
        self.assertEqual(len(GONE.findall(prog.errors)), 1, prog.errors)
        self.assertEqual(holders("/dev/ttyACM"), [])
        acm_authorize("0")
        self.assertTrue(wait_until(lambda: not ttys("/dev/ttyACM"), 30))
        acm_authorize("1")
        self.assertTrue(wait_until(lambda: os.path.exists(ACM), 30))
        note("cdc_acm: plugged back while held: %s; after pinvista's end: %s"
             % (while_held, ttys("/dev/ttyACM")))
        self.assertEqual(while_held, ["/dev/ttyACM1"])
