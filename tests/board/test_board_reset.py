"""The virtual board resets when a program opens its port, as an Uno does: the chip is
held in reset, Optiboot (the real bootloader) waits for avrdude, and only then the
sketch runs. What is sent meanwhile is lost or eaten by the bootloader.

Times are taken from the board's own log (board time), so a loaded machine that lags
behind the wall clock changes nothing."""

import os
import termios
import time
import unittest

from boardrig import BOOTLOADER_BAUD, VirtualBoard, wait_until


def bootloader_listening(board, opens):
    """The bootloader of the (opens + 1)th port open has its receiver on."""
    return board.uart_start(opens, BOOTLOADER_BAUD) is not None


class ResetOnOpen(unittest.TestCase):
    def test_poll_at_open_is_lost_and_one_later_is_answered_each_time(self):
        with VirtualBoard(script=["0 B 42"], client=False) as board:
            for opens in range(2):  # closing and opening again resets again
                with self.subTest(open=opens + 1):
                    board.open_port(wait=False)
                    board.send(b"IPORTB\n")
                    time.sleep(1.6)
                    board.wait_for_sketch(opens)  # at once, unless the board lags
                    self.assertEqual(board.ask("IPORTB"), "PORTB=42")
                    # The poll sent at the open got nothing.
                    self.assertEqual(board.read_lines(1, timeout=0.3), [])
                    board.close_port()
            self.assertEqual(board.count("reset", "port-open"), 2)

    def test_quick_close_and_open_resets_and_a_second_holder_does_not(self):
        with VirtualBoard(script=["0 B 42"]) as board:
            # Closed and opened again at once, as "avrdude ... && pinvista" may do.
            os.close(board.fd)
            board.fd = None
            board.open_port()
            self.assertEqual(board.count("reset", "port-open"), 2)
            # A second program opening the port while it is held resets nothing, and the
            # port stays held when one of them lets go.
            other = os.open(board.path, os.O_RDWR | os.O_NOCTTY)
            os.close(other)
            self.assertEqual(board.ask("IPORTB"), "PORTB=42")
            self.assertEqual(board.count("reset", "port-open"), 2)
            self.assertEqual(board.count("port", "closed"), 1)

    def test_reset_to_sketch_time(self):
        with VirtualBoard(script=["0 B 1"]) as board:
            entries = board.log_entries("reset", "uart")
            first = entries.index([e for e in entries if e[2] == "port-open"][0])
            opened = entries[first][0]
            started = board.sketch_start(0)
            kinds = [(k, t) for _, k, t in entries[first:]]
        # Held in reset 65 ms, Optiboot's three LED flashes (0.375 s) and its 1 s watchdog,
        # the watchdog's reset, held again 65 ms: then the sketch.
        self.assertEqual(kinds, [("reset", "port-open"), ("uart", BOOTLOADER_BAUD),
                                 ("reset", "watchdog"), ("uart", "9615")])
        print("\nreset to sketch: %d ms of board time" % (started - opened))
        self.assertGreaterEqual(started - opened, 1400)
        self.assertLessEqual(started - opened, 1600)

    def test_no_reset_answers_at_once(self):
        with VirtualBoard(script=["0 B 7"], args=["--no-reset"]) as board:
            self.assertEqual(board.ask("IPORTB"), "PORTB=7")
            # The board sends each byte before it logs it: the reply may be here first.
            self.assertTrue(wait_until(lambda: board.log_lines("out"), 10))
            asked = board.log_lines("in")[-1][0]
            answered = board.log_lines("out")[-1][0]
            self.assertEqual(board.count("reset", "port-open"), 0)
        self.assertLess(answered - asked, 20)

    def test_sketch_comes_up_clean_whatever_the_bootloader_got(self):
        cases = [b"IPORTB\nIPORTC\nIPORTD\n",
                 b"IPO",                       # half a poll
                 b"\nNOAUT",                   # pinvista's start-up, as it sends it
                 b"LUMO43\n",                  # the Windows greeting
                 b"0 ",                        # avrdude's sync: the bootloader answers it
                 b"\x00\xff\x55" * 30]
        with VirtualBoard(script=["0 B 42"], client=False) as board:
            for opens, data in enumerate(cases):
                with self.subTest(data=data[:20]):
                    board.open_port(wait=False)
                    self.assertTrue(wait_until(lambda: bootloader_listening(board, opens), 20))
                    board.send(data)
                    board.wait_for_sketch(opens)
                    termios.tcflush(board.fd, termios.TCIFLUSH)  # what the bootloader said
                    self.assertEqual(board.ask("IPORTB"), "PORTB=42")
                    self.assertEqual(board.read_lines(1, timeout=0.3), [])
                    board.close_port()

    def test_output_while_the_port_is_closed_is_dropped(self):
        with VirtualBoard(script=["0 B 5"]) as board:
            # Replies still on the way when the client leaves: nobody gets them.
            board.send(b"IPORTB\n" * 20)
            board.close_port()
            self.assertTrue(wait_until(lambda: len(board.log_lines("out")) == 20, 10))
            board.open_port()
            self.assertEqual(board.read_lines(1, timeout=0.3), [])
            self.assertEqual(board.ask("IPORTB"), "PORTB=5")


class BlankBoard(unittest.TestCase):
    def test_blank_board_says_nothing_and_survives(self):
        with VirtualBoard(args=["--blank"], client=False) as board:
            # At power-on the bootloader starts the erased flash, which runs back into
            # the bootloader until the stack runs out of RAM: the chip stops.
            self.assertTrue(wait_until(lambda: board.log_lines("stop"), 20))
            board.open_port(wait=False)
            self.assertTrue(wait_until(lambda: bootloader_listening(board, 0), 20))
            self.assertTrue(wait_until(lambda: len(board.log_lines("stop")) == 2, 20))
            board.send(b"IPORTB\n")
            self.assertEqual(board.read_lines(1, timeout=0.5), [])
            self.assertIsNone(board.proc.poll())
            status, errors = board.stop()
        self.assertEqual(status, 0)
        self.assertIn("no sketch in flash", errors)

    def test_no_reset_ends_when_the_program_stops(self):
        with VirtualBoard(args=["--blank", "--no-reset"], client=False) as board:
            self.assertEqual(board.proc.wait(timeout=20), 1)
            errors = board.proc.stderr.read().decode()
        self.assertIn("the firmware stopped: no sketch in flash", errors)


if __name__ == "__main__":
    unittest.main()
