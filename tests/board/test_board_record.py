"""The recording, end to end: pinvista in a real window under Xvfb on the virtual board
(the real firmware), recording at 300 ms to VCD and CSV, read back by the real readers:
sigrok-cli's VCD input, GTKWave's vcd2fst and fst2vcd, Python's csv. A recording replayed
through the virtual board; a kill -9, an unplug and a full disk in mid-run; the files that
are refused, before the port is opened."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from boardrig import BOARD, VirtualBoard, wait_until
from pvtest import (PROGRAM, Board, Program, WindowTestCase, box_shows, click_button, lamps_lit,
                    start_lines)
from recordings import (HEADER, gtkwave_edges, levels_over_time, parse_vcd, read_csv, read_text,
                        sigrok_edges)


# The known changes, as a recording's rows: a port's first row holds from the program's
# open of the port; the rest come at their times (ms since then), one port at a time and
# each held well over a poll round, once the 300 ms polls have begun (the first poll
# interval, 2000 ms, runs out first).
START = [(0, "B", 0x01), (0, "C", 0x20), (0, "D", 0x04)]
CHANGES = [(3200, "B", 0x2A), (4000, "C", 0x05), (4800, "D", 0x84), (5600, "B", 0x10)]
# One poll round at 300 ms: the interval, one turn of the program's loop and the three
# replies on the 9600-baud line, with room for a loaded machine.
POLL_ROUND_MS = 300 + 100 + 40 + 260


def level(port, value):
    """A port's value as the board reads it: PD0 and PD1, the idle serial line, are high."""
    return value | 3 if port == "D" else value


def script_rows(rows):
    return [HEADER] + ["%d,PORT%s,%d" % row for row in rows]


def lamps_of(ports):
    """The lamps lit for port values {"B": .., "C": .., "D": ..}."""
    lit = {"An%d" % n for n in range(6) if ports["C"] >> n & 1}
    lit |= {"Dig%d" % n for n in range(2, 8) if ports["D"] >> n & 1}
    lit |= {"Dig%d" % (n + 8) for n in range(6) if ports["B"] >> n & 1}
    return lit


def expected_lamp_steps():
    """The lamps after each scripted change that changes a lamp, from the start."""
    ports = {p: v for _, p, v in START}
    steps = [lamps_of(ports)]
    for _, port, value in CHANGES:
        ports[port] = value
        if lamps_of(ports) != steps[-1]:
            steps.append(lamps_of(ports))
    return steps


def value_runs(rows):
    """Per port, its values with repeats in a row taken out."""
    runs = {}
    for _, port, value in rows:
        seq = runs.setdefault(port, [])
        if not seq or seq[-1] != value:
            seq.append(value)
    return runs


