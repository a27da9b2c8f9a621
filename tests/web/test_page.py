"""The web build's page in headless Chromium on the virtual board running the real firmware:
the page's stand-in for navigator.serial (web/standin.js) opens a WebSocket to
web/bridge.py, which carries the bytes to and from the board's pty. The canvas against
the native window's screenshot of the same board, the buttons timed at the board, Escape,
the board ended, a browser without Web Serial, and the Connect button."""

import json
import re
import time
import unittest

from boardrig import VirtualBoard, wait_until
from pvtest import BUTTONS, WindowTestCase, assert_poll_pace, lamps_lit
from webpage import Bridge, Chromium

START = ["0 B 0x2A", "0 C 0x05", "0 D 0x84"]
# PD0 and PD1, the idle serial line, read high.
LIT = {"Dig13", "Dig11", "Dig9", "An0", "An2", "Dig7", "Dig2"}
ESCAPE = ("Escape", 27)
START_LINES = "pinvista\nControlador Arduino mediante interfaz Web Serial\n"
# The sound's plays, counted as the browser allows or refuses them.
COUNT_PLAYS = """window.plays = { played: 0, refused: 0 };
const play = HTMLMediaElement.prototype.play;
HTMLMediaElement.prototype.play = function () {
  const started = play.call(this);
  started.then(() => { window.plays.played += 1; }, () => { window.plays.refused += 1; });
  return started;
};"""
# The panel's parts, to say where two pictures differ.
REGIONS = [("title", 260, 0, 140, 30), ("boxes", 0, 200, 170, 170),
           ("buttons", 0, 360, 170, 100), ("An lamps", 40, 0, 130, 200),
           ("Dig lamps", 490, 0, 150, 380)]


def differences(a, b):
    """Pixels that differ between two pictures of the same size, counted by region."""
    counts = {}
    for y in range(a.height):
        row_a = a.pixels[3 * a.width * y:3 * a.width * (y + 1)]
        row_b = b.pixels[3 * b.width * y:3 * b.width * (y + 1)]
        if row_a == row_b:
            continue
        for x in range(a.width):
            if row_a[3 * x:3 * x + 3] != row_b[3 * x:3 * x + 3]:
                where = next((name for name, rx, ry, rw, rh in REGIONS
                              if rx <= x < rx + rw and ry <= y < ry + rh), "elsewhere")
                counts[where] = counts.get(where, 0) + 1
    return counts


