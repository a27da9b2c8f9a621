"""The serial port is one pinvista's alone while it runs: a second process on the same
device ends at once with "Error puerto de comunicaciones" and status 255, and leaves the
first, and its line, as they were.

Two ways in are refused: real root gets the device open and is stopped by the advisory
lock; any other user, root in a user namespace too, is stopped by the terminal's exclusive
mode at the open (EBUSY). The unprivileged runs are made as "nobody" (setpriv) from a
private copy of the program and its data files, so they work wherever the build tree lies;
they are skipped where the tests cannot start programs as nobody (not root, or root in a
user namespace that does not map nobody).

The board answers each poll as a real one at 9600 baud does, a byte about every
millisecond: with the port shared, bytes of one reply would go to either process."""

import fcntl
import os
import pwd
import shutil
import subprocess
import tempfile
import termios
import threading
import time
import tty
import unittest

from pvtest import (BUILD, DATA_FILES, PROGRAM, REPO, Board, Program, WindowTestCase,
                    assert_shows, exclusive_mode, runs_as_nobody, start_lines, wait_until)

REFUSED = b"Error puerto de comunicaciones\n"
BYTE_TIME = 10 / 9600  # start bit, 8 data bits, stop bit


def lamps_for(values):
    """The lamps that port values B, C and D light."""
    lit = {"Dig%d" % (8 + bit) for bit in range(6) if values["B"] >> bit & 1}
    lit |= {"An%d" % bit for bit in range(6) if values["C"] >> bit & 1}
    lit |= {"Dig%d" % bit for bit in range(2, 8) if values["D"] >> bit & 1}
    return lit


def handshakes(board):
    """How many start-up commands the board has heard: one per pinvista that got going."""
    return sum(1 for _, line in board.commands() if line == b"NOAUTO")


def waiting_bytes(fd):
    return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, bytes(4)), "little")


class PacedBoard(Board):
    """A board that answers every poll with its port's value, sent a byte at a time at
    the pace of the real line."""

    def __init__(self, values):
        super().__init__()
        self.values = dict(values)
        self._answerer = threading.Thread(target=self._answer, daemon=True)
        # Any user may open the device (the unprivileged runs).
        os.chmod(self.path, 0o666)

    def __enter__(self):
        super().__enter__()
        self._answerer.start()
        return self

    def close(self):
        self._stop = True
        if self._answerer.is_alive():
            self._answerer.join(timeout=5)
        super().close()

    def _answer(self):
        answered = 0
        while not self._stop:
            lines = self.commands()
            for _, line in lines[answered:]:
                if line in (b"IPORTB", b"IPORTC", b"IPORTD"):
                    port = line[-1:]
                    reply = b"PORT%s=%d\r\n" % (port, self.values[port.decode()])
                    for byte in reply:
                        if self._stop:
                            return
                        self.send(bytes([byte]))
                        time.sleep(BYTE_TIME)
            answered = len(lines)
            time.sleep(0.005)


