#!/usr/bin/python3
"""Checks the committed data files in assets/ against what the program needs of them.

Usage: tests/assets/test_assets.py [ASSETDIR]   (exit status 0 when every check passes)

Formats and sizes of the background, sprite sheet and beep; the sprite cells' colour-key
masks (the program blits a new look over the old one, so cyan must sit in the same
places in every look of a widget); no near-cyan fringe; lamps off and lit telling apart
in the lamp's own 28 px; light areas where the program draws dark labels; and that the
generator still makes exactly the committed files. Needs python3-pil.
"""
import os
import subprocess
import sys
import tempfile
import unittest
import wave

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ASSETS = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "assets")

CYAN = (0, 255, 255)
CELL_W, CELL_H = 89, 25
LAMP_PART = 28  # the label starts this far right of a lamp's left edge
CELLS = {"released": (0, 0), "pressed": (89, 0), "off": (0, 25), "amber": (89, 25),
         "green": (0, 75)}
LAMP_LOOKS = ("off", "amber", "green")
BUTTON_LOOKS = ("released", "pressed")
LAMPS = [(50, 10 + 30 * i) for i in range(6)] + [(500, 10 + 30 * i) for i in range(12)]
BUTTONS = [(10, 370), (10, 400), (10, 430)]


def luma(p):
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]


def near_cyan(p):
    """A colour a viewer would take for the key colour, or that blends toward it."""
    return p != CYAN and p[0] <= 90 and p[1] >= 170 and p[2] >= 170


def open_image(name):
    with open(os.path.join(ASSETS, name), "rb") as f:
        img = Image.open(f)
        img.load()
    return img


def load():
    return open_image("pvista1.png"), open_image("pvista2.jpg")


def cell(sheet, look):
    x, y = CELLS[look]
    return sheet.convert("RGB").crop((x, y, x + CELL_W, y + CELL_H))


def mask(img):
    return [p == CYAN for p in img.getdata()]


def shown(look_img, background, x, y):
    """The window as the program leaves it after blitting a cell at (x, y)."""
    out = background.convert("RGB").crop((x, y, x + CELL_W, y + CELL_H))
    out.paste(look_img, (0, 0), Image.frombytes("L", look_img.size, bytes(
        0 if k else 255 for k in mask(look_img))))
    return out


class Formats(unittest.TestCase):
    def test_background_is_a_640x480_jpeg_without_key_colour(self):
        _, bg = load()
        self.assertEqual(bg.format, "JPEG")
        self.assertEqual(bg.size, (640, 480))
        # The program keys cyan out of the background as well: it would leave holes.
        self.assertNotIn(CYAN, set(bg.convert("RGB").getdata()))

    def test_sprite_sheet_is_an_rgb_png_holding_all_cells(self):
        sheet, _ = load()
        self.assertEqual(sheet.format, "PNG")
        self.assertGreaterEqual(sheet.size[0], 2 * CELL_W)
        self.assertGreaterEqual(sheet.size[1], 4 * CELL_H)
        self.assertIn(sheet.mode, ("RGB", "P"))

    def test_beep_is_short_clean_16_bit_stereo_22050(self):
        with wave.open(os.path.join(ASSETS, "pit.wav"), "rb") as w:
            self.assertEqual(w.getcomptype(), "NONE")
            self.assertEqual(w.getsampwidth(), 2)
            self.assertEqual(w.getnchannels(), 2)
            self.assertEqual(w.getframerate(), 22050)
            ms = 1000 * w.getnframes() / w.getframerate()
            self.assertTrue(50 <= ms <= 150, "%.1f ms" % ms)
            data = w.readframes(w.getnframes())
        samples = [int.from_bytes(data[i:i + 2], "little", signed=True)
                   for i in range(0, len(data), 2)]
        peak = max(abs(v) for v in samples)
        self.assertTrue(0.05 * 32767 < peak < 0.6 * 32767, "peak %d" % peak)
        # Fades at both ends: no click when the sound starts or stops.
        edge = 2 * 22  # about 1 ms of stereo samples
        self.assertLess(max(abs(v) for v in samples[:edge] + samples[-edge:]), 0.1 * peak)


