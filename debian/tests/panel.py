#!/usr/bin/env python3
"""The installed package in a window under Xvfb, as a user meets it, each program started
from an unrelated folder: pinvista on a fake board on a pseudo-terminal, named by a
relative path, and pinvista-demo on the virtual board running the packaged firmware. In
each, the lamps follow the board, ".3 S" sets the poll interval to 300 ms, and Escape
ends the program with 0. Run by debian/tests/panel (the harness on PYTHONPATH)."""

import os
import signal
import sys
import tempfile
import unittest

from pvtest import (BOXES, Board, Program, WindowTestCase, assert_poll_pace, button_state,
                    check_sdl_library, click_button, lamps_lit, processes_running, wait_until)

BOARD = "/usr/lib/pinvista/pinvista-board"
PROGRAM = "/usr/lib/pinvista/pinvista"
REPLIES = [(b"PORTB=42\r\nPORTC=37\r\nPORTD=128\r\n",
            {"Dig9", "Dig11", "Dig13", "An0", "An2", "An5", "Dig7"}),
           (b"PORTB=1\r\nPORTC=0\r\nPORTD=12\r\n", {"Dig8", "Dig2", "Dig3"})]


def interval_box(shot):
    """The poll interval's box, as pixels."""
    x, y = BOXES[3]
    return shot.crop(x, y, 120, 25)


class Installed(WindowTestCase):
    """In the order of their names: the first case's ".3 S", whose 300 ms the board's polls
    prove, gives the picture of the interval box that the demo's must show."""

    box_300 = None

    def setUp(self):
        self.elsewhere = tempfile.mkdtemp(prefix="pinvista-user-")

    def tell(self, prog):
        """What the programs said, and an end to any left running (the launcher's kill
        leaves its children), so that a failed case shows why and ends."""
        sys.stdout.write("output: %r\nerrors: %r\n" % (prog.output, prog.errors))
        for path in (PROGRAM, BOARD):
            for pid in processes_running(path):
                os.kill(pid, signal.SIGKILL)

    def press_300(self, prog, before):
        """Clicks ".3 S": the button shows pressed while held, and the interval box changes
        from `before` (the start-up "2000 mS") and keeps its new look after the release.
        Returns the box's picture."""
        held, _, released = click_button(prog, ".3 S")
        self.assertEqual(button_state(held, ".3 S"), "pressed")
        self.assertEqual(button_state(released, ".3 S"), "released")
        box = interval_box(released)
        self.assertNotEqual(box, interval_box(before))
        self.assertEqual(interval_box(held), box)
        return box

    def test_1_panel_follows_a_fake_board(self):
        with Board() as board:
            # The launcher runs the program in its data folder: it hands it the path
            # made absolute.
            device = os.path.relpath(board.path, self.elsewhere)
            prog = self.launch(device, cwd=self.elsewhere, program="/usr/bin/pinvista")
            self.addCleanup(self.tell, prog)
            self.assertEqual(prog.output, ("pinvista\n%s\nControlador Arduino mediante "
                                           "interfaz %s\nMODO LINUX\n"
                                           % (board.path, board.path)).encode())
            self.assertEqual(prog.window_size(), (640, 480))
            self.assertTrue(board.wait_for_commands(1, 10), "no start-up command")
            for data, lit in REPLIES:
                board.send(data)
                shot = prog.wait_for_screen(lambda s: lamps_lit(s) == lit)
                self.assertEqual(lamps_lit(shot), lit, data)
            box = self.press_300(prog, shot)
            # The polls then come every 300 ms (plus at most a loop turn), as the board
            # sees them: late by as much as the pty and a loaded (or emulated) machine make
            # them.
            polls = len(board.poll_times())
            self.assertTrue(wait_until(lambda: len(board.poll_times()) >= polls + 10, 20))
            assert_poll_pace(self, board.poll_times()[-9:], 0.3, 0.3 + 0.2)
            prog.key("Escape")
            self.assertEqual(prog.wait(), 0)
            Installed.box_300 = box

    def test_2_demo_lights_the_virtual_boards_pins(self):
        prog = Program(display=self.display, cwd=self.elsewhere,
                       program="/usr/bin/pinvista-demo").__enter__()
        self.addCleanup(prog.__exit__, None, None, None)
        self.addCleanup(self.tell, prog)
        prog.wait_for_output("MODO LINUX\n", timeout=60)
        self.assertTrue(prog.output.startswith(b"pinvista\n/dev/pts/"), prog.output)
        self.assertEqual(len(processes_running(BOARD)), 1, "one virtual board")
        prog.find_window()
        panel = processes_running(PROGRAM)
        self.assertEqual(len(panel), 1, "one pinvista")
        check_sdl_library(self, panel[0])
        first = prog.wait_for_screen(lambda s: lamps_lit(s), timeout=30)
        lit = lamps_lit(first)
        self.assertTrue(lit)
        box = self.press_300(prog, first)
        if Installed.box_300 is not None:
            self.assertEqual(box, Installed.box_300, "the interval box does not show 300 mS")
        later = prog.wait_for_screen(lambda s: lamps_lit(s) not in (set(), lit), timeout=30)
        self.assertNotIn(lamps_lit(later), (set(), lit))
        prog.key("Escape")
        self.assertEqual(prog.wait(), 0)
        self.assertTrue(wait_until(lambda: not processes_running(BOARD), 10),
                        "the virtual board outlived the demo")


if __name__ == "__main__":
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
