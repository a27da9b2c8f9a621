"""The whole program under valgrind's memcheck: start-up, replies, button clicks and the
normal end on Escape, in a real window under Xvfb with a scripted board on a pty.

Passes when memcheck finds no error and nothing definitely lost (--errors-for-leak-kinds=
definite makes such a leak an error). Leaks inside the system libraries are suppressed in
pinvista.supp, each with its reason; a leak whose stack runs through our own code is ours.
"""

import os
import re
import shutil
import tempfile
import unittest

from pvtest import PROGRAM, Board, Display, Program, box_shows, lamps_lit, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPRESSIONS = os.path.join(HERE, "pinvista.supp")
ERROR_STATUS = 99  # memcheck's status when it found errors; the program never returns it


@unittest.skipUnless(shutil.which("valgrind"), "valgrind is not installed")
class Memcheck(unittest.TestCase):
    def test_full_run_is_clean(self):
        work = tempfile.mkdtemp(prefix="pinvista-memcheck-")
        self.addCleanup(shutil.rmtree, work)
        log = os.path.join(work, "memcheck.log")
        memcheck = ["--tool=memcheck", "--leak-check=full", "--show-leak-kinds=definite",
                    "--errors-for-leak-kinds=definite", "--error-exitcode=%d" % ERROR_STATUS,
                    "--num-callers=40", "--gen-suppressions=all",
                    "--suppressions=" + SUPPRESSIONS, "--log-file=" + log]
        with Display() as display, Board() as board, \
                Program(*memcheck, PROGRAM, board.path, program="valgrind",
                        display=display) as prog:
            prog.wait_for_output("MODO LINUX\n", timeout=120)
            for x, y in [(50, 442), (50, 412), (300, 300), (50, 382)]:  # .3, .5, none, 1 S
                prog.click(x, y)
            self.assertTrue(board.wait_for_commands(5, 30))
            board.send(b"PORTB=42\r\nPORTC=37\r\nPORTD=128\r\nnoise\r\n" + b"x" * 150 + b"\n")
            board.send(b"PORTB=4\x002\r\nPORTC=\xe9\xff\r\n\r\n")
            want = {"Dig10", "Dig7"}
            shot = prog.wait_for_screen(lambda s: lamps_lit(s) == want, timeout=60)
            self.assertEqual(lamps_lit(shot), want)
            self.assertTrue(box_shows(shot, 3, "1000 mS"))
            prog.key("Escape", hold=1.0)  # a loop turn is slow under valgrind
            status = prog.wait(timeout=120)
        with open(log, errors="replace") as f:
            report = f.read()
        self.assertEqual(status, 0, report)
        self.assertRegex(report, r"ERROR SUMMARY: 0 errors", report)
        lost = re.search(r"definitely lost: ([\d,]+) bytes", report)
        if lost:  # no line at all when nothing leaked
            self.assertEqual(lost.group(1), "0", report)


if __name__ == "__main__":
    unittest.main()
