"""The board firmware in the virtual board, over its pseudo-terminal, without the panel:
what the pins read as, which lines get an answer, bursts of polls, and the virtual
board's own process behaviour."""

import os
import subprocess
import tempfile
import time
import unittest

from boardrig import BOARD, VirtualBoard, read_text, wait_until


def process_gone(pid):
    """Whether the process has ended: no entry in /proc, or a zombie. The entry may go
    between the open and the read (ESRCH, or nothing read)."""
    try:
        fields = read_text("/proc/%d/stat" % pid).rsplit(")", 1)[-1].split()
    except (FileNotFoundError, ProcessLookupError):
        return True
    return not fields or fields[0] == "Z"


class PinReplies(unittest.TestCase):
    def test_script_levels(self):
        with VirtualBoard(script=["0 B 42", "0 C 0x3F", "# a comment", "",
                                  "0 D 0xFC   # PD0/PD1: the idle serial line, high"]) as board:
            for poll, reply in [("IPORTB", "PORTB=42"),
                                ("IPORTC", "PORTC=63"),
                                ("IPORTD", "PORTD=255")]:
                with self.subTest(poll=poll):
                    self.assertEqual(board.ask(poll), reply)

    def test_stdin_commands(self):
        # Each command is applied (seen in the log) before its poll goes out.
        cases = [("B 0", "IPORTB", "PORTB=0"),
                 ("B 255", "IPORTB", "PORTB=255"),
                 ("B 0x07", "IPORTB", "PORTB=7"),
                 ("C 0x7F", "IPORTC", "PORTC=127"),
                 ("C 0xFF", "IPORTC", "PORTC=127"),   # PC7 does not exist
                 ("D 0x00", "IPORTD", "PORTD=3"),     # PD0/PD1: the idle serial line
                 ("D 0x03", "IPORTD", "PORTD=3"),     # ... which no script can drive
                 ("d 0x80", "IPORTD", "PORTD=131"),
                 ("D 0xFC", "IPORTD", "PORTD=255")]
        with VirtualBoard(script=["0 B 1", "0 C 1", "0 D 4"]) as board:
            for command, poll, reply in cases:
                with self.subTest(command=command):
                    before = len(board.log_lines("pins"))
                    board.command(command)
                    wait_until(lambda: len(board.log_lines("pins")) > before, 5)
                    self.assertEqual(board.ask(poll), reply)

    def test_bad_stdin_command_is_reported_and_skipped(self):
        with VirtualBoard(script=["0 B 1"]) as board:
            board.command("Q 1")
            board.command("B 300")
            board.command("B 5")
            board.wait_for_log("pins", "B 5")
            self.assertEqual(board.ask("IPORTB"), "PORTB=5")
            status, errors = board.stop()
        self.assertEqual(status, 0)
        self.assertIn("bad port \"Q\"", errors)
        self.assertIn("bad value \"300\"", errors)

    def test_script_change_happens_at_its_time(self):
        # Script times count from the board's power-on: without the reset on open, the
        # sketch is already up at 400 ms.
        with VirtualBoard(script=["0 B 1", "400 B 2"], args=["--no-reset"]) as board:
            replies = []
            while "PORTB=2" not in replies and len(replies) < 200:
                replies.append(board.ask("IPORTB"))
                time.sleep(0.02)
            change_ms = board.wait_for_log("pins", "B 2")
        self.assertGreaterEqual(change_ms, 400)
        self.assertLess(change_ms, 410)
        # The old value up to the change, then the new one: nothing else, no gap.
        first_new = replies.index("PORTB=2")
        self.assertGreater(first_new, 0)
        self.assertEqual(set(replies[:first_new]), {"PORTB=1"})


