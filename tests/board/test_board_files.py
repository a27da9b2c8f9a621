"""What the virtual board does with the files and sessions users give it: every bad file is
refused with status 2 and a message naming it, before anything is read (a directory, a
device, a huge sparse file); the log starts each program's lines afresh and names the
program; and a program that set exclusive mode and died leaves the port free, as a real
USB serial port's last close does."""

import errno
import fcntl
import os
import resource
import signal
import subprocess
import tempfile
import termios
import unittest

from boardrig import BOARD, VirtualBoard, wait_until
from pvtest import passes_exclusive_mode

TIOCEXCL, TIOCGEXCL = 0x540C, 0x80045440
HUGE = 300 * 1024 * 1024
PEAK_LIMIT_KB = 100 * 1024  # the board runs in about 10 MB; reading HUGE would need 300 MB


def exclusive(fd):
    return fcntl.ioctl(fd, TIOCGEXCL, b"\0\0\0\0") != b"\0\0\0\0"


class BadFiles(unittest.TestCase):
    def test_refused_with_status_2_and_a_message(self):
        with tempfile.TemporaryDirectory() as work:
            huge = os.path.join(work, "huge.hex")
            with open(huge, "wb") as f:
                f.truncate(HUGE)  # sparse: nothing on disk, 300 MB to a reader
            missing = os.path.join(work, "missing.hex")
            cases = [  # (option, file, words of the message)
                ("--firmware", work, "not a regular file"),
                ("--bootloader", work, "not a regular file"),
                ("--flash", work, "not a regular file"),
                ("--script", work, "not a regular file"),
                ("--firmware", "/dev/zero", "not a regular file"),
                ("--script", "/dev/zero", "not a regular file"),
                ("--firmware", huge, "%d bytes, more than" % HUGE),
                ("--script", huge, "%d bytes, more than" % HUGE),
                ("--firmware", missing, "No such file or directory"),
                ("--log", work, "Is a directory"),
            ]
            for option, path, words in cases:
                with self.subTest("%s %s" % (option, os.path.basename(path))):
                    proc = subprocess.run([BOARD, option, path], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          timeout=30)
                    self.assertEqual(proc.returncode, 2, proc.stderr)
                    self.assertEqual(proc.stdout, b"")  # no READY
                    text = proc.stderr.decode()
                    self.assertTrue(text.startswith("pinvista-board: "), text)
                    self.assertIn(path, text)
                    self.assertIn(words, text)
            # None of them read the huge file, or /dev/zero, into memory.
            peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
            self.assertLess(peak, PEAK_LIMIT_KB)


class Sessions(unittest.TestCase):
    def test_each_session_starts_its_lines_afresh(self):
        with VirtualBoard(script=["0 B 42"]) as board:
            board.send(b"abc")  # a line the program never ended
            board.close_port()
            board.open_port()
            board.send(b"IPORTB\n")
            self.assertEqual(board.read_lines(1), ["PORTB=42"])
            texts = [t for _, t in board.log_lines("in")]
            self.assertIn("abc (no line end)", texts)
            self.assertEqual(texts[-1], "IPORTB")
            # The program that opened the port is named (this test's own process).
            me = "(pid %d)" % os.getpid()
            self.assertTrue(any(t.endswith(me) for _, t in board.log_lines("client")),
                            board.log_entries("client"))


class LineSettings(unittest.TestCase):
    """The log names the settings the client set, when bytes come and they changed."""

    def test_logged_as_the_client_sets_them(self):
        with VirtualBoard(script=["0 B 42"]) as board:
            board.send(b"IPORTB\n")  # the client's raw 9600 8N1 (tty.setraw)
            self.assertEqual(board.read_lines(1), ["PORTB=42"])
            attrs = termios.tcgetattr(board.fd)
            # Linux's pty driver keeps 8 data bits and no parity whatever is asked: only the
            # baud, the stop bits and the flow control come through.
            attrs[2] = (attrs[2] & ~termios.CSIZE) | termios.CS7 | termios.PARENB | termios.CSTOPB
            attrs[2] |= termios.CRTSCTS
            attrs[4] = attrs[5] = termios.B19200
            termios.tcsetattr(board.fd, termios.TCSANOW, attrs)
            board.send(b"IPORTB\n")
            board.send(b"IPORTB\n")  # no change: no new line
            self.assertTrue(wait_until(lambda: len(board.log_lines("in")) >= 3, 10))
            self.assertEqual([t for _, t in board.log_lines("line")],
                             ["9600 8N1", "19200 8N2 rtscts"])
            # A new session logs its settings again, though they are the same (a pty keeps
            # them between sessions, and the client's raw mode leaves speed and flow alone).
            board.close_port()
            board.open_port()
            board.send(b"IPORTB\n")
            self.assertTrue(wait_until(lambda: len(board.log_lines("line")) == 3, 10))
            self.assertEqual(board.log_lines("line")[-1][1], "19200 8N2 rtscts")


class ExclusiveMode(unittest.TestCase):
    def assert_kept_out(self, path):
        """A new open of the exclusive port: refused (EBUSY), unless this process passes
        exclusive mode (real root), when it gets in and sees the mode."""
        try:
            late = os.open(path, os.O_RDWR | os.O_NOCTTY)
        except OSError as e:
            self.assertFalse(passes_exclusive_mode())
            self.assertEqual(e.errno, errno.EBUSY)
            return
        try:
            self.assertTrue(passes_exclusive_mode())
            self.assertTrue(exclusive(late))
        finally:
            os.close(late)

    def test_cleared_when_the_last_program_lets_the_port_go(self):
        with VirtualBoard() as board:
            # A second program, there before the first made the port exclusive.
            other = os.open(board.path, os.O_RDWR | os.O_NOCTTY)
            fcntl.ioctl(board.fd, TIOCEXCL)
            self.assertTrue(exclusive(other))
            self.assert_kept_out(board.path)
            os.close(other)
            # One program still holds the port: its exclusive mode stays.
            self.assertTrue(exclusive(board.fd))
            self.assert_kept_out(board.path)
            board.close_port()  # the last close, without TIOCNXCL (a killed program)
            board.open_port()
            self.assertFalse(exclusive(board.fd))

    def test_two_programs_letting_go_unseen_are_both_counted(self):
        # Both programs close while the board is stopped, so their closes wait in one
        # queue; were they merged into one, the board would think the port still held.
        with VirtualBoard() as board:
            other = os.open(board.path, os.O_RDWR | os.O_NOCTTY)
            fcntl.ioctl(board.fd, TIOCEXCL)
            closes = board.count("port", "closed")
            board.proc.send_signal(signal.SIGSTOP)
            try:
                os.close(other)
                os.close(board.fd)
                board.fd = None
            finally:
                board.proc.send_signal(signal.SIGCONT)
            self.assertTrue(wait_until(lambda: board.count("port", "closed") > closes, 10),
                            board.log_entries("port"))
            board.open_port()
            self.assertFalse(exclusive(board.fd))


if __name__ == "__main__":
    unittest.main()
