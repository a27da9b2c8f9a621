"""The window under a flood from the board: a pty writing as fast as the program reads.
Each line is painted and shown as it comes, so a stream of short lines costs the loop time,
not bytes: the drain of a turn is bounded by time too, and the window still answers, the
polls still go out, and no byte read is lost. The figures are in the benchmarks; the bounds
here are ones the unbounded drain blew by seconds (14 s for Escape, up to 17 s for a close,
no poll in 30 s)."""

import time
import unittest

from pvtest import Board, Flood, WindowTestCase, box_shows, wait_until

FLOODS = [
    ("bare line feeds", b"\n" * 4096),
    ("replies", b"PORTB=42\r\n" * 400),
]
ANSWER_WITHIN = 3.0  # s; the loop's own turn is 0.1 s plus at most 0.1 s of drain


class Flooded(WindowTestCase):
    def start(self, chunk):
        board = Board().__enter__()
        self.addCleanup(board.close)
        prog = self.launch(board.path)
        flood = Flood(board, chunk).__enter__()
        self.addCleanup(flood.__exit__)
        return board, prog, flood

    def test_polls_go_on_and_escape_ends_the_run(self):
        for name, chunk in FLOODS:
            with self.subTest(name):
                board, prog, flood = self.start(chunk)
                time.sleep(0.5)
                polls = len(board.poll_times())
                # Two more polls at the 2000 ms interval: the link phase gets to its timer.
                self.assertTrue(wait_until(lambda: len(board.poll_times()) >= polls + 2, 8),
                                "%d polls in 8 s of flood" % (len(board.poll_times()) - polls))
                start = time.monotonic()
                prog.key("Escape", hold=0.4)  # a firm press, not a long hold
                self.assertEqual(prog.wait(timeout=20), 0)
                self.assertLess(time.monotonic() - start, ANSWER_WITHIN)

    def test_close_ends_the_run(self):
        board, prog, flood = self.start(FLOODS[0][1])
        time.sleep(1.0)
        start = time.monotonic()
        prog.close_window()
        self.assertEqual(prog.wait(timeout=30), 0)
        self.assertLess(time.monotonic() - start, ANSWER_WITHIN)

    def test_a_reply_after_the_flood_is_shown(self):
        # What the drain leaves in the port is read in the next turns: the reply sent
        # straight after the flood is decoded whole, none of its bytes dropped. The pty
        # still holds up to some 12 KB of line feeds then, seconds of reading (more under
        # the sanitizers).
        board, prog, flood = self.start(b"\n" * 4096)
        time.sleep(1.5)
        flood.__exit__()
        board.send(b"PORTB=63\r\n")
        shot = prog.wait_for_screen_while_reading(lambda s: box_shows(s, 0, "PORTB=63"))
        self.assertTrue(box_shows(shot, 0, "PORTB=63"), "%d bytes unread" % board.unread())


if __name__ == "__main__":
    unittest.main()