class LineHandling(unittest.TestCase):
    """Every case is followed by one poll; the poll's reply must be the only line back."""

    @classmethod
    def setUpClass(cls):
        cls.board = VirtualBoard(script=["0 B 42"]).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.board.__exit__(None, None, None)

    def only_reply_after(self, data):
        self.board.send(data + b"IPORTB\n")
        return self.board.read_lines(1)

    def test_lines_that_get_no_reply(self):
        cases = [b"NOAUTO\n",
                 b"\n",
                 b"\r\n",
                 b"\nNOAUTO\n",                 # the Linux start-up
                 b"LUMO43\n",                   # the Windows greeting, whole
                 b"L" + b"NOAUTO\n",            # its first byte only, then the start-up
                 b"IPORTX\n",
                 b"iportb\n",
                 b"IPORT\n",
                 b"IPORTBB\n",
                 b" IPORTB\n",
                 b"PORTB=42\n",                 # a reply sent back
                 b"\x00\xff\x1b[A\n",
                 b"X" * 500 + b"\n",            # overlong
                 b"IPORTB" * 20 + b"\n"]        # overlong, made of polls
        for data in cases:
            with self.subTest(data=data[:40]):
                self.assertEqual(self.only_reply_after(data), ["PORTB=42"])

    def test_forms_of_a_poll_that_are_answered(self):
        cases = [b"IPORTB\r\n",                 # CR LF line end
                 b"IPO\rRTB\n",                 # a CR anywhere is ignored
                 b"\r\rIPORTB\n"]
        for data in cases:
            with self.subTest(data=data):
                self.board.send(data)
                self.assertEqual(self.board.read_lines(1), ["PORTB=42"])

    def test_poll_split_over_writes(self):
        self.board.send(b"IPO")
        time.sleep(0.1)
        self.board.send(b"RTB")
        time.sleep(0.1)
        self.board.send(b"\n")
        self.assertEqual(self.board.read_lines(1), ["PORTB=42"])


class Bursts(unittest.TestCase):
    def test_sixty_back_to_back_polls_all_answered_in_order(self):
        polls = ["IPORTB", "IPORTC", "IPORTD"] * 20
        want = {"IPORTB": "PORTB=255", "IPORTC": "PORTC=127", "IPORTD": "PORTD=255"}
        with VirtualBoard(script=["0 B 255", "0 C 127", "0 D 255"]) as board:
            board.send("".join(p + "\n" for p in polls).encode())
            lines = board.read_lines(len(polls), timeout=20)
            # Nothing more than one reply per poll.
            self.assertEqual(board.read_lines(1, timeout=0.3), [])
        self.assertEqual(lines, [want[p] for p in polls])


class Process(unittest.TestCase):
    def test_link_points_at_the_pty_and_goes_on_stop(self):
        with tempfile.TemporaryDirectory() as d:
            link = os.path.join(d, "ttyBOARD")
            with VirtualBoard(args=["--link", link], client=False) as board:
                self.assertEqual(os.readlink(link), board.path)
                status, _ = board.stop()
            self.assertEqual(status, 0)
            self.assertFalse(os.path.lexists(link))

    def test_ends_when_its_parent_ends(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "out")
            # A shell starts the board in the background and leaves.
            shell = subprocess.Popen(["sh", "-c", '"$0" >"$1" & echo $!; sleep 1', BOARD, out],
                                     stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
            pid = int(shell.stdout.readline())
            shell.wait()
            shell.stdout.close()
            self.assertTrue(wait_until(lambda: read_text(out).startswith("READY "), 20))
            self.assertTrue(wait_until(lambda: process_gone(pid), 20),
                            "the board outlived its parent")

    def test_bad_command_lines_and_scripts(self):
        cases = [(["--frobnicate"], None, "usage"),
                 (["--script"], None, "usage"),
                 ([], ["10 E 1"], ":1: bad port"),
                 ([], ["0 B 1", "10 B 256"], ":2: bad value"),
                 ([], ["soon B 1"], ":1: bad time"),
                 ([], ["10 B"], ":1: want"),
                 (["--firmware", "/nonexistent.elf"], None, "cannot read firmware")]
        for args, script, message in cases:
            with self.subTest(args=args, script=script), tempfile.TemporaryDirectory() as d:
                argv = [BOARD] + args
                if script is not None:
                    path = os.path.join(d, "pins.txt")
                    with open(path, "w") as f:
                        f.write("\n".join(script) + "\n")
                    argv += ["--script", path]
                run = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                                     timeout=20)
                self.assertEqual((run.returncode, run.stdout), (2, b""))
                self.assertIn(message, run.stderr.decode())


if __name__ == "__main__":
    unittest.main()
