"""pinvista as a process under SDL's dummy drivers: the argument table, the console texts
byte for byte, the start-up bytes on the wire and the exit statuses."""

import os
import shutil
import tempfile
import time
import unittest

from pvtest import (BUILD, DATA_FILES, PROGRAM, Board, Program, program_sdl_is_compat,
                    run_to_end, start_lines, wait_until)

MISSING_DEVICE = "/dev/pinvista-no-such-device"
DEFAULT_DEVICE = "/dev/ttyUSB0"


@unittest.skipIf(os.path.exists(DEFAULT_DEVICE), "this machine has a real " + DEFAULT_DEVICE)
class CommandLine(unittest.TestCase):
    def test_argument_table(self):
        with Board() as board:
            cases = [
                ("no argument: default device", [], [PROGRAM], DEFAULT_DEVICE, 255),
                ("two arguments: default device, none echoed", [board.path, "x"], [PROGRAM],
                 DEFAULT_DEVICE, 255),
                ("a missing device", [MISSING_DEVICE], [PROGRAM, MISSING_DEVICE],
                 MISSING_DEVICE, 255),
                ("per-cent signs printed as they are", ["/tmp/no%such%sdev%n"],
                 [PROGRAM, "/tmp/no%such%sdev%n"], "/tmp/no%such%sdev%n", 255),
            ]
            for name, args, echo, device, status in cases:
                with self.subTest(name):
                    got_status, out, _ = run_to_end(args)
                    self.assertEqual(got_status, status)
                    self.assertEqual(out, start_lines(*echo, device=device) +
                                     b"Error puerto de comunicaciones\n")

    def test_one_argument_is_the_device_and_the_run_ends_cleanly(self):
        with Board() as board, Program(board.path) as prog:
            prog.wait_for_output("MODO LINUX\n")
            # The start-up bytes, then the first polls in the first loop turn.
            self.assertTrue(board.wait_for_commands(5, 10))
            self.assertEqual(board.received[:30], b"\nNOAUTO\nIPORTB\nIPORTC\nIPORTD\n")
            self.assertEqual(prog.stop(), 0)  # SIGTERM arrives as the quit event
            self.assertEqual(prog.output, start_lines(PROGRAM, board.path, device=board.path) +
                             b"MODO LINUX\n")

    def test_plain_file_as_device_goes_on_into_the_loop(self):
        with tempfile.NamedTemporaryFile() as plain:
            with Program(plain.name) as prog:
                prog.wait_for_output("MODO LINUX\n")
                self.assertTrue(wait_until(lambda: os.path.getsize(plain.name) >= 29, 10))
                self.assertEqual(prog.stop(), 0)
            with open(plain.name, "rb") as f:
                self.assertEqual(f.read(29), b"\nNOAUTO\nIPORTB\nIPORTC\nIPORTD\n")


class StartUpFailures(unittest.TestCase):
    def setUp(self):
        self.board = Board()
        self.board.__enter__()
        self.addCleanup(self.board.close)

    def in_dir_without(self, missing):
        work = tempfile.mkdtemp(prefix="pinvista-data-")
        self.addCleanup(shutil.rmtree, work)
        for f in DATA_FILES:
            if f != missing:
                shutil.copy(os.path.join(BUILD, f), work)
        return work

    def test_each_missing_data_file(self):
        head = start_lines(PROGRAM, self.board.path, device=self.board.path)
        cases = [
            ("pvista2.jpg", b"Error al cargar pvista2.jpg\n", 1),
            ("pvista1.png", b"Error al cargar pvista1.png\n", 1),
            ("lumo.ttf", b"Error cargando Font\n", 2),
            ("pit.wav", b"No pude cargar sonido: ", 1),
        ]
        for missing, message, status in cases:
            with self.subTest(missing):
                got_status, out, _ = run_to_end([self.board.path], cwd=self.in_dir_without(missing))
                self.assertEqual(got_status, status)
                self.assertTrue(out.startswith(head + message), out)
                self.assertTrue(out.endswith(b"\n"))
                self.assertNotIn(b"MODO LINUX", out)

    def test_an_end_after_the_media_started_is_clean_every_time(self):
        # A data file missing ends the process with SDL's audio and timer threads running;
        # on sdl12-compat, whose library destructor unloads SDL 2, that can crash (a few runs
        # in a hundred) unless SDL is shut down first. Many runs, each its status.
        for missing, status in [("lumo.ttf", 2), ("pit.wav", 1)]:
            folder = self.in_dir_without(missing)
            statuses = {run_to_end([self.board.path], cwd=folder)[0] for _ in range(25)}
            self.assertEqual(statuses, {status}, missing)

    def test_media_that_cannot_start_end_with_status_1(self):
        head = start_lines(PROGRAM, self.board.path, device=self.board.path)
        # An unknown sound driver: classic SDL 1.2 starts without sound, and then the mixer
        # cannot open audio (its text has no line end); sdl12-compat's SDL_Init itself
        # fails, the same silent end as no video.
        no_audio = b"" if program_sdl_is_compat() else b"Error SDL Mixer_Init:"
        cases = [("no video driver", {"SDL_VIDEODRIVER": "no-such-driver"}, b""),
                 ("no audio driver", {"SDL_AUDIODRIVER": "no-such-driver"}, no_audio)]
        for name, env, message in cases:
            with self.subTest(name):
                got_status, out, _ = run_to_end([self.board.path], env=env)
                self.assertEqual(got_status, 1)
                self.assertEqual(out, head + message)
                # Nothing of the handshake went out.
                time.sleep(0.1)
                self.assertEqual(self.board.received, b"")


if __name__ == "__main__":
    unittest.main()
