"""Our SDL_ttf and SDL_image layer (win/compat), built for Linux, against the real
libraries: the same probe (tests/win/compat/probe.cpp) linked once on each reports widths,
surfaces and pixels, and the reports must agree.

Environment: PV_COMPAT_BUILD, the build folder of tests/win/compat (scripts/test-win
builds it)."""

import os
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("PV_COMPAT_BUILD", "")
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEJAVU = "/usr/share/fonts/truetype/dejavu"

# The program's own texts, and a few that test kerning, descenders, a negative left
# bearing first letter and Latin-1 bytes.
TEXTS = [b"ARDUINO", b"1 S", b".5 S", b".3 S", b"PORTB=255", b"PORTC=37", b"PORTD=", b"Dig13",
         b"Dig2", b"An0", b"An5", b"300 mS", b"2000", b"tama\xf1o", b"\xc0\xe9\xfc\xff",
         b"AVAT To", b"jy_gq", b"W", b"", b" "]


def probe(kind, *args):
    out = subprocess.run([os.path.join(BUILD, "probe_" + kind)] + list(args), check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return out.decode("ascii").splitlines()


def records(lines, head):
    """Splits a probe report into [header line, [other lines], [row lines]] per record."""
    out = []
    for line in lines:
        if line.startswith(head):
            out.append([line, [], []])
        elif out and line.startswith("row "):
            out[-1][2].append(line[4:])
        elif out:
            out[-1][1].append(line)
    return out


@unittest.skipUnless(BUILD, "PV_COMPAT_BUILD not set")
class TextLayer(unittest.TestCase):
    # (font, point size): the program's own (DejaVu Sans Mono at 20, shipped as lumo.ttf),
    # a proportional face with kerning, a serif face, and a small size.
    FONTS = [(os.path.join(DEJAVU, "DejaVuSansMono.ttf"), 20),
             (os.path.join(DEJAVU, "DejaVuSans.ttf"), 20),
             (os.path.join(DEJAVU, "DejaVuSerif.ttf"), 20),
             (os.path.join(DEJAVU, "DejaVuSans.ttf"), 9)]

    @classmethod
    def setUpClass(cls):
        cls.reports = []
        for font, size in cls.FONTS:
            args = ["font", font, str(size)] + [t.hex() for t in TEXTS]
            cls.reports.append((os.path.basename(font), size, probe("real", *args),
                                probe("compat", *args)))

    def test_font_metrics_and_engine_count(self):
        for font, size, real, ours in self.reports:
            with self.subTest(font=font, size=size):
                self.assertEqual(real[0], ours[0])      # height, ascent, descent, skip
                self.assertEqual(real[-1], ours[-1])    # TTF_WasInit after TTF_Quit

    def test_each_text(self):
        for font, size, real_report, our_report in self.reports:
            real = records(real_report, "text ")
            ours = records(our_report, "text ")
            self.assertEqual(len(real), len(TEXTS))
            self.assertEqual(len(ours), len(TEXTS))
            for text, r, o in zip(TEXTS, real, ours):
                with self.subTest(font=font, size=size, text=text):
                    # TTF_SizeText: result, width and height
                    self.assertEqual(r[0], o[0])
                    # the surface: size, depth, colour key, the two palette entries
                    self.assertEqual(r[1], o[1])
                    if r[2] and len(r[2]) == len(o[2]):
                        cells = sum(len(row) for row in r[2])
                        same = sum(a == b for ra, oa in zip(r[2], o[2]) for a, b in zip(ra, oa))
                        self.assertGreaterEqual(same / cells, 0.97, "glyph pixels differ")
                        self.assertTrue(set("".join(o[2])) <= {"0", "1"},
                                        "only ink and background")


@unittest.skipUnless(BUILD, "PV_COMPAT_BUILD not set")
class ImageLayer(unittest.TestCase):
    # ImageMagick makes each kind of picture that IMG_Load meets in the wild.
    MAKE = [
        ("rgb.png", ["-size", "37x23", "gradient:red-blue", "-depth", "8", "PNG24:{}"]),
        ("rgb16.png", ["-size", "37x23", "gradient:red-blue", "-depth", "16", "PNG48:{}"]),
        ("rgba.png", ["-size", "37x23", "gradient:red-blue", "-alpha", "set", "-channel", "A",
                      "-evaluate", "set", "50%", "+channel", "PNG32:{}"]),
        ("palette.png", ["-size", "37x23", "gradient:red-blue", "-colors", "16", "PNG8:{}"]),
        ("palette-key.png", ["-size", "16x9", "xc:gray50", "-fill", "white", "-draw",
                             "point 3,3", "-transparent", "white", "PNG8:{}"]),
        ("gray.png", ["-size", "37x23", "gradient:white-black", "-type", "Grayscale",
                      "-depth", "8", "{}"]),
        ("gray16.png", ["-size", "37x23", "gradient:white-black", "-type", "Grayscale",
                        "-depth", "16", "{}"]),
        ("interlaced.png", ["-size", "37x23", "gradient:red-blue", "-interlace", "PNG",
                            "PNG24:{}"]),
        ("rgb.jpg", ["-size", "37x23", "gradient:red-blue", "-quality", "75", "{}"]),
        ("gray.jpg", ["-size", "37x23", "gradient:white-black", "-type", "Grayscale", "{}"]),
        ("cmyk.jpg", ["-size", "37x23", "gradient:red-blue", "-colorspace", "CMYK", "{}"]),
        ("progressive.jpg", ["-size", "37x23", "gradient:red-blue", "-interlace", "JPEG", "{}"]),
    ]

    def test_each_picture(self):
        with tempfile.TemporaryDirectory() as tmp:
            files = []
            for name, args in self.MAKE:
                path = os.path.join(tmp, name)
                subprocess.run(["convert"] + [a.format(path) for a in args], check=True)
                files.append(path)
            with open(os.path.join(REPO, "assets", "pvista1.png"), "rb") as f:
                png = f.read()
            bad = {"truncated.png": png[:200], "not-a-picture.txt": b"hello\n",
                   "empty.jpg": b"", "jpeg-header-only.jpg": b"\xff\xd8\xff\xe0"}
            for name, data in bad.items():
                files.append(os.path.join(tmp, name))
                with open(files[-1], "wb") as f:
                    f.write(data)
            files += [os.path.join(REPO, "assets", n) for n in ("pvista1.png", "pvista2.jpg")]
            real = records(probe("real", "image", *files), "image ")
            ours = records(probe("compat", "image", *files), "image ")
        self.assertEqual([r[0] for r in real], [o[0] for o in ours])
        for r, o in zip(real, ours):
            with self.subTest(picture=r[0]):
                self.assertEqual(r[1], o[1])   # loaded or not; size, format, key, palette
                self.assertTrue(r[2] == o[2], "pixels differ")
        self.assertEqual(sum(r[1] == ["none"] for r in real), len(bad), "the bad files fail")


if __name__ == "__main__":
    unittest.main()
