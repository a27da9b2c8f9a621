"""The Windows program (build-win/pinvista-win.exe) and its serial back-end under wine:
COM3 mapped to a pseudo-terminal, a real window under Xvfb, a scripted board."""

import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import zipfile

import boardrig
from pvtest import (POLL_JITTER, Board, Display, Program, assert_button_sets_interval,
                    box_shows, lamps_lit, play_reply_steps, wait_until)
from recordings import gtkwave_edges, levels_over_time, sigrok_edges
from winetest import (DATA_FILES, PROGRAM, SERIAL_PROBE, WIN_BUILD, Wine, crlf_to_lf,
                      pvtest, windows_status)

wine = None
display = None


def setUpModule():
    global wine, display
    display = Display().__enter__()
    try:
        wine = Wine(display).__enter__()
    except BaseException:
        # unittest runs no tearDownModule after a failed set-up: the X server goes here.
        display.__exit__(None, None, None)
        raise


def tearDownModule():
    wine.__exit__(None, None, None)
    display.__exit__(None, None, None)


def output_lines(prog):
    return crlf_to_lf(prog.output).decode("latin-1").split("\n")


class WineTestCase(unittest.TestCase):
    def board(self, com=3):
        board = Board().__enter__()
        self.addCleanup(board.close)
        wine.map_com(com, board.path)
        self.addCleanup(wine.map_com, com, None)
        return board

    def start(self, *args, **kw):
        prog = wine.program(*args, display=display, **kw).__enter__()
        self.addCleanup(prog.__exit__, None, None, None)
        return prog

    def escape_ends_with_0(self, prog):
        prog.key("Escape")
        self.assertEqual(prog.wait(timeout=30), 0)


