"""The real window under Xvfb, with a scripted board on a pseudo-terminal."""

import os
import statistics
import sysconfig
import time
import unittest

from pvtest import (BUILD, BUTTONS, OPENGL_LIBRARIES, Board, Display, Image, WindowTestCase,
                    assert_button_sets_interval, assert_poll_pace, assert_shows, box_shows,
                    button_state, lamps_lit, mapped_libraries, play_reply_steps,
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
        play_reply_steps(self, [board], lambda data, lit, boxes:
                         assert_shows(self, prog, lit, boxes, data))
        prog.key("Escape")
        self.assertEqual(prog.wait(), 0)

    def test_button_sets_the_poll_interval(self):
        board, prog = self.start()
        # A loop turn is 100 ms here.
        assert_button_sets_interval(self, prog, board, waits=(10, 15), first_by=2.0 + 0.5,
                                    middle_gap_below=0.3 + 0.2)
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


@unittest.skipUnless(program_sdl_is_compat(), "window scaling is sdl12-compat's")
class ScaledWindow(WindowTestCase):
    """sdl12-compat's SDL12COMPAT_WINDOW_SCALING, as the README gives it for a high-DPI
    screen: twice the window, and the buttons where they are drawn."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display(size="1400x1000x24").__enter__()

    def test_twice_the_window_and_its_buttons_at_twice_their_place(self):
        with Board() as board:
            prog = self.launch(board.path, env={"SDL12COMPAT_WINDOW_SCALING": "2"})
            self.assertEqual(prog.window_size(), (1280, 960))
            self.assertTrue(board.wait_for_commands(5, 10))  # handshake and the first polls
            x, y = BUTTONS[".3 S"]
            clicked = time.monotonic()
            prog.click(2 * (x + 40), 2 * (y + 12))

            def after_click():
                return [t for t in board.poll_times() if t > clicked]
            self.assertTrue(wait_until(lambda: len(after_click()) >= 10, 20))
            # The deadline pending at the click holds (the first one after it, or if the
            # loop turn that saw the click had just polled, the next); then every 300 ms.
            assert_poll_pace(self, after_click()[1:], 0.3, 0.3 + 0.2)
            prog.key("Escape")
            self.assertEqual(prog.wait(), 0)


if __name__ == "__main__":
    unittest.main()
