#!/usr/bin/env python3
"""The package, installed with apt, as a user on another release meets it: run inside the
Debian 13 root of scripts/test-debian13, where the package built on Debian 12 has just
been installed. pinvista on a scripted board and pinvista-demo on the virtual board, each
from an unrelated folder under Xvfb, on the system's SDL 1.2 (sdl12-compat there); then
apt-get purge, which must leave none of the package's files. The cases run in the order
of their names (the purge last).

Environment: PINVISTA_BUILD=/usr/share/pinvista (the harness's reference picture is the
installed sprite sheet), PYTHONPATH including tests/harness. Ends with "N passed, N failed".
"""

import os
import subprocess
import sys
import tempfile
import unittest

from pvtest import (OPENGL_LIBRARIES, Board, Program, WindowTestCase, assert_demo_runs,
                    lamps_lit, mapped_libraries, sdl12_is_compat)

REPLIES = [(b"PORTB=42\r\nPORTC=37\r\nPORTD=128\r\n",
            {"Dig9", "Dig11", "Dig13", "An0", "An2", "An5", "Dig7"}),
           (b"PORTB=1\r\nPORTC=0\r\nPORTD=12\r\n", {"Dig8", "Dig2", "Dig3"})]
BOARD = "/usr/lib/pinvista/pinvista-board"


def run(*args):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True)


class Installed(WindowTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.elsewhere = tempfile.mkdtemp(prefix="pinvista-user-")

    def check_sdl(self, pid):
        """The system's SDL 1.2, which is sdl12-compat here, and no OpenGL: the program
        chooses SDL 2's software renderer itself."""
        libs = mapped_libraries(pid)
        sdl = [p for p in libs if os.path.basename(p).startswith("libSDL-1.2.so")]
        self.assertEqual(len(sdl), 1, sdl)
        self.assertTrue(sdl12_is_compat(sdl[0]), sdl)
        self.assertEqual([p for p in libs if os.path.basename(p).startswith(OPENGL_LIBRARIES)],
                         [])

    def test_1_panel_follows_a_board(self):
        self.assertEqual(run("dpkg-query", "-W", "-f=${db:Status-Status}", "pinvista").stdout,
                         "installed")
        with Board() as board:
            device = os.path.relpath(board.path, self.elsewhere)
            prog = Program(device, display=self.display, cwd=self.elsewhere,
                           program="/usr/bin/pinvista").__enter__()
            self.addCleanup(prog.__exit__, None, None, None)
            prog.wait_for_output("MODO LINUX\n")
            self.assertEqual(prog.output, ("pinvista\n%s\nControlador Arduino mediante interfaz "
                                           "%s\nMODO LINUX\n" % (board.path, board.path)).encode())
            prog.find_window()
            self.check_sdl(prog.proc.pid)
            self.assertEqual(prog.window_size(), (640, 480))
            self.assertTrue(board.wait_for_commands(1, 10), "no start-up command")
            for data, lit in REPLIES:
                board.send(data)
                shot = prog.wait_for_screen(lambda s: lamps_lit(s) == lit)
                self.assertEqual(lamps_lit(shot), lit, data)
            prog.key("Escape")
            self.assertEqual(prog.wait(), 0)

    def test_2_demo_shows_the_virtual_boards_pins(self):
        prog = Program(display=self.display, cwd=self.elsewhere,
                       program="/usr/bin/pinvista-demo").__enter__()
        self.addCleanup(prog.__exit__, None, None, None)
        assert_demo_runs(self, prog, BOARD)

    def test_3_purge_leaves_nothing(self):
        listed = run("dpkg-query", "-L", "pinvista").stdout.split("\n")
        owned = [p for p in listed if p.startswith("/") and not os.path.isdir(p)]
        self.assertIn("/usr/bin/pinvista", owned)
        purge = run("apt-get", "-y", "-q", "purge", "pinvista")
        self.assertEqual(purge.returncode, 0, purge.stdout)
        self.assertEqual([p for p in owned if os.path.lexists(p)], [])
        for folder in ("/usr/lib/pinvista", "/usr/share/pinvista", "/usr/share/doc/pinvista"):
            self.assertFalse(os.path.lexists(folder), folder)
        status = run("dpkg-query", "-W", "-f=${db:Status-Status}", "pinvista")
        self.assertTrue(status.returncode != 0 or status.stdout == "not-installed", status.stdout)


if __name__ == "__main__":
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    bad = len(result.failures) + len(result.errors)
    print("%d passed, %d failed" % (result.testsRun - bad - len(result.skipped), bad))
    sys.exit(1 if bad or not result.wasSuccessful() else 0)