class StartUp(WineTestCase):
    def test_bytes_on_the_wire_and_the_purge(self):
        board = self.board()
        prog = self.start()
        # Sent before the purge: dropped. Sent during the wait after it: decoded.
        self.assertTrue(wait_until(lambda: board.commands(), 20))
        board.send(b"PORTB=255\r\n")
        prog.wait_for_output("MODO WINDOWS\r\n")
        mode_line_at = time.monotonic()
        time.sleep(0.3)
        board.send(b"PORTC=63\r\n")
        self.assertTrue(board.wait_for_commands(5, 20))

        self.assertTrue(board.received.startswith(b"LUMO43\nNOAUTO\nIPORTB\nIPORTC\nIPORTD\n"),
                        board.received)
        times = {line: t for t, line in reversed(board.commands())}
        # The mode line is seen late by the output's reader and the wait's 20 ms steps.
        self.assertGreaterEqual(times[b"NOAUTO"] - mode_line_at, 1.5 - POLL_JITTER)
        self.assertLess(times[b"NOAUTO"] - mode_line_at, 1.5 + 1.0)
        self.assertGreaterEqual(times[b"IPORTB"] - times[b"NOAUTO"], 0.1 - 0.02)

        lit = {"An%d" % i for i in range(6)}
        shot = prog.wait_for_screen(lambda s: lamps_lit(s) == lit)
        self.assertEqual(lamps_lit(shot), lit)
        self.assertTrue(box_shows(shot, 0, "PORTB"))
        self.assertTrue(box_shows(shot, 1, "PORTC=63"))
        lines = output_lines(prog)
        self.assertTrue(lines[0].endswith("pinvista-win.exe"), lines[0])  # the program name
        self.assertEqual(lines[1:3], ["Controlador Arduino mediante interfaz COM3",
                                      "MODO WINDOWS"])
        self.escape_ends_with_0(prog)
        self.assertNotIn(b"Error", prog.output)

    def test_port_set_up_failures(self):
        # (command line, what COM3 leads to, the port's lines before the mode line, whether
        # every later read and write then fails): the default COM3 not mapped; a named port
        # that does not exist while COM3 has a board, which must then hear nothing; a COM3
        # that cannot be opened (a folder), so only the greeting's write reports; a COM3
        # that opens but is no serial line (/dev/null), so its state cannot be read.
        cases = [((), None, ["PUERTO NO EXISTE !! "], True),
                 (("COM7",), "board", ["PUERTO NO EXISTE !! "], True),
                 ((), tempfile.gettempdir(), ["Error mandado Bytes 0   "], True),
                 ((), os.devnull, ["Error get Status!!"], False)]
        for args, com3, port_lines, every_turn_fails in cases:
            with self.subTest(args=args, com3=com3):
                board = self.board() if com3 == "board" else None
                if com3 != "board":
                    wine.map_com(3, com3)
                    self.addCleanup(wine.map_com, 3, None)
                prog = self.start(*args)
                prog.wait_for_output("MODO WINDOWS\r\n")
                prog.find_window()
                failed_reads = lambda: crlf_to_lf(prog.output).count(b"Error leyendo Bytes 0 \n")
                if every_turn_fails:
                    self.assertTrue(wait_until(lambda: failed_reads() >= 12, 20))
                    started, count0 = time.monotonic(), failed_reads()
                    time.sleep(2)
                    turns, elapsed = failed_reads() - count0, time.monotonic() - started
                else:
                    time.sleep(2.5)  # the handshake and a few loop turns
                self.escape_ends_with_0(prog)

                lines = output_lines(prog)
                self.assertEqual(lines[1:1 + len(args)], list(args))  # the argument echoed
                lines = lines[1 + len(args):]
                port = args[0] if args else "COM3"
                mode = 1 + len(port_lines)
                self.assertEqual(lines[:mode + 1], ["Controlador Arduino mediante interfaz " + port]
                                 + port_lines + ["MODO WINDOWS"])
                after = lines[mode + 1:-1]
                if every_turn_fails:
                    self.assertEqual(after[:5], [
                        "Error mandado Bytes 0   ",       # the start-up command
                        "Error leyendo Bytes 0 ",         # first turn: the drain, the polls
                        "Error mandado Bytes 0   ", "Error mandado Bytes 0   ",
                        "Error mandado Bytes 0   "])
                    self.assertEqual(set(after) - {"Error leyendo Bytes 0 ",
                                                   "Error mandado Bytes 0   "}, set())
                    # One failed read per loop turn of 100 ms (plus drawing and the like).
                    self.assertLessEqual(turns, elapsed / 0.1 + 2)
                    self.assertGreaterEqual(turns, elapsed / 0.1 / 3)
                else:
                    self.assertEqual(after, [])
                if board:
                    self.assertEqual(board.received, b"")

    def test_console_output_reaches_a_terminal(self):
        # Standard output on a terminal is a console to the program, which reopens it onto
        # "CON"; what it prints must still arrive (wine draws it with cursor codes).
        # Wine 10 (Debian 13) now and then starts no console at all: not one byte comes in
        # 30 s. That run is tried once more; output that comes but is wrong fails at once.
        def plain(data):  # cursor-forward codes stand for blanks; other codes go
            data = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or 1), data)
            return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\r", b"", data)

        for attempt in (1, 2):
            master, slave = pty.openpty()
            proc = subprocess.Popen(["wine", PROGRAM], cwd=WIN_BUILD, stdout=slave,
                                    stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                    env=dict(wine.env, DISPLAY=display.name))
            os.close(slave)
            seen = b""

            def arrived():
                nonlocal seen
                while select.select([master], [], [], 0.1)[0]:
                    try:
                        seen += os.read(master, 4096)
                    except OSError:
                        break
                return b"MODO WINDOWS" in plain(seen)

            try:
                shown = wait_until(arrived, 30)
            finally:
                proc.kill()
                proc.wait()
                os.close(master)
            if shown or seen or attempt == 2:
                break
            print("wine started no console in 30 s; once more", file=sys.stderr)
        self.assertTrue(shown, seen[-300:])
        text = plain(seen).decode("latin-1")
        self.assertIn("Controlador Arduino mediante interfaz COM3\nPUERTO NO EXISTE !! \n"
                      "MODO WINDOWS\n", text)

    def run_in(self, display, folder, to_file):
        """pinvista-win.exe started in FOLDER and run to its end: its status, its output and
        (for the message of a failure) its standard error. TO_FILE: its output goes to a file,
        which the program must not reopen elsewhere; standard error is then not kept."""
        exe = os.path.join(folder, "pinvista-win.exe")
        if not to_file:
            prog = wine.program(display=display, cwd=folder, exe=exe)
            with prog:
                got = prog.wait(timeout=60)
            return (got, crlf_to_lf(prog.output).decode("latin-1"),
                    prog.errors.decode("latin-1"))
        out_path = os.path.join(folder, "out.txt")
        with open(out_path, "wb") as out:
            proc = subprocess.run(["wine", exe], cwd=folder, stdout=out, timeout=60,
                                  env=dict(wine.env, DISPLAY=display.name))
        with open(out_path, "rb") as f:
            return windows_status(proc.returncode), crlf_to_lf(f.read()).decode("latin-1"), ""

    def test_start_up_failure_exit_status(self):
        # A data file missing from the working folder: its message and exit status. One
        # case writes its output to a file.
        cases = [("pvista2.jpg", "Error al cargar pvista2.jpg\n", 1, False),
                 ("pvista1.png", "Error al cargar pvista1.png\n", 1, False),
                 ("lumo.ttf", "Error cargando Font\n", 2, False),
                 ("pit.wav", "No pude cargar sonido: ", 1, True)]
        for missing, message, status, to_file in cases:
            with self.subTest(missing=missing):
                with tempfile.TemporaryDirectory() as tmp:
                    for name in os.listdir(WIN_BUILD):
                        if name.endswith((".exe", ".dll")) or name in DATA_FILES:
                            if name != missing:
                                shutil.copy(os.path.join(WIN_BUILD, name), tmp)
                    got, text, errors = self.run_in(display, tmp, to_file)
                    if got == 0 and message in text:
                        # Under load, Debian 13's wine has given 0 (to its Unix parent)
                        # for a program that had printed its failure and exited 1, with
                        # the output on a console and in a file alike. A program that
                        # exits 0 there would do so every time; wine's slip is seen once:
                        # the case runs again.
                        print("wine gave status 0 after %r; once more" % message)
                        got, text, errors = self.run_in(display, tmp, to_file)
                    seen = "output: %r, errors: %r" % (text, errors)
                    self.assertEqual(got, status, seen)
                    self.assertIn("PUERTO NO EXISTE !! \n", text, seen)
                    self.assertIn(message, text, seen)
                    self.assertNotIn("MODO WINDOWS", text, seen)


