"""What a user meets at the ends of a run: every signal that ends pinvista frees the port
for the next run (the virtual board clears a killed run's exclusive mode, as a real USB
port's last close does), a regular file named as the device keeps its bytes, every failure
says why on stderr while stdout keeps the program's fixed texts, a board that goes away in
mid-run is said once and its dead port left alone, and --help and --version answer."""

import errno
import fcntl
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from boardrig import BOARD, VirtualBoard
from pvtest import (BUILD, DATA_FILES, PROGRAM, Board, Program, assert_no_sound_device_end,
                    exclusive_mode, no_sound_device_runs, passes_exclusive_mode, proc_io_calls,
                    run_to_end, runs_as_nobody, start_lines, wait_until)

HANDSHAKE_AND_POLLS = b"\nNOAUTO\nIPORTB\nIPORTC\nIPORTD\n"


class EverySignalFreesThePort(unittest.TestCase):
    def test_signal_table(self):
        cases = [  # (signal, status pinvista ends with)
            (signal.SIGHUP, 0),   # its terminal closed
            (signal.SIGQUIT, 0),  # Ctrl-\
            (signal.SIGINT, 0),   # Ctrl-C
            (signal.SIGTERM, 0),
            (signal.SIGKILL, -signal.SIGKILL),  # no code runs: the board frees the port
        ]
        with VirtualBoard(client=False, link="ttyUNO") as board:
            head = start_lines(PROGRAM, board.path, device=board.path) + b"MODO LINUX\n"
            for sig, status in cases:
                with self.subTest(sig.name):
                    closes = board.count("port", "closed")
                    with Program(board.path) as prog:
                        prog.wait_for_output("MODO LINUX\n")
                        prog.proc.send_signal(sig)
                        self.assertEqual(prog.wait(), status)
                        if status == 0:
                            self.assertEqual(prog.output, head)
                    self.assertTrue(wait_until(lambda: board.count("port", "closed") > closes, 10))
                    self.next_run_gets_the_port(board, head)

    def next_run_gets_the_port(self, board, head):
        """The next run, as a user would start it, gets the port and makes it its own. It is
        watched through a descriptor opened before it starts: once it runs, exclusive mode
        keeps every later open out (all but real root's)."""
        closes = board.count("port", "closed")
        watch = os.open(board.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            self.assertEqual(exclusive_mode(watch), 0)  # nothing left of the last run
            with Program(board.path) as prog:
                prog.wait_for_output("MODO LINUX\n")
                self.assertEqual(exclusive_mode(watch), 1)  # its own exclusive mode
                if not passes_exclusive_mode():
                    with self.assertRaises(OSError) as refused:
                        os.close(os.open(board.path, os.O_RDWR | os.O_NOCTTY))
                    self.assertEqual(refused.exception.errno, errno.EBUSY)
                # The program's own end is then the port's last close, as in the first run.
                os.close(watch)
                watch = None
                self.assertEqual(prog.stop(), 0)
                self.assertEqual(prog.output, head)
        finally:
            if watch is not None:
                os.close(watch)
        # Seen by the board before the next case counts its closes.
        self.assertTrue(wait_until(lambda: board.count("port", "closed") > closes, 10))


class RegularFile(unittest.TestCase):
    def test_its_bytes_stay_and_the_program_writes_after_them(self):
        for name, content in [("notes", b"my notes\nline 2\n"), ("empty", b"")]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                path = os.path.join(work, "notes.txt")
                with open(path, "wb") as f:
                    f.write(content)
                want = content + HANDSHAKE_AND_POLLS
                with Program(path) as prog:
                    prog.wait_for_output("MODO LINUX\n")
                    self.assertTrue(wait_until(lambda: os.path.getsize(path) >= len(want), 10))
                    self.assertEqual(prog.stop(), 0)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(len(want)), want)