class Recording(WindowTestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pinvista-rec-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def at(self, name):
        return os.path.join(self.dir, name)

    def board(self, rows):
        path = self.at("script-%d.csv" % len(os.listdir(self.dir)))
        with open(path, "w") as f:
            f.write("\n".join(rows) + "\n")
        board = VirtualBoard(args=["--script", path], client=False).__enter__()
        self.addCleanup(board.__exit__, None, None, None)
        return board

    def record(self, board, path):
        """pinvista on the board, recording to `path`, polling every 300 ms."""
        prog = self.launch(board.path, env={"PINVISTA_RECORD": path})
        click_button(prog, ".3 S")
        return prog

    def assert_within_a_poll_round(self, board, recorded):
        """Each scripted change reached the board's pins at its time, was in a reply within
        one poll round, and was recorded (at `recorded`, ms since the program's start) as
        that reply came: against the board's clock, as steady as the line."""
        opened = board.log_entries("port")[0][0]
        sent = [(t, line) for t, line in board.log_lines("out") if line.startswith("PORT")]
        gaps = []
        for (ms, port, value), at in zip(CHANGES, recorded):
            with self.subTest(change=(ms, port, value)):
                reply = "PORT%s=%d" % (port, level(port, value))
                pins = [t for t, text in board.log_lines("pins")
                        if text == "%s %d" % (port, level(port, value)) and t >= opened + ms]
                self.assertTrue(pins, board.log_lines("pins"))
                seen = [t for t, line in sent if line == reply and t >= pins[0]]
                self.assertTrue(seen, sent)
                self.assertLess(seen[0] - pins[0], POLL_ROUND_MS)
                gaps.append(at - seen[0])
        self.assertEqual(len(gaps), len(CHANGES))
        self.assertLess(max(gaps) - min(gaps), 400, gaps)

    def test_csv_follows_the_board_and_a_replay_records_the_same(self):
        first = self.at("first.csv")
        board = self.board(script_rows(START + CHANGES))
        prog = self.record(board, first)
        last_ms, last_port, last_value = CHANGES[-1]
        want = "PORT%s=%d" % (last_port, last_value)
        board.wait_for_log("out", want, timeout=30)
        self.assertTrue(wait_until(lambda: any(
            r[1:] == ("PORT" + last_port, str(last_value)) for r in read_csv(first)), 10))
        self.assertEqual(prog.stop(), 0)
        rows = read_csv(first)

        # Every reply the board sent after the program's start, in order, with its text.
        sent = [(t, line) for t, line in board.log_lines("out") if line.startswith("PORT")]
        got = ["%s=%s" % (port, value) for _, port, value in rows]
        self.assertGreaterEqual(len(got), len(sent) - 3)  # the last poll's, maybe unread
        self.assertEqual(got, [line for _, line in sent][:len(got)])
        # Each change within one poll round of its time, taken down as it came.
        recorded = []
        for _, port, value in CHANGES:
            recorded.append(next(ms for ms, p, v in rows if (p, v) == ("PORT" + port, str(
                level(port, value))) and (not recorded or ms > recorded[-1])))
        self.assert_within_a_poll_round(board, recorded)
        # The recording as the board's script: the same values, in the same order.
        second = self.at("second.csv")
        replay = self.board(read_text(first).splitlines())
        prog = self.record(replay, second)
        self.assertTrue(wait_until(lambda: value_runs(read_csv(second)) == value_runs(rows),
                                   30), (value_runs(read_csv(second)), value_runs(rows)))
        # Cut by a kill -9: every row whole, the last one too, as csv reads them.
        prog.proc.send_signal(signal.SIGKILL)
        self.assertEqual(prog.wait(), -signal.SIGKILL)
        self.assertTrue(read_text(second).endswith("\n"))
        self.assertEqual(value_runs(read_csv(second)), value_runs(rows))
        # PD0 and PD1, the idle serial line, read high.
        self.assertEqual(value_runs(rows), {"PORTB": ["1", "42", "16"], "PORTC": ["32", "5"],
                                            "PORTD": ["7", "135"]})

    def test_vcd_edges_are_the_same_in_sigrok_and_gtkwave_after_a_kill_9(self):
        path = self.at("cut.vcd")
        board = self.board(script_rows(START + CHANGES))
        prog = self.record(board, path)
        want = expected_lamp_steps()

        def from_start(steps):
            """From the scripted start on: the first replies come one port at a time."""
            return steps[steps.index(want[0]):] if want[0] in steps else []

        def recorded_steps():
            return levels_over_time(parse_vcd(read_text(path)))[0]

        self.assertTrue(wait_until(lambda: from_start(recorded_steps()) == want, 30),
                        (recorded_steps(), want))
        steps, times = levels_over_time(parse_vcd(read_text(path)))
        self.assert_within_a_poll_round(board, times[steps.index(want[0]) + 1:])
        shot = prog.wait_for_screen(lambda s: lamps_lit(s) == want[-1], timeout=15)
        prog.proc.send_signal(signal.SIGKILL)
        self.assertEqual(prog.wait(), -signal.SIGKILL)
        # Standard output as without a recording: the start-up lines and the mode line.
        self.assertEqual(prog.output, start_lines(PROGRAM, board.path, device=board.path) +
                         b"MODO LINUX\n")

        sigrok = sigrok_edges(path)
        gtkwave = gtkwave_edges(path, self.dir)
        ours = parse_vcd(read_text(path))
        # The readers agree with the file and each other: every edge at its time, the last
        # before the kill included (time 0's start values are no edges to sigrok).
        # Edges of one instant may come in any order.
        def after_start(edges):
            return sorted(e for e in edges if e[0] > 0)

        self.assertTrue(after_start(ours))
        self.assertEqual(after_start(gtkwave), after_start(ours))
        self.assertEqual(after_start(sigrok), after_start(ours))
        # The lamps after each change are the scripted ones, the last as the window shows.
        steps, _ = levels_over_time(sigrok)
        self.assertEqual(from_start(steps), want)
        self.assertEqual(steps[-1], lamps_lit(shot))
        self.assertEqual(levels_over_time(gtkwave)[0][-1], lamps_lit(shot))

    def test_an_unplug_is_marked_and_the_file_stays_readable(self):
        path = self.at("unplug.vcd")
        board = self.board(script_rows(START))
        prog = self.record(board, path)
        self.assertTrue(wait_until(lambda: lamps_of(dict(B=1, C=0x20, D=4)) <=
                                   {n for _, n, v in parse_vcd(read_text(path)) if v == "1"},
                                   30))
        board.__exit__(None, None, None)  # the board ends: its line hangs up
        prog_errors = lambda: prog.errors  # noqa: E731
        self.assertTrue(wait_until(lambda: b"pinvista: lost " in prog_errors(), 15))
        self.assertTrue(wait_until(lambda: ("link", "0") in [
            e[1:] for e in parse_vcd(read_text(path))], 15))
        self.assertEqual(prog.stop(), 0)
        link = [e for e in sigrok_edges(path) if e[1] == "link"]
        self.assertEqual([v for _, _, v in link], ["1", "0"])
        self.assertEqual([v for _, n, v in gtkwave_edges(path, self.dir) if n == "link"],
                         ["1", "0"])


class RecordingFaults(WindowTestCase):
    """With the fake board on a pty: a disk that fills up in mid-run."""

    def test_a_full_disk_ends_the_recording_and_the_panel_goes_on(self):
        # A small tmpfs of its own, in a mount namespace that ends with the program, so no
        # exit leaves it mounted: as root, or as root of a user namespace where allowed.
        unshare = None
        for flags in ([["-m"]] if os.geteuid() == 0 else []) + [["-r", "-m"]]:
            probe = ["unshare"] + flags + ["--propagation", "private", "mount", "-t", "tmpfs",
                                           "tmpfs", "/mnt"]
            if subprocess.run(probe, capture_output=True).returncode == 0:
                unshare = flags
                break
        if unshare is None:
            self.skipTest("no mount namespace can be made here (not root)")
        folder = tempfile.mkdtemp(prefix="pinvista-full-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "full.csv")
        board = Board().__enter__()
        self.addCleanup(board.close)
        mount = 'mount -t tmpfs -o size=4k tmpfs "$0" && exec "$1" "$2"'
        prog = Program(*unshare, "--propagation", "private", "sh", "-c", mount, folder, PROGRAM,
                       board.path, program="unshare", display=self.display,
                       env={"PINVISTA_RECORD": path}).__enter__()
        self.addCleanup(prog.__exit__, None, None, None)
        prog.wait_for_output("MODO LINUX\n")
        prog.find_window()
        inside = "/proc/%d/root%s" % (prog.proc.pid, path)  # the file, seen from here
        # More rows than a 4 KB page holds, in one go.
        board.send(b"".join(b"PORTB=%d\r\n" % (n % 64) for n in range(600)))
        self.assertTrue(wait_until(lambda: b"recording to" in prog.errors, 20), prog.errors)
        text = read_text(inside)
        board.send(b"PORTC=37\r\n")
        prog.wait_for_screen(lambda s: box_shows(s, 1, "PORTC=37"), timeout=15)
        self.assertEqual(read_text(inside), text)  # the recording has ended
        self.assertEqual(prog.stop(), 0)
        # Its own lines (in the sanitizer build the leak checker's summary may follow).
        said = [line for line in prog.errors.decode().splitlines() if line.startswith("pinvista")]
        self.assertEqual(said, ["pinvista: recording to %s stopped: No space left on device; "
                                "the file keeps what was recorded until now, and the panel "
                                "goes on" % path])
        self.assertLessEqual(len(text), 4096)
        self.assertTrue(text.endswith("\n"))
        lines = text.splitlines()
        self.assertEqual(lines[0], HEADER)
        self.assertGreater(len(lines), 100)
        for n, line in enumerate(lines[1:]):
            self.assertRegex(line, r"^\d+,PORTB,%d$" % (n % 64))


class Replay(unittest.TestCase):
    """A recording as the virtual board's script, as a spreadsheet may have saved it again."""

    def test_rows_play_from_the_port_opening_and_bad_rows_are_refused(self):
        folder = tempfile.mkdtemp(prefix="pinvista-replay-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "saved.csv")
        with open(path, "wb") as f:  # a byte-order mark, CR LF, a quoted field
            f.write(b'\xef\xbb\xbftime_ms,port,value\r\n2200,PORTB," 42"\r\n2210,PORTC,5\r\n'
                    b"2600,unplugged,\r\n3000,B,300\r\n")
        with VirtualBoard(args=["--script", path]) as board:
            opened = board.log_entries("port")[0][0]
            self.assertTrue(wait_until(lambda: len(board.log_lines("pins")) >= 3, 20))
            pins = board.log_lines("pins")
            # Each port's first row from the opening on; 300 is 44, as pinvista reads it.
            self.assertEqual([t for _, t in pins], ["B 42", "C 5", "B 44"])
            self.assertLess(pins[1][0], opened + 50, pins)
            self.assertGreaterEqual(pins[2][0], opened + 3000, pins)
        for rows, line in [("time_ms,port,value\n100,PORTB\n", 2),
                           ('time_ms,port,value\n100,PORTB,1\n200,"PORTC,5\n', 3),
                           ("time_ms,port,value\nsoon,PORTB,1\n", 2)]:
            with self.subTest(rows):
                with open(path, "w") as f:
                    f.write(rows)
                proc = subprocess.run([BOARD, "--script", path], stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=30)
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(proc.stderr, "pinvista-board: %s:%d: want \"time_ms,port,"
                                 "value\" (a row of a pinvista recording)\n" % (path, line))


class RefusedFiles(unittest.TestCase):
    """Files that cannot take a recording are refused before the port is opened: with a
    device that is not there, the refusal comes instead of the port's failure."""

    def test_refused_before_the_port_with_the_reason_and_status_4(self):
        folder = tempfile.mkdtemp(prefix="pinvista-refused-")
        self.addCleanup(shutil.rmtree, folder, True)
        os.mkdir(os.path.join(folder, "folder.vcd"))
        with open(os.path.join(folder, "kept.vcd"), "w") as f:
            f.write("a user's file\n")
        os.symlink("/dev/null", os.path.join(folder, "null.csv"))
        cases = [("session.txt", "name a file ending in .vcd"),
                 ("no/such/session.vcd", "its folder is not there"),
                 ("kept.vcd", "the file is there already, and pinvista never replaces one"),
                 ("folder.vcd", "it is a folder"),
                 ("null.csv", "it is a device, not a file")]
        device = os.path.join(folder, "no-such-tty")
        for name, reason in cases:
            with self.subTest(name):
                path = os.path.join(folder, name)
                with Program(device, env={"PINVISTA_RECORD": path}) as prog:
                    self.assertEqual(prog.wait(), 4)
                self.assertEqual(prog.output.decode(), "%s\n%s\nControlador Arduino mediante "
                                 "interfaz %s\n" % (prog.argv[0], device, device))
                said = [line for line in prog.errors.decode().splitlines()
                        if line.startswith("pinvista")]
                self.assertEqual(len(said), 1, prog.errors)
                self.assertTrue(said[0].startswith(
                    "pinvista: cannot record to %s: %s" % (path, reason)), prog.errors)
        with open(os.path.join(folder, "kept.vcd")) as f:
            self.assertEqual(f.read(), "a user's file\n")
        # A new file and no port: the port's own end, and no file left behind.
        path = os.path.join(folder, "new.vcd")
        with Program(device, env={"PINVISTA_RECORD": path}) as prog:
            self.assertEqual(prog.wait(), 255)
        self.assertIn(b"Error puerto de comunicaciones\n", prog.output)
        self.assertFalse(os.path.exists(path))


if __name__ == "__main__":
    unittest.main()