class Package(WineTestCase):
    def test_the_users_zip_runs_on_its_own(self):
        with tempfile.TemporaryDirectory() as tmp:
            with zipfile.ZipFile(os.path.join(WIN_BUILD, "pinvista-win.zip")) as z:
                names = set(z.namelist())
                z.extractall(tmp)
            folder = os.path.join(tmp, "pinvista-win")
            want = {"pinvista-win.exe", "README.txt", "SDL.dll", "SDL_mixer.dll",
                    "SDL_image.dll", "SDL_ttf.dll"} | set(DATA_FILES)
            top = {n.split("/", 1)[1] for n in names if n.count("/") == 1} - {""}
            self.assertEqual(top, want)
            self.assertTrue(any(n.startswith("pinvista-win/licenses/SDL") for n in names))
            self.assertIn("pinvista-win/licenses/pinvista.txt", names)  # our own, GPL-3
            board = self.board()
            prog = self.start(cwd=folder, exe=os.path.join(folder, "pinvista-win.exe"))
            prog.wait_for_output("MODO WINDOWS\r\n")
            self.assertTrue(board.wait_for_commands(5, 20))
            self.escape_ends_with_0(prog)


class WinePanel(WineTestCase):
    def test_replies_light_the_lamps_exactly_as_on_linux(self):
        linux_program = os.path.join(pvtest.BUILD, "pinvista")
        if not os.path.exists(linux_program):
            self.skipTest("no Linux build at %s" % pvtest.BUILD)
        board = self.board()
        prog = self.start()
        linux_board = Board().__enter__()
        self.addCleanup(linux_board.close)
        linux_display = Display().__enter__()  # its own screen: windows must not overlap
        self.addCleanup(linux_display.__exit__, None, None, None)
        linux = Program(linux_board.path, display=linux_display).__enter__()
        self.addCleanup(linux.__exit__, None, None, None)
        prog.wait_for_output("MODO WINDOWS\r\n")
        linux.wait_for_output("MODO LINUX\n")
        self.assertTrue(board.wait_for_commands(5, 20))

        def same_as_linux(data, lit, boxes):
            shot = prog.wait_for_screen(lambda s: lamps_lit(s) == lit)
            linux_shot = linux.wait_for_screen(lambda s: lamps_lit(s) == lit)
            self.assertEqual(lamps_lit(shot), lit)
            # The whole window, text and boxes included, pixel for pixel.
            self.assertEqual((shot.width, shot.height), (linux_shot.width, linux_shot.height))
            differing = sum(a != b for a, b in zip(
                shot.crop(0, 0, shot.width, shot.height),
                linux_shot.crop(0, 0, shot.width, shot.height)))
            self.assertEqual(differing, 0)

        play_reply_steps(self, [board, linux_board], same_as_linux)
        self.escape_ends_with_0(prog)
        linux.key("Escape")
        self.assertEqual(linux.wait(), 0)

    def test_button_click_sets_the_poll_interval(self):
        board = self.board()
        prog = self.start()
        prog.wait_for_output("MODO WINDOWS\r\n")
        # A loop turn is 100 ms and the 52 ms read time-out on Windows.
        assert_button_sets_interval(self, prog, board, waits=(20, 20), first_by=None,
                                    middle_gap_below=0.3 + 0.3)
        self.escape_ends_with_0(prog)

    def virtual_board(self):
        """The virtual board on COM3, its pins at B 42, C 5, D 132."""
        if not os.path.exists(boardrig.BOARD):
            self.skipTest("no virtual board at %s" % boardrig.BOARD)
        vboard = boardrig.VirtualBoard(script=["0 B 42", "0 C 5", "0 D 132"], client=False)
        vboard.__enter__()
        self.addCleanup(vboard.__exit__, None, None, None)
        wine.map_com(3, vboard.path)
        self.addCleanup(wine.map_com, 3, None)
        return vboard

    def test_virtual_board_pins_show(self):
        vboard = self.virtual_board()
        prog = self.start()
        prog.wait_for_output("MODO WINDOWS\r\n")
        lit = {"Dig9", "Dig11", "Dig13", "An0", "An2", "Dig7", "Dig2"}
        shot = prog.wait_for_screen(lambda s: lamps_lit(s) == lit, timeout=20)
        self.assertEqual(lamps_lit(shot), lit)
        self.assertTrue(box_shows(shot, 0, "PORTB=42"))
        self.assertTrue(box_shows(shot, 2, "PORTD=135"))  # PD0/PD1, the idle line, high
        vboard.command("B 0")
        lit -= {"Dig9", "Dig11", "Dig13"}
        shot = prog.wait_for_screen(lambda s: lamps_lit(s) == lit, timeout=20)
        self.assertEqual(lamps_lit(shot), lit)
        self.escape_ends_with_0(prog)

    def test_a_recording_reads_in_sigrok_and_gtkwave(self):
        self.virtual_board()
        folder = tempfile.mkdtemp(prefix="pinvista-win-rec-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "session.vcd")
        # Wine's drive Z: is the Unix root.
        prog = self.start(env={"PINVISTA_RECORD": "Z:" + path.replace("/", "\\")})
        prog.wait_for_output("MODO WINDOWS\r\n")
        lit = {"Dig9", "Dig11", "Dig13", "An0", "An2", "Dig7", "Dig2"}
        prog.wait_for_screen(lambda s: lamps_lit(s) == lit, timeout=20)
        self.assertTrue(wait_until(lambda: levels_over_time(sigrok_edges(path))[0][-1] == lit,
                                   20))
        self.escape_ends_with_0(prog)
        self.assertEqual(levels_over_time(sigrok_edges(path))[0][-1], lit)
        self.assertEqual(levels_over_time(gtkwave_edges(path, folder))[0][-1], lit)


class PortHeld(WineTestCase):
    """A second pinvista-win on a COM port that the first holds. The port is opened
    unshared, so Windows refuses the second open and that program runs on without a port.
    Wine (8.0) enforces the share mode only where COM3 leads to a plain file, not on a
    terminal device: a second unshared open of a pty succeeds, even in the same process
    (serial_probe twice). Each check runs where wine refuses the second open."""

    def second_open(self):
        """What wine says to a second unshared open of COM3 while it is held."""
        lines = wine.run(SERIAL_PROBE, "twice", "COM3").split("\n")
        self.assertEqual(lines[0], "first open")
        return lines[1]

    def refused_here(self, what):
        refused = self.second_open()
        if refused == "second open":
            self.skipTest("wine lets a second program open COM3 on a %s" % what)
        # ERROR_ACCESS_DENIED (a port on Windows) or ERROR_SHARING_VIOLATION (a file)
        self.assertIn(refused, ["second error 5", "second error 32"])

    def test_on_a_pseudo_terminal(self):
        board = self.board()
        self.refused_here("pseudo-terminal")
        self.one_case(board, None, [])

    def test_on_a_plain_file(self):
        plain = tempfile.NamedTemporaryFile()
        self.addCleanup(plain.close)
        wine.map_com(3, plain.name)
        self.addCleanup(wine.map_com, 3, None)
        self.refused_here("plain file")
        # A plain file has no communications state for the first one to read.
        self.one_case(None, plain.name, ["Error get Status!!"])

    def one_case(self, board, com3, first_port_lines):
        first = self.start()
        first.wait_for_output("MODO WINDOWS\r\n")
        first.find_window(timeout=30, own=True)
        if board:
            self.assertTrue(board.wait_for_commands(5, 20))
        second = self.start()
        second.wait_for_output("MODO WINDOWS\r\n")
        second.find_window(timeout=30, own=True)
        failed_reads = lambda: crlf_to_lf(second.output).count(b"Error leyendo Bytes 0 \n")
        self.assertTrue(wait_until(lambda: failed_reads() >= 12, 30))
        if board:
            board.send(b"PORTB=42\r\n")
            shot = first.wait_for_screen(lambda s: box_shows(s, 0, "PORTB=42"))
            self.assertTrue(box_shows(shot, 0, "PORTB=42"))
        self.escape_ends_with_0(second)
        self.escape_ends_with_0(first)

        self.assertEqual(output_lines(first)[1:3 + len(first_port_lines)],
                         ["Controlador Arduino mediante interfaz COM3"] + first_port_lines +
                         ["MODO WINDOWS"])
        self.assertNotIn(b"Error leyendo", first.output)
        lines = output_lines(second)
        # The second runs on without the port: its greeting, its polls and every read fail.
        self.assertEqual(lines[1:4], ["Controlador Arduino mediante interfaz COM3",
                                      "Error mandado Bytes 0   ", "MODO WINDOWS"])
        self.assertEqual(set(lines[4:-1]), {"Error leyendo Bytes 0 ", "Error mandado Bytes 0   "})
        # Only the first one's bytes reached the port.
        if board:
            self.assertEqual(board.received.count(b"NOAUTO\n"), 1)
        else:
            with open(com3, "rb") as f:
                self.assertEqual(f.read().count(b"NOAUTO\n"), 1)


class SerialBackEnd(WineTestCase):
    """serial_probe.exe: the back-end alone on a pty."""

    def test_only_the_line_format_changes_in_the_control_block(self):
        board = self.board()
        # The port as some other program left it: 4800 baud, two stop bits, RTS/CTS and
        # XON/XOFF flow control. (A pty always keeps 8 bits and no parity.)
        attrs = termios.tcgetattr(board._slave)
        attrs[0] |= termios.IXON | termios.IXOFF
        attrs[2] |= termios.CSTOPB | termios.CRTSCTS
        attrs[4] = attrs[5] = termios.B4800
        termios.tcsetattr(board._slave, termios.TCSANOW, attrs)

        fields = {}
        for line in wine.run(SERIAL_PROBE, "dcb", "COM3").split("\n"):
            if line:
                name, before, written = line.split()
                fields[name] = (int(before), int(written))
        self.assertEqual(fields["BaudRate"], (4800, 9600))
        self.assertEqual(fields["StopBits"], (2, 0))      # TWOSTOPBITS -> ONESTOPBIT
        self.assertEqual(fields["ByteSize"], (8, 8))
        self.assertEqual(fields["Parity"], (0, 0))        # NOPARITY
        for flow in ("fOutxCtsFlow", "fOutX", "fInX"):    # kept as the port had them
            self.assertEqual(fields[flow], (1, 1), flow)
        for name, (before, written) in fields.items():
            if name not in ("BaudRate", "ByteSize", "Parity", "StopBits"):
                self.assertEqual(before, written, name)
        self.assertGreater(len(fields), 20)
        # The probe has ended; the board's reader may not have taken its line yet.
        wait_until(lambda: len(board.received) >= len(b"LUMO43\n"), 10)
        self.assertEqual(board.received, b"LUMO43\n")

    def test_a_read_with_nothing_arriving_gives_up_after_52_ms(self):
        self.board()
        reads = [line.split() for line in wine.run(SERIAL_PROBE, "wait", "COM3", "6").split("\n")
                 if line.startswith("read")]
        self.assertEqual(len(reads), 6)
        for _, result, ms in reads:
            self.assertEqual(result, "-2")
            self.assertGreaterEqual(float(ms), 52 - 5)
            self.assertLess(float(ms), 52 + 40)

    def test_bytes_pass_unchanged_both_ways(self):
        board = self.board()
        every_byte = bytes(range(256))
        with wine.program("echo", "COM3", "256", exe=SERIAL_PROBE) as probe:
            probe.wait_for_output("ready")
            board.send(every_byte)
            self.assertEqual(probe.wait(timeout=60), 0)
        got = crlf_to_lf(probe.output).decode().split("got ")[1].split()[0]
        self.assertEqual(bytes.fromhex(got), every_byte)
        self.assertTrue(wait_until(lambda: len(board.received) >= 7 + 256, 5))
        self.assertEqual(board.received, b"LUMO43\n" + every_byte)


if __name__ == "__main__":
    unittest.main()