class WebPage(WindowTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.browser = Chromium().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)
        super().tearDownClass()

    def board(self, script=START):
        vboard = VirtualBoard(script=script, client=False).__enter__()
        self.addCleanup(vboard.__exit__, None, None, None)
        bridge = Bridge(vboard.path).__enter__()
        self.addCleanup(bridge.__exit__, None, None, None)
        return vboard, bridge

    def open(self, url, **options):
        page = self.browser.open(url, **options)
        self.addCleanup(page.close)
        self.addCleanup(lambda: self.assertEqual(page.exceptions(), []))
        return page

    def running(self, script=START):
        """A page on the board, granted its port before: it connects without a click. Returns
        once the board has answered a whole round of polls."""
        vboard, bridge = self.board(script)
        page = self.open(bridge.url + "&granted=1", before=[COUNT_PLAYS])
        page.wait_for_state("running")
        self.assertEqual(page.evaluate("navigator.serial.requests"), 0)  # no chooser asked
        vboard.wait_for_sketch(0, timeout=30)  # the page's open reset the board
        vboard.wait_for_log("out", "PORTD=135", timeout=30)
        return vboard, bridge, page

    def test_panel_is_the_native_window(self):
        vboard, bridge, page = self.running()
        native_board = VirtualBoard(script=START, client=False).__enter__()
        self.addCleanup(native_board.__exit__, None, None, None)
        prog = self.launch(native_board.path)
        native_board.wait_for_log("out", "PORTD=135", timeout=30)
        native = prog.wait_for_screen(lambda s: lamps_lit(s) == LIT, timeout=30)
        self.assertEqual(lamps_lit(native), LIT)
        # The page, once it shows what the window shows; or, at the end, where it differs.
        shots = [None]

        def same():
            shots[0] = page.canvas()
            return shots[0].pixels == native.pixels

        wait_until(same, 20, step=0.2)
        canvas = shots[0]
        self.assertEqual((canvas.width, canvas.height), (640, 480))
        self.assertEqual(lamps_lit(canvas), LIT)
        self.assertEqual(differences(canvas, native), {})
        # Both after a click on ".3 S": the interval box and the buttons repainted.
        x, y = BUTTONS[".3 S"]
        prog.click(x + 50, y + 12)
        page.click_canvas(x + 50, y + 12)
        native = prog.wait_for_screen(lambda s: s.pixels != canvas.pixels, timeout=20)
        wait_until(same, 20, step=0.2)
        self.assertNotEqual(shots[0].pixels, canvas.pixels)
        self.assertEqual(differences(shots[0], native), {})
        self.assertTrue(page.output().startswith(START_LINES), page.output())
        self.assertIn("MODO WEB\n", page.output())
        # No click yet: the browser refused the start-up sound, and the page went on.
        page.wait_for(lambda: page.evaluate("window.plays.refused") >= 1, 10, "a refused play")
        self.assertEqual(page.evaluate("window.plays.played"), 0)
        self.assertEqual(prog.stop(), 0)

    def test_each_button_sets_the_poll_interval(self):
        vboard, bridge, page = self.running()
        for label, interval in ((".5 S", 0.5), (".3 S", 0.3), ("1 S", 1.0)):
            with self.subTest(button=label):
                seen = len(vboard.log_lines("in"))
                x, y = BUTTONS[label]
                page.click_canvas(x + 50, y + 12)

                def polls():
                    return [ms / 1000 for ms, t in vboard.log_lines("in")[seen:]
                            if t == "IPORTB"]

                # The deadline pending at the click comes first, then the new pace.
                self.assertTrue(wait_until(lambda: len(polls()) >= 9, 30), polls())
                assert_poll_pace(self, polls()[1:], interval, interval + 0.15)

    def test_escape_closes_the_port(self):
        vboard, bridge, page = self.running()
        closes = vboard.count("port", "closed")
        page.key(*ESCAPE)
        page.wait_for_state("ended")
        self.assertTrue(wait_until(lambda: vboard.count("port", "closed") > closes, 10))
        self.assertTrue(wait_until(lambda: bridge.said("closed by the page") == 1, 10),
                        bridge.lines)
        # Nothing polls after the end.
        polls = len(vboard.log_lines("in"))
        self.assertFalse(wait_until(lambda: len(vboard.log_lines("in")) > polls, 2.5))

    def test_board_ended_is_said_once_and_the_page_idles(self):
        vboard, bridge, page = self.running()
        vboard.stop()
        page.wait_for_state("lost")
        self.assertTrue(wait_until(lambda: bridge.said("device ended") == 1, 10), bridge.lines)
        # The reason is the browser's: the stream's error or the port's disconnect, whichever
        # the page hears first.
        said = re.compile(r"^pinvista: lost Web Serial: (The device has been lost|the port was "
                          r"disconnected); the board was unplugged or ended, so the window keeps "
                          r"its last values; plug it back in and start pinvista again$", re.M)
        page.wait_for(lambda: said.search(page.output()), 30, "the lost message")
        before = page.canvas()
        cpu = self.browser.renderer_cpu_seconds()
        start = time.monotonic()
        time.sleep(3)  # a span to measure over, not a wait for a step
        used = (self.browser.renderer_cpu_seconds() - cpu) / (time.monotonic() - start)
        # A loop that did not wait would keep a core busy; the idle page takes a few %.
        self.assertLess(used, 0.3, "the page's renderer used %.0f%% of a core" % (100 * used))
        self.assertEqual(page.output().count("pinvista: lost "), 1, page.output())
        self.assertEqual(page.canvas().pixels, before.pixels)  # the last values stay
        self.assertEqual(lamps_lit(before), LIT)

    def test_no_web_serial(self):
        vboard, bridge = self.board()
        page = self.open(bridge.url.split("?")[0], no_serial=True)  # the page without the stand-in
        page.wait_for_state("no-serial")
        page.wait_for_output("Error puerto de comunicaciones\n")
        self.assertTrue(page.output().startswith(START_LINES), page.output())
        self.assertIn("has no Web Serial", page.output())
        self.assertIn("no Web Serial", page.status_text())
        self.assertTrue(page.evaluate("document.getElementById('connect').disabled"))
        self.assertEqual(bridge.lines, [])

    def test_connect_button_and_a_refused_pick(self):
        vboard, bridge = self.board()
        refused = self.open(bridge.url + "&refuse=1")
        refused.wait_for_state("waiting")
        self.assertFalse(refused.evaluate("document.getElementById('connect').disabled"))
        refused.click_element("connect")
        refused.wait_for_state("refused")
        refused.wait_for(lambda: not refused.evaluate(
            "document.getElementById('connect').disabled"), 10, "Connect offered again")
        self.assertEqual(refused.evaluate("navigator.serial.requests"), 1)
        self.assertIn("No port selected by the user", refused.output())
        self.assertEqual(bridge.lines, [])
        refused.close()

        page = self.open(bridge.url, before=[COUNT_PLAYS])
        page.wait_for_state("waiting")
        page.click_element("connect")
        page.wait_for_state("running")
        # After the click the start-up sound plays.
        page.wait_for(lambda: page.evaluate("window.plays.played") >= 1, 20, "the sound played")
        self.assertEqual(page.evaluate("window.plays.refused"), 0)
        self.assertEqual(json.loads(page.evaluate("JSON.stringify(navigator.serial.lastOpen)")),
                         {"baudRate": 9600, "dataBits": 8, "stopBits": 1, "parity": "none",
                          "flowControl": "none"})
        self.assertEqual(bridge.lines, ["open"])
        vboard.wait_for_log("out", "PORTD=135", timeout=30)
        self.assertTrue(page.evaluate("document.activeElement.id === 'canvas'"))


if __name__ == "__main__":
    unittest.main()