class Reasons(unittest.TestCase):
    """stdout: the program's own texts byte for byte; stderr: why, and what to do."""

    def test_port_failures(self):
        with tempfile.TemporaryDirectory() as work, Board() as held:
            locked = os.open(held.path, os.O_RDWR | os.O_NOCTTY)
            self.addCleanup(os.close, locked)
            fcntl.flock(locked, fcntl.LOCK_EX | fcntl.LOCK_NB)
            cases = [  # (name, device, words the reason must hold)
                ("missing", os.path.join(work, "ttyACM9"),
                 ["No such file or directory", "ls /dev/ttyACM* /dev/ttyUSB*"]),
                ("a directory", work, ["Is a directory", "/dev/ttyACM0"]),
                ("held by another program", held.path,
                 ["in use by another program", "fuser -v " + held.path]),
            ]
            for name, device, words in cases:
                with self.subTest(name):
                    status, out, err = run_to_end([device])
                    self.assertEqual(status, 255)
                    self.assertEqual(out, start_lines(PROGRAM, device, device=device) +
                                     b"Error puerto de comunicaciones\n")
                    text = err.decode()
                    self.assertTrue(text.startswith("pinvista: ") and text.endswith("\n"), text)
                    self.assertIn(device, text)
                    for word in words:
                        self.assertIn(word, text)

    @unittest.skipUnless(runs_as_nobody(), "needs root, with nobody mapped, to run as nobody")
    def test_permission_denied_names_the_dialout_group(self):
        with tempfile.TemporaryDirectory() as work:
            os.chmod(work, 0o755)
            device = os.path.join(work, "ttyACM0")
            with open(device, "w"):
                pass
            os.chmod(device, 0o600)  # as a serial device is, without the dialout group
            program = os.path.join(work, "pinvista")
            shutil.copy(PROGRAM, program)
            os.chmod(program, 0o755)
            proc = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup",
                                   "--clear-groups", program, device], cwd=work,
                                  env=dict(os.environ, SDL_VIDEODRIVER="dummy",
                                           SDL_AUDIODRIVER="dummy"),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
            self.assertEqual(proc.returncode, 255)
            self.assertEqual(proc.stdout, start_lines(program, device, device=device) +
                             b"Error puerto de comunicaciones\n")
            self.assertIn(b"Permission denied", proc.stderr)
            self.assertIn(b"dialout", proc.stderr)

    def test_start_up_failures(self):
        with Board() as board, tempfile.TemporaryDirectory() as work:
            for f in DATA_FILES[1:]:
                shutil.copy(os.path.join(BUILD, f), work)
            head = start_lines(PROGRAM, board.path, device=board.path)
            cases = [  # (name, env, cwd, status, stdout after the start lines, stderr words)
                ("no display", {"DISPLAY": None, "SDL_VIDEODRIVER": None}, BUILD, 1, b"",
                 ["pinvista: no display: set DISPLAY or run from a desktop\n"]),
                ("SDL cannot start", {"SDL_VIDEODRIVER": "no-such-driver"}, BUILD, 1, b"",
                 ["pinvista: SDL could not start: "]),
                ("a data file missing", {}, work, 1, b"Error al cargar pvista2.jpg\n",
                 ["pvista2.jpg", "working folder " + work, "folder that holds its data"]),
            ]
            for name, env, cwd, status, message, words in cases:
                with self.subTest(name):
                    got, out, err = run_to_end([board.path], cwd=cwd, env=env)
                    self.assertEqual(got, status)
                    self.assertEqual(out, head + message)
                    for word in words:
                        self.assertIn(word, err.decode())
            # None of them drew in the terminal or talked to the board.
            self.assertEqual(board.received, b"")

    def test_no_sound_device_says_how_to_run_without_sound(self):
        """A real SDL whose audio driver finds no device (no sound card, a virtual machine,
        SSH): status 1 and stdout as ever, and stderr says what to do, without ALSA's
        account of the missing card."""
        with Board() as board, tempfile.TemporaryDirectory() as work:
            head = start_lines(PROGRAM, board.path, device=board.path)
            for name, env in no_sound_device_runs(work):
                with self.subTest(name):
                    assert_no_sound_device_end(self, *run_to_end([board.path], env=env), head)
            self.assertEqual(board.received, b"")


class DeviceGone(unittest.TestCase):
    """The board's end of the line closes in mid-run, as when the virtual board ends; a USB
    adapter unplugged hangs its terminal up the same way (reads give 0, writes EIO)."""

    GONE = re.compile(rb"pinvista: lost (?P<device>\S+): (the line hung up|Input/output error)"
                      rb"; the board was unplugged or ended, so the window keeps its last "
                      rb"values; plug it back in and start pinvista again\n")
    QUIET_SECONDS = 3  # 30 loop turns and a poll deadline, each of which used the port

    def test_said_once_then_the_dead_port_is_left_alone(self):
        with Board() as board, Program(board.path) as prog:
            prog.wait_for_output("MODO LINUX\n")
            self.assertTrue(board.wait_for_commands(5, 10))  # the handshake and a poll
            board.close()
            self.assertTrue(wait_until(lambda: b"pinvista: " in prog.errors, 5))
            pid = prog.proc.pid
            before = proc_io_calls(pid)
            time.sleep(self.QUIET_SECONDS)
            # Reading and polling the dead port would make over 30 calls here; nothing else
            # the program does under the dummy drivers reads or writes.
            self.assertLessEqual(proc_io_calls(pid) - before, 2)
            self.assertEqual(prog.stop(), 0)
        self.assertEqual(prog.output, start_lines(PROGRAM, board.path, device=board.path) +
                         b"MODO LINUX\n")
        said = self.GONE.fullmatch(prog.errors)
        self.assertIsNotNone(said, prog.errors)
        self.assertEqual(said.group("device").decode(), board.path)


class InfoOptions(unittest.TestCase):
    def test_help_and_version_answer_on_stdout(self):
        with tempfile.TemporaryDirectory() as work:
            cases = [
                (PROGRAM, "--help", b"usage: pinvista [DEVICE]\n"),
                (PROGRAM, "--version", b"pinvista 1.0.0\n"),
                (BOARD, "--help", b"usage: pinvista-board [--script FILE]"),
                (BOARD, "--version", b"pinvista-board 1.0.0\n"),
            ]
            for program, option, start in cases:
                with self.subTest(os.path.basename(program) + " " + option):
                    # From a folder with no data files and no display: nothing is opened.
                    status, out, err = run_to_end([option], cwd=work,
                                           env={"DISPLAY": None, "SDL_VIDEODRIVER": None},
                                           program=program)
                    self.assertEqual((status, err), (0, b""))
                    self.assertTrue(out.startswith(start), out)
                    self.assertEqual(os.listdir(work), [])


if __name__ == "__main__":
    unittest.main()
