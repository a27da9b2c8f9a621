"""pinvista against a board that misbehaves: one table of faults, the same checks for each.

Every case runs the real program in a real window under Xvfb on a pseudo-terminal, sets
the 300 ms poll interval, lets the first polls arrive, then applies its fault. After it
the program must still run and still poll, must show the next good reply (and, where the
fault's own lines have a fixed meaning, what they mean), and must end with status 0 on
Escape. A board that vanishes cannot be polled or answer, so there the checks are that the
loop keeps answering the window without spinning on the dead descriptor, that stderr says
so once and stdout says nothing more; no other fault is taken for a vanished board.

No sound device at all is a start-up failure, not a fault of the line: test_cli.py
(StartUpFailures.test_media_that_cannot_start_end_with_status_1) checks status 1 after
"Error SDL Mixer_Init:".
"""

import os
import random
import time
import unittest

from pvtest import (Board, Program, WindowTestCase, box_shows, check_sdl_library, lamps_lit,
                    proc_cpu_seconds, proc_status_kb, wait_until)

GOOD_REPLY = b"PORTC=37\r\n"  # the next good reply: PORTC box and An0, An2, An5
GOOD_LAMPS = {"An0", "An2", "An5"}
GOOD_BOX = (1, "PORTC=37")
FLOOD_BYTES = 300 * 1024
FLOOD_SEED = 1234
RSS_MARGIN_KB = 1024  # allocator and X noise; a per-line leak over the flood is far more
CPU_SHARE_LIMIT = 0.30
GONE = b"pinvista: lost "  # stderr's line for a device gone in mid-run




def send_slowly(board, data, gap):
    for b in data:
        board.send(bytes([b]))
        time.sleep(gap)


class FaultCase:
    def __init__(self, name, fault, lamps=frozenset(), box0="PORTB", vanishes=False,
                 env=None):
        self.name = name
        self.fault = fault      # fault(test, board, prog): does the damage
        self.lamps = set(lamps)  # lamps the fault's own lines leave lit
        self.box0 = box0        # what the PORTB box shows after the fault
        self.vanishes = vanishes
        self.env = env or {}    # for the program


def flood(test, board, prog):
    """300 KB of seeded random bytes as fast as the program takes them; resident memory
    at the middle and at the end of the flood."""
    data = random.Random(FLOOD_SEED).randbytes(FLOOD_BYTES)
    test.assertNotIn(b"PORT", data)  # so the flood itself lights nothing
    pid = prog.proc.pid
    half = len(data) // 2
    board.send(data[:half])
    middle = proc_status_kb(pid, "VmRSS")
    board.send(data[half:])
    # The pty holds a little; the end of the flood is when the program has read it all
    # (its reply to our line feed after the flood shows that, see the shared checks).
    end = proc_status_kb(pid, "VmRSS")
    test.assertLess(end - middle, RSS_MARGIN_KB, "VmRSS %d kB -> %d kB" % (middle, end))


def send(data):
    return lambda test, board, prog: board.send(data)


def never_answers(test, board, prog):
    before = len(board.poll_times())
    # Polled all along: three more polls at 300 ms come in about a second, however loaded
    # the machine is when they come.
    test.assertTrue(wait_until(lambda: len(board.poll_times()) - before >= 3, 20),
                    "%d polls" % (len(board.poll_times()) - before))


def vanishes(test, board, prog):
    board.close()  # both ends of the pty: the program's descriptor is dead
    test.assertTrue(wait_until(lambda: GONE in prog.errors, 5), prog.errors[-2000:])
    pid = prog.proc.pid
    start_cpu, start = proc_cpu_seconds(pid), time.monotonic()
    time.sleep(2.0)
    share = (proc_cpu_seconds(pid) - start_cpu) / (time.monotonic() - start)
    test.assertIsNone(prog.proc.poll())
    test.assertLess(share, CPU_SHARE_LIMIT, "CPU share %.2f with the board gone" % share)


