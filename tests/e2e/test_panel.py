"""The real window under Xvfb, with a scripted board on a pseudo-terminal."""

import os
import statistics
import sysconfig
import time
import unittest

from pvtest import (BUILD, OPENGL_LIBRARIES, Board, Image, WindowTestCase, assert_shows,
                    box_shows, button_state, click_button, lamps_lit, mapped_libraries,
                    program_sdl_is_compat, wait_until)

def dark_pixels(pixels):
    return sum(1 for p in pixels if max(p) < 80)


class Panel(WindowTestCase):
    def start(self):
        board = Board().__enter__()
        self.addCleanup(board.close)
        return board, self.launch(board.path)

    def test_window_first_frame_and_escape(self):
        board, prog = self.start()
        self.assertEqual(prog.window_size(), (640, 480))
        shot = prog.wait_for_screen(lambda s: box_shows(s, 3, "2000"))

        # Background where no widget lies, as the picture itself decodes (JPEG: near enough).
        background = Image.from_file(os.path.join(BUILD, "pvista2.jpg"))
        area = (200, 80, 240, 200)
        diffs = [abs(a - b) for p, q in zip(shot.crop(*area), background.crop(*area))
                 for a, b in zip(p, q)]
        self.assertLess(statistics.mean(diffs), 2.0)
        # The title: dark glyphs at (270, 1) that the bare background does not have.
        title = (270, 1, 110, 26)
        self.assertGreater(dark_pixels(shot.crop(*title)), 150)
        self.assertLess(dark_pixels(background.crop(*title)), 20)

        self.assertEqual(lamps_lit(shot), set())
        for index, text in enumerate(["PORTB", "PORTC", "PORTD", "2000"]):
            self.assertTrue(box_shows(shot, index, text), text)
        for label in ("1 S", ".5 S", ".3 S"):
            self.assertEqual(button_state(shot, label), "released", label)

        prog.key("Escape")
        self.assertEqual(prog.wait(), 0)

    def test_replies_light_exactly_their_lamps(self):
        board, prog = self.start()
        steps = [
            (b"PORTB=42\r\nPORTC=37\r\nPORTD=128\r\n",
             {"Dig9", "Dig11", "Dig13", "An0", "An2", "An5", "Dig7"},
             ["PORTB=42", "PORTC=37", "PORTD=128"]),
            # A reply split across loop turns, a line that is no reply, a value over 255.
            (b"POR", None, None),
            (b"TC=0\r\nhello\r\nPORTB=300\r\nPORTD=252\r\n",
             {"Dig10", "Dig11", "Dig13", "Dig2", "Dig3", "Dig4", "Dig5", "Dig6", "Dig7"},
             ["PORTB=300", "PORTC=0", "PORTD=252"]),
            (b"PORTB=-1\r\nPORTC=63\r\nPORTD=0\r\n",
             {"Dig8", "Dig9", "Dig10", "Dig11", "Dig12", "Dig13",
              "An0", "An1", "An2", "An3", "An4", "An5"},
             ["PORTB=-1", "PORTC=63", "PORTD=0"]),
        ]
        for data, lit, boxes in steps:
            board.send(data)
            if lit is None:
                time.sleep(0.3)
                continue
            assert_shows(self, prog, lit, boxes, data)
        prog.key("Escape")
        self.assertEqual(prog.wait(), 0)

    def test_button_sets_the_poll_interval(self):
        board, prog = self.start()
        self.assertTrue(board.wait_for_commands(5, 10))  # handshake and the first polls
        first_poll = board.poll_times()[0]

        held, pressed_at, released = click_button(prog, ".3 S")
        self.assertEqual(button_state(held, ".3 S"), "pressed")
        self.assertEqual(button_state(held, "1 S"), "released")
        self.assertTrue(box_shows(held, 3, "300 mS"))
        self.assertEqual(button_state(released, ".3 S"), "released")
        self.assertTrue(box_shows(released, 3, "300 mS"))

        # The pending 2000 ms deadline holds; after it the polls come every 300 ms plus at
        # most about one loop turn.
        self.assertTrue(wait_until(lambda: len(board.poll_times()) >= 9, 15))
        polls = board.poll_times()
        after = [t for t in polls if t > pressed_at]
        self.assertLessEqual(after[0] - first_poll, 2.0 + 0.5)
        self.assertGreaterEqual(after[0] - first_poll, 2.0 - 0.05)
        gaps = [b - a for a, b in zip(after, after[1:])]
        self.assertGreaterEqual(min(gaps), 0.3 - 0.02, gaps)
        self.assertLess(statistics.median(gaps), 0.5, gaps)

        prog.key("Escape")
        self.assertEqual(prog.wait(), 0)

    @unittest.skipUnless(program_sdl_is_compat(), "the renderer is chosen on sdl12-compat only")
    def test_renderer_the_user_chose_stays(self):
        """On sdl12-compat the program asks SDL 2 for its software renderer without OpenGL
        (launch() checks that no OpenGL library is mapped), but a choice of the user's own
        stays: either variable set brings SDL 2's OpenGL path back, where Mesa is."""
        if not os.path.exists("/usr/lib/%s/libGLX_mesa.so.0" % sysconfig.get_config_var("MULTIARCH")):
            self.skipTest("no Mesa here")
        cases = [{"SDL_FRAMEBUFFER_ACCELERATION": "1"}, {"SDL_RENDER_DRIVER": "opengl"}]
        for env in cases:
            with self.subTest(env), Board() as board:
                prog = self.launch(board.path, env=env)
                gl = [p for p in mapped_libraries(prog.proc.pid)
                      if os.path.basename(p).startswith(OPENGL_LIBRARIES)]
                self.assertNotEqual(gl, [])
                board.send(b"PORTB=42\r\n")
                self.assertEqual(lamps_lit(prog.wait_for_screen(lambda s: "Dig9" in lamps_lit(s))),
                                 {"Dig9", "Dig11", "Dig13"})
                prog.key("Escape")
                self.assertEqual(prog.wait(), 0)


if __name__ == "__main__":
    unittest.main()