class Users:
    """Runs pinvista as the tests' own user (called "root", whoever it is) or as
    "nobody", from a copy of the program and its data files that nobody can read."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="pinvista-nobody-")
        os.chmod(self.dir, 0o755)
        for name in ["pinvista"] + DATA_FILES:
            shutil.copy(os.path.join(BUILD, name), self.dir)
        shutil.copy(os.path.join(REPO, "tests", "lsan.supp"), self.dir)
        self.nobody = pwd.getpwnam("nobody")
        # nobody's own cache folder, as every user has one: the inherited HOME is root's,
        # where a library that caches (Mesa's shader cache) may not write, and says so.
        self.cache = os.path.join(self.dir, "cache")
        os.mkdir(self.cache)
        if runs_as_nobody():
            os.chown(self.cache, self.nobody.pw_uid, self.nobody.pw_gid)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def without(self, missing):
        """A folder nobody can use with one data file missing."""
        folder = tempfile.mkdtemp(prefix="pinvista-nobody-", dir=self.dir)
        os.chmod(folder, 0o755)
        for name in DATA_FILES:
            if name != missing:
                shutil.copy(os.path.join(self.dir, name), folder)
        return folder

    def program(self, user):
        """(argv before the device, program path as echoed, working folder, environment)"""
        if user == "root":
            return [PROGRAM], PROGRAM, BUILD, {}
        path = os.path.join(self.dir, "pinvista")
        switch = ["setpriv", "--reuid=%d" % self.nobody.pw_uid,
                  "--regid=%d" % self.nobody.pw_gid, "--clear-groups", "--"]
        env = {"LSAN_OPTIONS": "suppressions=" + os.path.join(self.dir, "lsan.supp"),
               "XDG_CACHE_HOME": self.cache}
        return switch + [path], path, self.dir, env

    def start(self, user, device, display=None, cwd=None):
        argv, _, folder, env = self.program(user)
        return Program(*argv[1:], device, program=argv[0], display=display, env=env,
                       cwd=cwd or folder)

    def run(self, user, device, cwd=None, timeout=60):
        """Runs pinvista to its end under SDL's dummy drivers: (status, output)."""
        argv, _, folder, env = self.program(user)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                   **dict({"LSAN_OPTIONS": "suppressions=" +
                           os.path.join(REPO, "tests", "lsan.supp")}, **env))
        proc = subprocess.run(argv + [device], cwd=cwd or folder, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=timeout)
        return proc.returncode, proc.stdout

    def start_lines(self, user, device):
        _, echoed, _, _ = self.program(user)
        return start_lines(echoed, device, device=device)


class PortHeldTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.users = Users()

    @classmethod
    def tearDownClass(cls):
        cls.users.close()
        super().tearDownClass()

    def users_for(self, *users):
        if "nobody" in users and not runs_as_nobody():
            self.skipTest("switching to nobody needs root, with nobody mapped")

    def assert_refused(self, user, device):
        status, out = self.users.run(user, device)
        self.assertEqual(status, 255)
        self.assertEqual(out, self.users.start_lines(user, device) + REFUSED)

    def assert_opens(self, user, device, board=None):
        """A new pinvista gets the port: it starts, sends its handshake and polls, and
        ends with status 0."""
        before = handshakes(board) if board else 0
        with self.users.start(user, device) as prog:
            prog.wait_for_output("MODO LINUX\n")
            if board:
                self.assertTrue(wait_until(lambda: handshakes(board) > before, 20))
            self.assertEqual(prog.stop(), 0)
        self.assertNotIn(b"Error", prog.output)


class SecondPinvista(PortHeldTestCase, WindowTestCase):
    """The first pinvista in a window on the harness's display (WindowTestCase's)."""

    def test_second_one_on_the_same_board_is_refused_and_the_first_runs_on(self):
        # (who runs the first, who tries the second): real root is stopped by the lock,
        # nobody (and root in a user namespace) already at the open.
        cases = [("root", "root"), ("root", "nobody"), ("nobody", "root")]
        for first_user, second_user in cases:
            with self.subTest(first=first_user, second=second_user):
                self.users_for(first_user, second_user)
                self.one_case(first_user, second_user)

    def one_case(self, first_user, second_user):
        values = {"B": 42, "C": 37, "D": 128}
        with PacedBoard(values) as board:
            with self.users.start(first_user, board.path, display=self.display) as first:
                self.first_runs_on(first, first_user, second_user, board)
            # Once the first has ended, the port is free again, for either user.
            self.assert_opens(second_user, board.path, board)

    def first_runs_on(self, first, first_user, second_user, board):
        first.wait_for_output("MODO LINUX\n")
        assert_shows(self, first, lamps_for(board.values), ["PORTB=42"])

        self.assert_refused(second_user, board.path)
        self.assertEqual(handshakes(board), 1)  # the second said nothing on the line
        # What the README tells the user to run to find the holder (the first is the tests'
        # own user's, or nobody's when they run as root).
        seen = subprocess.run(["fuser", "-v", board.path], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT).stdout.decode()
        self.assertTrue(any(str(first.proc.pid) in line and "pinvista" in line
                            for line in seen.splitlines()), seen)

        # The first still polls and shows the next reply whole.
        board.values["B"] = 43
        assert_shows(self, first, lamps_for(board.values), ["PORTB=43", "PORTC=37", "PORTD=128"])
        if os.environ.get("PV_SHOTS"):
            first.save_screenshot(os.path.join(os.environ["PV_SHOTS"],
                                               "held-%s-%s.png" % (first_user, second_user)))
        first.key("Escape")
        self.assertEqual(first.wait(), 0)
        # (In the sanitizer build the leak checker's summary of suppressions follows.)
        self.assertTrue(first.output.startswith(
            self.users.start_lines(first_user, board.path) + b"MODO LINUX\n"), first.output)
        self.assertNotIn(b"Error", first.output)