CASES = [
    # In the sanitizer build freed blocks wait in ASan's quarantine, which would look like
    # growth; without it the allocator reuses them as the plain build does.
    FaultCase("flood of random bytes", flood,
              env={"ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                           "quarantine_size_mb=0"]))}),
    # The decoder sees a line up to its first NUL: "PORTB=4" (Dig10); a NUL first is an
    # empty line; a NUL in the name is no reply.
    FaultCase("NUL bytes inside replies",
              send(b"PORTB=4\x002\r\n\x00PORTB=9\r\nPORT\x00B=63\r\n"), {"Dig10"}, "PORTB=4"),
    # Too long to keep: dropped whole at the line feed, whatever they start with.
    FaultCase("lines of 5000 bytes",
              send(b"PORTB=" + b"9" * 4992 + b"\r\n" + bytes(range(32, 127)) * 52 + b"\r\n")),
    FaultCase("a thousand empty lines", send(b"\r\n\n" * 500)),
    # Without a line feed the replies run into one line: the shared line feed ends it,
    # and the decoder reads "7\rPOR" as the value (7: Dig8, Dig9, Dig10).
    FaultCase("CR without LF", send(b"PORTB=7\r" * 5), {"Dig8", "Dig9", "Dig10"},
              b"PORTB=7\rPOR"),
    # Latin-1 bytes are drawn as text; the value is what atoi makes of "5\xe9\xff" (5).
    FaultCase("bytes 0x80-0xFF in a reply",
              send(b"PORTB=5\xe9\xff\r\n" + bytes(range(0x80, 0x100))),
              {"Dig8", "Dig10"}, b"PORTB=5\xe9\xff"),
    FaultCase("a reply cut into single bytes over several loop turns",
              lambda test, board, prog: send_slowly(board, b"PORTB=42\r\n", 0.15),
              {"Dig9", "Dig11", "Dig13"}, "PORTB=42"),
    FaultCase("the board never answers", never_answers),
    FaultCase("the board vanishes", vanishes, vanishes=True),
]


class Faults(WindowTestCase):
    def test_fault_table(self):
        for case in CASES:
            with self.subTest(case.name):
                with Board() as board, Program(board.path, display=self.display,
                                                env=case.env) as prog:
                    self.run_case(case, board, prog)

    def run_case(self, case, board, prog):
        prog.wait_for_output("MODO LINUX\n")
        check_sdl_library(self, prog.proc.pid)
        prog.click(50, 442)  # ".3 S": polls every 300 ms after the first deadline
        self.assertTrue(wait_until(lambda: len(board.poll_times()) >= 2, 15),
                        "no polls before the fault (status %r, output %r, errors %r, board got %r)"
                        % (prog.proc.poll(), prog.output, prog.errors[-2000:], board.received[:200]))

        output = prog.output
        case.fault(self, board, prog)
        self.assertIsNone(prog.proc.poll(), "the program ended during the fault")

        if not case.vanishes:
            polls = len(board.poll_times())
            board.send(b"\n")  # ends whatever line the fault left open
            board.send(GOOD_REPLY)
            self.assertTrue(wait_until(lambda: len(board.poll_times()) >= polls + 2, 10),
                            "no polls after the fault")
            want = case.lamps | GOOD_LAMPS
            # Each of the fault's lines is painted and shown before the good reply's turn
            # comes: a thousand frames, seconds more on a loaded machine or sdl12-compat.
            shot = prog.wait_for_screen_while_reading(lambda s: lamps_lit(s) == want)
            self.assertEqual(lamps_lit(shot), want)
            self.assertTrue(box_shows(shot, *GOOD_BOX))
            self.assertTrue(box_shows(shot, 0, case.box0), case.box0)

        prog.key("Escape")
        self.assertEqual(prog.wait(), 0)
        self.assertEqual(prog.errors.count(GONE), 1 if case.vanishes else 0, prog.errors[-2000:])
        if case.vanishes:
            self.assertEqual(prog.output, output)


if __name__ == "__main__":
    unittest.main()
