"""End to end: pinvista in a real window under Xvfb, on the virtual board running the real
firmware behind the real bootloader. pinvista's opening of the port resets the board, so
its start-up lines and first polls go to the bootloader; the lamps must then follow the
simulated pins, and the ".5 S" button must make the board see polls every 500 ms."""

import unittest

from boardrig import VirtualBoard, wait_until
from pvtest import WindowTestCase, assert_poll_pace, box_shows, lamps_lit

# Pins at board start, then changed by the script once the panel is up.
START = ["0 B 0x01", "0 C 0x20", "0 D 0x04"]
CHANGE_MS = 2500
CHANGED = ["%d B 0x2A" % CHANGE_MS, "%d C 0x05" % CHANGE_MS, "%d D 0x84" % CHANGE_MS]


class PanelOnBoard(WindowTestCase):
    def start(self, script):
        board = VirtualBoard(script=script, client=False).__enter__()
        self.addCleanup(board.__exit__, None, None, None)
        return board, self.launch(board.path)

    def test_lamps_follow_the_pins(self):
        board, prog = self.start(START + CHANGED)
        board.wait_for_sketch(0)  # pinvista's open reset the board
        # Each step: the stdin command that sets the pins (none: the script's change), the
        # levels the board then logs, the lamps that must be lit, the PORTB box.
        # PD0/PD1, the idle serial line, read high.
        steps = [(None, "D 135", {"Dig9", "Dig11", "Dig13", "An0", "An2", "Dig7", "Dig2"},
                  "PORTB=42"),
                 ("B 0", "B 0", {"An0", "An2", "Dig7", "Dig2"}, "PORTB=0"),
                 ("C 0x3F", "C 63", {"An0", "An1", "An2", "An3", "An4", "An5", "Dig7", "Dig2"},
                  "PORTB=0"),
                 ("D 0xFF", "D 255", {"An%d" % i for i in range(6)} |
                  {"Dig%d" % n for n in range(2, 8)}, "PORTB=0")]
        for command, levels, lit, box in steps:
            with self.subTest(command=command or "script"):
                if command:
                    board.command(command)
                board.wait_for_log("pins", levels, timeout=15)
                shot = prog.wait_for_screen(lambda s: lamps_lit(s) == lit, timeout=15)
                self.assertEqual(lamps_lit(shot), lit)
                self.assertTrue(box_shows(shot, 0, box), box)
        # What pinvista sent before the sketch was up got no answer.
        started = board.sketch_start(0)
        early = [ms for ms, _ in board.log_lines("in") if ms < started]
        self.assertTrue(early, "pinvista sent nothing during the reset and the bootloader")
        self.assertFalse([ms for ms, _ in board.log_lines("out") if ms < started])
        self.assertEqual(prog.stop(), 0)

    def test_half_second_button_sets_the_board_poll_rate(self):
        board, prog = self.start(START)
        board.wait_for_log("in", "IPORTD", timeout=15)  # polled at least once
        prog.click(50, 412)
        clicked = len(board.log_lines("in"))
        # The pending 2000 ms deadline runs out first; then seven polls at the new rate.
        self.assertTrue(wait_until(
            lambda: len([1 for _, t in board.log_lines("in")[clicked:] if t == "IPORTB"]) >= 8,
            20))
        times = [ms / 1000 for ms, t in board.log_lines("in")[clicked:] if t == "IPORTB"]
        # The first may still be the old deadline's, if it came before the click was taken.
        # Then 500 ms, plus up to one turn of the program's loop (100 ms and its work), as
        # the board sees them: its ticks read the pty, each poll late by how long a loaded
        # machine kept the board waiting. Well clear of the 300 and 1000 ms of the other
        # buttons.
        assert_poll_pace(self, times[1:], 0.5, 0.5 + 0.15)
        self.assertEqual(prog.stop(), 0)


if __name__ == "__main__":
    unittest.main()