class HeldByAnotherProgram(PortHeldTestCase):
    def hold(self, board, lock, exclusive):
        """Holds the board's device as another program would: raw at 4800 baud, with
        the advisory lock and/or exclusive mode, a reply waiting to be read."""
        holder = os.open(board.path, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, holder)
        tty.setraw(holder)
        attrs = termios.tcgetattr(holder)
        attrs[4] = attrs[5] = termios.B4800
        termios.tcsetattr(holder, termios.TCSANOW, attrs)
        if lock:
            fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        if exclusive:
            fcntl.ioctl(holder, termios.TIOCEXCL)
        board.send(b"PORTB=42\r\n")
        self.assertTrue(wait_until(lambda: waiting_bytes(holder) == 10, 10))
        return holder, termios.tcgetattr(holder)

    def test_port_held_by_another_program(self):
        # (how it is held, like which programs, who runs pinvista)
        cases = [("advisory lock", "tio, picocom, pyserial", True, False, "root"),
                 ("advisory lock", "tio, picocom, pyserial", True, False, "nobody"),
                 ("exclusive mode", "the Arduino IDE", False, True, "root"),
                 ("exclusive mode", "the Arduino IDE", False, True, "nobody"),
                 ("both", "", True, True, "nobody")]
        for how, like, lock, exclusive, user in cases:
            with self.subTest(how=how, like=like, user=user):
                self.users_for(user)
                with Board() as board:
                    os.chmod(board.path, 0o666)
                    holder, attrs = self.hold(board, lock, exclusive)
                    self.assert_refused(user, board.path)
                    # The holder's line as it was: its settings, its waiting reply, its
                    # exclusive mode; nothing was written to the board.
                    self.assertEqual(termios.tcgetattr(holder), attrs)
                    self.assertEqual(exclusive_mode(holder), 1 if exclusive else 0)
                    self.assertEqual(waiting_bytes(holder), 10)
                    self.assertEqual(os.read(holder, 100), b"PORTB=42\r\n")
                    time.sleep(0.1)
                    self.assertEqual(board.received, b"")
                    if exclusive:
                        fcntl.ioctl(holder, termios.TIOCNXCL)
                    if lock:
                        fcntl.flock(holder, fcntl.LOCK_UN)
                    self.assert_opens(user, board.path, board)

    def test_an_early_end_leaves_the_port_free(self):
        # Another program keeps the terminal open all along (here the board's own side),
        # so exclusive mode would outlive the program unless it clears it at every end.
        self.users_for("nobody")
        with Board() as board:
            os.chmod(board.path, 0o666)
            status, out = self.users.run("nobody", board.path,
                                         cwd=self.users.without("pit.wav"))
            self.assertEqual(status, 1)
            self.assertIn(b"No pude cargar sonido: ", out)
            self.assert_opens("nobody", board.path, board)


class PlainFile(PortHeldTestCase):
    def test_a_second_run_on_the_same_plain_file_is_refused(self):
        # A plain file cannot be in exclusive mode, but takes the lock: one run at a time
        # writes into it and reads from it, as on a port.
        with tempfile.NamedTemporaryFile() as plain:
            with self.users.start("root", plain.name) as first:
                first.wait_for_output("MODO LINUX\n")
                self.assertTrue(wait_until(lambda: os.path.getsize(plain.name) >= 29, 10))
                self.assert_refused("root", plain.name)
                self.assertIsNone(first.proc.poll())
                self.assertEqual(first.stop(), 0)
            self.assertNotIn(b"Error", first.output)
            with open(plain.name, "rb") as f:
                self.assertEqual(f.read(29), b"\nNOAUTO\nIPORTB\nIPORTC\nIPORTD\n")
            self.assert_opens("root", plain.name)


if __name__ == "__main__":
    unittest.main()