class SpriteCells(unittest.TestCase):
    def setUp(self):
        self.sheet, self.bg = load()

    def test_key_masks_match_across_the_looks_of_a_widget(self):
        for group in (LAMP_LOOKS, BUTTON_LOOKS):
            first = mask(cell(self.sheet, group[0]))
            for look in group[1:]:
                with self.subTest(look=look):
                    self.assertEqual(mask(cell(self.sheet, look)), first,
                                     "cyan of %s and %s differ" % (group[0], look))

    def test_unused_sheet_is_key_colour_and_cells_have_no_near_cyan(self):
        rgb = self.sheet.convert("RGB")
        used = {(cx + x, cy + y) for cx, cy in CELLS.values()
                for y in range(CELL_H) for x in range(CELL_W)}
        for y in range(rgb.size[1]):
            for x in range(rgb.size[0]):
                p = rgb.getpixel((x, y))
                if (x, y) not in used:
                    self.assertEqual(p, CYAN, "unused pixel %d,%d is drawn" % (x, y))
                else:
                    self.assertFalse(near_cyan(p), "near-cyan %s at %d,%d" % (p, x, y))

    def test_lit_lamps_stand_out_from_the_lamp_off_in_the_lamp_part(self):
        for x, y in (LAMPS[0], LAMPS[-1]):
            off = shown(cell(self.sheet, "off"), self.bg, x, y)
            for look in ("amber", "green"):
                with self.subTest(lamp=(x, y), look=look):
                    lit = shown(cell(self.sheet, look), self.bg, x, y)
                    diffs = [sum(abs(a - b) for a, b in zip(off.getpixel((i, j)),
                                                            lit.getpixel((i, j)))) / 3
                             for j in range(CELL_H) for i in range(LAMP_PART)]
                    self.assertGreater(sum(diffs) / len(diffs), 20)
                    # The lit lens is much brighter than the dark one in its middle.
                    core = [(i, j) for j in range(8, 18) for i in range(9, 19)]
                    gain = sum(luma(lit.getpixel(q)) - luma(off.getpixel(q)) for q in core)
                    self.assertGreater(gain / len(core), 80)


class DarkTextReads(unittest.TestCase):
    """Labels are dark (25,25,25): what lies under them must be light."""

    def setUp(self):
        self.sheet, self.bg = load()

    def assert_light(self, img, box, what):
        values = sorted(luma(img.getpixel((i, j)))
                        for j in range(box[1], box[3]) for i in range(box[0], box[2]))
        self.assertGreater(values[len(values) // 2], 190, what + ": median too dark")
        self.assertGreater(values[len(values) // 20], 140, what + ": too many dark pixels")

    def test_label_areas_of_lamps_and_buttons_are_light(self):
        cases = [(look, pos, (LAMP_PART, 2, CELL_W - 2, CELL_H - 2))
                 for look in LAMP_LOOKS for pos in LAMPS]
        cases += [(look, pos, (20, 3, 70, CELL_H - 3)) for look in BUTTON_LOOKS for pos in BUTTONS]
        for look, (x, y), box in cases:
            with self.subTest(look=look, at=(x, y)):
                self.assert_light(shown(cell(self.sheet, look), self.bg, x, y), box,
                                  "%s at %d,%d" % (look, x, y))

    def test_title_spot_is_light(self):
        self.assert_light(self.bg.convert("RGB"), (270, 1, 380, 25), "title")


class Generator(unittest.TestCase):
    def test_generator_remakes_the_committed_files(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, os.path.join(ASSETS, "generate.py"), out],
                           check=True)
            for name in ("pvista1.png", "pit.wav", "pinvista.svg") + tuple(
                    "pinvista-%d.png" % n for n in (16, 32, 48, 64, 128, 256)):
                with self.subTest(name=name):
                    with open(os.path.join(out, name), "rb") as a, \
                            open(os.path.join(ASSETS, name), "rb") as b:
                        self.assertTrue(a.read() == b.read(),
                                        name + " is stale: run assets/generate.py")
            # Compare the JPEG by its pixels, so another libjpeg build may differ a little.
            with Image.open(os.path.join(out, "pvista2.jpg")) as img:
                new = img.convert("RGB")
            old = open_image("pvista2.jpg").convert("RGB")
            worst = max(max(abs(a - b) for a, b in zip(p, q))
                        for p, q in zip(new.getdata(), old.getdata()))
            self.assertLessEqual(worst, 8, "pvista2.jpg is stale: run assets/generate.py")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
