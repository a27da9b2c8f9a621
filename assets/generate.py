#!/usr/bin/python3
"""Remakes pinvista's three generated data files.

Usage: assets/generate.py [OUTDIR]     (OUTDIR defaults to this script's folder)

Writes:
  pvista2.jpg  640x480 background: grouped panels framing the lamp columns, the
               text boxes and the buttons, with a light name plate under the title.
  pvista1.png  178x100 RGB sprite sheet; cells (sheet x, y), each 89x25:
               (0,0) button released, (89,0) button pressed, (0,25) lamp off,
               (89,25) lamp lit amber, (0,75) lamp lit green. Unused area is cyan.
  pit.wav      100 ms 1.6 kHz beep, 16-bit PCM, 22050 Hz, stereo.
  pinvista-16.png, -32, -48, -64, -128, -256, pinvista.svg
               the icon (RGBA PNGs of 16 to 256 pixels, and the same drawing as SVG):
               a panel of six lamps, lit and dark, above a row of header pins; the SVG
               and 48 to 256 go to the Linux icon theme, 16, 32, 48 and 256 into the
               Windows program (win/pinvista.rc).

The output is deterministic: the same bytes on every run with the same Pillow.
Needs Debian's python3-pil (hence /usr/bin/python3, not a pyenv Python).
"""
import math
import os
import struct
import sys
import wave

from PIL import Image, ImageDraw, ImageFilter, ImageFont

W, H = 640, 480
SS = 4  # everything is drawn at 4x and scaled down, which gives clean anti-aliasing

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
FONT_BOLD = os.path.join(FONT_DIR, "DejaVuSans-Bold.ttf")
FONT_REG = os.path.join(FONT_DIR, "DejaVuSans.ttf")

CYAN = (0, 255, 255)  # the program's colour key

# Palette. CARD is the flat fill of every panel that holds lamps or buttons; the
# cells are opaque and their rounded corners are blended toward it, so they sit
# seamlessly on the panel without needing the colour key.
BG_TOP = (222, 228, 235)
BG_BOTTOM = (203, 211, 221)
CARD = (246, 248, 250)
CARD_EDGE = (190, 199, 210)
CAPTION = (92, 106, 122)
HAIRLINE = (206, 213, 222)
FIELD_EDGE = (150, 161, 175)
INK_FAINT = (168, 179, 192)
PLATE = (255, 255, 255)

# Widget geometry, in window pixels.
LAMP_W, LAMP_H = 89, 25
ANALOG_X, DIGITAL_X = 50, 500
ANALOG_YS = [10 + 30 * i for i in range(6)]
DIGITAL_YS = [10 + 30 * i for i in range(12)]
BOX_W, BOX_H = 120, 25
BOX_X, BOX_YS = 10, [210, 240, 270, 340]
BUTTON_X, BUTTON_YS = 10, [370, 400, 430]

# Panels: (x0, y0, x1, y1) in window pixels, edges inclusive of the border.
PANEL_ANALOG = (4, 3, 161, 193)
PANEL_PORTS = (4, 202, 161, 303)
PANEL_POLL = (4, 331, 161, 463)
PANEL_DIGITAL = (489, 3, 636, 374)
PANEL_BOARD = (176, 52, 474, 374)
PANEL_FOOT = (176, 386, 474, 463)


def s(v):
    return int(round(v * SS))


def font(path, size):
    return ImageFont.truetype(path, s(size))


def lerp(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def spaced_text(text, path, size, colour, spacing, bg=None):
    """Renders text with extra letter spacing on a transparent (or bg) 4x image."""
    f = font(path, size)
    widths = [f.getlength(ch) for ch in text]
    total = sum(widths) + s(spacing) * (len(text) - 1)
    ascent, descent = f.getmetrics()
    img = Image.new("RGBA", (int(math.ceil(total)) + 2, ascent + descent),
                    bg if bg else (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    x = 0.0
    for ch, w in zip(text, widths):
        d.text((x, 0), ch, font=f, fill=colour)
        x += w + s(spacing)
    return img.crop(img.getbbox()) if img.getbbox() else img


def paste_centered(dst, img, cx, cy):
    dst.alpha_composite(img, (s(cx) - img.width // 2, s(cy) - img.height // 2))


def vertical_caption(dst, text, cx, cy, size=8.5, colour=CAPTION):
    """A caption reading bottom to top, centred on (cx, cy)."""
    img = spaced_text(text, FONT_BOLD, size, colour + (255,), 1.6)
    paste_centered(dst, img.transpose(Image.Transpose.ROTATE_90), cx, cy)


def shadowed_panel(base, box, radius=7):
    x0, y0, x1, y1 = box
    shadow = Image.new("RGBA", base.size, (0, 0, 0, 0))
    ImageDraw.Draw(shadow).rounded_rectangle(
        (s(x0), s(y0 + 1.2), s(x1), s(y1 + 1.6)), radius=s(radius), fill=(30, 45, 65, 70))
    shadow = shadow.filter(ImageFilter.GaussianBlur(s(1.6)))
    base.alpha_composite(shadow)
    ImageDraw.Draw(base).rounded_rectangle(
        (s(x0), s(y0), s(x1), s(y1)), radius=s(radius), fill=CARD + (255,),
        outline=CARD_EDGE + (255,), width=s(1))


def bracket(d, x, y0, y1, side):
    """A thin bracket beside a group of lamps; side is +1 (opens right) or -1."""
    w = s(1)
    d.line((s(x), s(y0), s(x), s(y1)), fill=INK_FAINT, width=w)
    d.line((s(x), s(y0), s(x + 4 * side), s(y0)), fill=INK_FAINT, width=w)
    d.line((s(x), s(y1), s(x + 4 * side), s(y1)), fill=INK_FAINT, width=w)


def draw_board(base):
    """A faint line drawing of an Uno board in the free middle of the window."""
    d = ImageDraw.Draw(base)
    line = (176, 187, 200)
    fill = (239, 243, 247)
    k = 3.9                     # board, 68.6 x 53.3 mm at 3.9 px/mm
    bw, bh = 68.6 * k, 53.3 * k
    bx0 = (PANEL_BOARD[0] + PANEL_BOARD[2]) / 2 - bw / 2 + 3
    by0 = (PANEL_BOARD[1] + PANEL_BOARD[3]) / 2 - bh / 2
    # USB socket and power jack stick out of the left edge.
    d.rounded_rectangle((s(bx0), s(by0), s(bx0 + bw), s(by0 + bh)), radius=s(6),
                        fill=(241, 244, 248), outline=line, width=s(1.2))
    d.rounded_rectangle((s(bx0 - 6), s(by0 + 9.5 * k), s(bx0 + 16 * k), s(by0 + 21.5 * k)),
                        radius=s(1.5), fill=(226, 231, 237), outline=line, width=s(1))
    d.rounded_rectangle((s(bx0 - 2), s(by0 + 40 * k), s(bx0 + 13 * k), s(by0 + 49 * k)),
                        radius=s(1.5), fill=(222, 227, 234), outline=line, width=s(1))
    for hx, hy in ((14, 2.5), (15.3, 50.7), (66.1, 7.6), (66.1, 35.5)):  # mounting holes
        r = 1.6 * k
        d.ellipse((s(bx0 + hx * k - r), s(by0 + hy * k - r), s(bx0 + hx * k + r),
                   s(by0 + hy * k + r)), fill=CARD, outline=line, width=s(1))
    d.rounded_rectangle((s(bx0 + 4 * k), s(by0 + 2 * k), s(bx0 + 10 * k), s(by0 + 7 * k)),
                        radius=s(1), fill=(226, 231, 237), outline=line, width=s(1))
    d.ellipse((s(bx0 + 5.6 * k), s(by0 + 3.1 * k), s(bx0 + 8.4 * k), s(by0 + 5.9 * k)),
              fill=line)
    # Header rows: digital along the top, power and analog along the bottom.
    pitch = 2.54 * k

    def header(x, y, n):
        d.rectangle((s(x), s(y), s(x + n * pitch), s(y + pitch)), fill=fill, outline=line,
                    width=s(1))
        for i in range(n):
            cx, cy = x + (i + 0.5) * pitch, y + pitch / 2
            d.rectangle((s(cx - 1.2), s(cy - 1.2), s(cx + 1.2), s(cy + 1.2)), fill=line)

    top_y = by0 + 1.5 * k
    header(bx0 + 17.5 * k, top_y, 10)
    header(bx0 + 44.5 * k, top_y, 8)
    bot_y = by0 + bh - 1.5 * k - pitch
    header(bx0 + 26.5 * k, bot_y, 8)
    header(bx0 + 49.5 * k, bot_y, 6)
    # The ATmega328P in its DIP-28 package.
    cx0, cy0 = bx0 + 25.5 * k, by0 + 31 * k
    cw, ch = 35.5 * k, 7.6 * k
    d.rounded_rectangle((s(cx0), s(cy0), s(cx0 + cw), s(cy0 + ch)), radius=s(1.5),
                        fill=(228, 233, 239), outline=line, width=s(1))
    d.ellipse((s(cx0 - 1.6), s(cy0 + ch / 2 - 1.6), s(cx0 + 1.6), s(cy0 + ch / 2 + 1.6)),
              fill=line)
    for i in range(14):
        px = cx0 + 1.2 * k + i * pitch
        d.rectangle((s(px), s(cy0 - 1.2 * k), s(px + 1.0 * k), s(cy0)), fill=line)
        d.rectangle((s(px), s(cy0 + ch), s(px + 1.0 * k), s(cy0 + ch + 1.2 * k)), fill=line)
    # ICSP header by the board's right edge.
    for i in range(3):
        for j in range(2):
            px, py = bx0 + 63.6 * k + j * pitch, by0 + 23 * k + i * pitch
            d.rectangle((s(px - 1.2), s(py - 1.2), s(px + 1.2), s(py + 1.2)), fill=line)
    # Group names beside the headers they belong to.
    small = spaced_text("DIGITAL  13 \u2013 2", FONT_BOLD, 6.5, INK_FAINT + (255,), 1.0)
    base.alpha_composite(small, (s(bx0 + 17.5 * k), s(top_y + pitch + 2.5)))
    small = spaced_text("ANALOG  0 \u2013 5", FONT_BOLD, 6.5, INK_FAINT + (255,), 1.0)
    base.alpha_composite(small, (s(bx0 + 49.5 * k), s(bot_y - 10)))
    name = spaced_text("UNO", FONT_BOLD, 22, (206, 214, 224, 255), 4)
    paste_centered(base, name, bx0 + 24 * k, by0 + 26 * k)


def legend_dot(base, cx, cy, inner, outer):
    d = ImageDraw.Draw(base)
    d.ellipse((s(cx - 5), s(cy - 5), s(cx + 5), s(cy + 5)), fill=(110, 120, 132))
    radial(d, cx, cy, 4, inner, outer, steps=16)


def draw_footer(base):
    """Legend of the lamp looks, then the program's name, in the bottom middle panel."""
    x0, y0, x1, y1 = PANEL_FOOT
    cx = (x0 + x1) / 2
    row = y0 + 19
    items = [((214, 255, 214), (22, 190, 64), "PIN HIGH"),
             ((98, 108, 100), (52, 60, 58), "PIN LOW"),
             ((120, 180, 255), (40, 132, 236), "POLL RATE")]
    slot = (x1 - x0 - 30) / len(items)
    for i, (inner, outer, text) in enumerate(items):
        lx = x0 + 15 + slot * i + 14
        legend_dot(base, lx, row, inner, outer)
        label = spaced_text(text, FONT_BOLD, 7.5, CAPTION + (255,), 1.4)
        base.alpha_composite(label, (s(lx + 10), s(row) - label.height // 2))
    d = ImageDraw.Draw(base)
    d.line((s(x0 + 14), s(y0 + 38), s(x1 - 14), s(y0 + 38)), fill=HAIRLINE, width=s(1))
    name = spaced_text("PINVISTA", FONT_BOLD, 9, (60, 74, 92, 255), 3.5)
    paste_centered(base, name, cx, y0 + 51)
    tag = spaced_text("live I/O pin monitor for the Arduino Uno", FONT_REG, 7.5,
                      INK_FAINT + (255,), 0.5)
    paste_centered(base, tag, cx, y0 + 65)


def make_background():
    base = Image.new("RGBA", (s(W), s(H)))
    d = ImageDraw.Draw(base)
    for y in range(s(H)):  # a gentle top-to-bottom gradient
        d.line((0, y, s(W), y), fill=lerp(BG_TOP, BG_BOTTOM, y / (s(H) - 1)) + (255,))

    for box in (PANEL_ANALOG, PANEL_PORTS, PANEL_POLL, PANEL_DIGITAL, PANEL_BOARD, PANEL_FOOT):
        shadowed_panel(base, box)
    d = ImageDraw.Draw(base)

    # Name plate under the title, which the program draws at (270, 1).
    d.rounded_rectangle((s(238), s(-10), s(398), s(29)), radius=s(8), fill=PLATE + (255,),
                        outline=CARD_EDGE + (255,), width=s(1))
    d.line((s(262), s(26), s(374), s(26)), fill=(72, 140, 220, 255), width=s(1.4))
    sub = spaced_text("UNO  I/O  MONITOR", FONT_BOLD, 7.5, CAPTION + (255,), 2.2)
    paste_centered(base, sub, 318, 40)

    # Analog column: caption and bracket in the free strip left of the lamps.
    bracket(d, 40, ANALOG_YS[0] + 2, ANALOG_YS[-1] + LAMP_H - 2, +1)
    vertical_caption(base, "ANALOG \u00b7 PORTC", 24, (ANALOG_YS[0] + ANALOG_YS[-1] + LAMP_H) / 2)

    # Digital column: one bracket per port, right of the lamps.
    d = ImageDraw.Draw(base)
    for label, ys in (("DIGITAL \u00b7 PORTB", DIGITAL_YS[:6]), ("DIGITAL \u00b7 PORTD", DIGITAL_YS[6:])):
        bracket(d, 598, ys[0] + 2, ys[-1] + LAMP_H - 2, -1)
        vertical_caption(base, label, 614, (ys[0] + ys[-1] + LAMP_H) / 2)
        d = ImageDraw.Draw(base)

    # Text boxes: the program fills the inside white; the background gives each an
    # inset frame just outside it.
    for y in BOX_YS:
        d.rectangle((s(BOX_X - 1), s(y - 1), s(BOX_X + BOX_W + 1) - 1, s(y + BOX_H + 1) - 1),
                    fill=FIELD_EDGE + (255,))
        d.rectangle((s(BOX_X), s(y), s(BOX_X + BOX_W) - 1, s(y + BOX_H) - 1),
                    fill=(255, 255, 255, 255))
    vertical_caption(base, "PORTS", 148, (BOX_YS[0] + BOX_YS[2] + BOX_H) / 2)
    vertical_caption(base, "POLL", 148, (BOX_YS[3] + BUTTON_YS[-1] + LAMP_H) / 2)
    d = ImageDraw.Draw(base)
    d.line((s(138), s(PANEL_POLL[1] + 8), s(138), s(PANEL_POLL[3] - 8)), fill=HAIRLINE,
           width=s(1))
    d.line((s(138), s(PANEL_PORTS[1] + 8), s(138), s(PANEL_PORTS[3] - 8)), fill=HAIRLINE,
           width=s(1))

    draw_board(base)
    draw_footer(base)

    img = base.convert("RGB").resize((W, H), Image.Resampling.LANCZOS)
    # The program keys cyan out of the background too; make sure none is left.
    px = img.load()
    for y in range(H):
        for x in range(W):
            if px[x, y] == CYAN:
                px[x, y] = (0, 254, 254)
    return img


# ---- sprite cells -------------------------------------------------------------------

def cell_canvas():
    return Image.new("RGBA", (s(LAMP_W), s(LAMP_H)), CARD + (255,))


def finish_cell(img):
    return img.convert("RGB").resize((LAMP_W, LAMP_H), Image.Resampling.LANCZOS)


def radial(d, cx, cy, r, inner, outer, steps=48):
    """Concentric discs from outer to inner colour: a cheap radial gradient."""
    for i in range(steps):
        t = i / (steps - 1)
        rr = r * (1 - t)
        if rr <= 0:
            break
        d.ellipse((s(cx - rr), s(cy - rr), s(cx + rr), s(cy + rr)), fill=lerp(outer, inner, t))


def make_lamp(kind):
    """kind: 'off', 'amber' or 'green'. LED in the left 28 px, label slot right of it."""
    tint = {"off": (255, 255, 255), "amber": (255, 244, 222), "green": (230, 249, 234)}[kind]
    img = cell_canvas()
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((0, 0, s(LAMP_W) - 1, s(LAMP_H) - 1), radius=s(5), fill=tint,
                        outline=(196, 205, 216), width=s(1))
    cx, cy = 13.5, 12.5
    if kind != "off":  # a soft glow around the lens, inside the key
        glow_col = {"amber": (255, 170, 30), "green": (40, 220, 90)}[kind]
        glow = Image.new("RGBA", img.size, (0, 0, 0, 0))
        ImageDraw.Draw(glow).ellipse((s(cx - 10.5), s(cy - 10.5), s(cx + 10.5), s(cy + 10.5)),
                                     fill=glow_col + (120,))
        glow = glow.filter(ImageFilter.GaussianBlur(s(1.8)))
        mask = Image.new("L", img.size, 0)
        ImageDraw.Draw(mask).rounded_rectangle((s(1), s(1), s(LAMP_W) - s(1) - 1,
                                                s(LAMP_H) - s(1) - 1), radius=s(4), fill=255)
        clipped = Image.new("RGBA", img.size, (0, 0, 0, 0))
        clipped.paste(glow, (0, 0), mask)
        img.alpha_composite(clipped)
        d = ImageDraw.Draw(img)
    # Bezel ring, then the lens.
    radial(d, cx, cy + 0.4, 9.0, (150, 160, 172), (96, 106, 118))
    d.ellipse((s(cx - 7.6), s(cy - 7.6), s(cx + 7.6), s(cy + 7.6)), fill=(60, 68, 78))
    if kind == "off":
        radial(d, cx, cy, 7.0, (98, 108, 100), (52, 60, 58))
    elif kind == "amber":
        radial(d, cx, cy, 7.0, (255, 240, 190), (238, 138, 10))
    else:
        radial(d, cx, cy, 7.0, (214, 255, 214), (22, 190, 64))
    # Specular highlight, top left.
    hl = Image.new("RGBA", img.size, (0, 0, 0, 0))
    ImageDraw.Draw(hl).ellipse((s(cx - 4.6), s(cy - 5.4), s(cx + 0.6), s(cy - 1.6)),
                               fill=(255, 255, 255, 150 if kind == "off" else 170))
    img.alpha_composite(hl.filter(ImageFilter.GaussianBlur(s(0.6))))
    d = ImageDraw.Draw(img)
    # A hairline between the lamp and the label slot.
    d.line((s(26), s(5), s(26), s(20)), fill=(214, 220, 228), width=s(1))
    return finish_cell(img)


def make_button(pressed):
    img = cell_canvas()
    d = ImageDraw.Draw(img)
    x1, y1 = s(LAMP_W) - 1, s(LAMP_H) - 1
    if not pressed:  # raised: drop shadow under the face
        d.rounded_rectangle((0, s(1.5), x1, y1), radius=s(5), fill=(150, 160, 172))
        face = Image.new("RGBA", img.size, (0, 0, 0, 0))
        fd = ImageDraw.Draw(face)
        for y in range(s(LAMP_H)):
            fd.line((0, y, x1, y), fill=lerp((255, 255, 255), (226, 231, 238),
                                             y / (s(LAMP_H) - 1)) + (255,))
        mask = Image.new("L", img.size, 0)
        ImageDraw.Draw(mask).rounded_rectangle((0, 0, x1, y1 - s(2)), radius=s(5), fill=255)
        img.paste(face, (0, 0), mask)
        d = ImageDraw.Draw(img)
        d.rounded_rectangle((0, 0, x1, y1 - s(2)), radius=s(5), outline=(156, 166, 178),
                            width=s(1))
        led = (176, 186, 198)
    else:  # pushed in: darker face, shadow along the top, no drop shadow
        face = Image.new("RGBA", img.size, (0, 0, 0, 0))
        fd = ImageDraw.Draw(face)
        for y in range(s(LAMP_H)):
            fd.line((0, y, x1, y), fill=lerp((196, 204, 214), (218, 224, 231),
                                             y / (s(LAMP_H) - 1)) + (255,))
        mask = Image.new("L", img.size, 0)
        ImageDraw.Draw(mask).rounded_rectangle((0, s(1), x1, y1), radius=s(5), fill=255)
        img.paste(face, (0, 0), mask)
        inner = Image.new("RGBA", img.size, (0, 0, 0, 0))
        ImageDraw.Draw(inner).rectangle((0, 0, x1, s(3.2)), fill=(70, 85, 105, 90))
        inner = inner.filter(ImageFilter.GaussianBlur(s(1.0)))
        clipped = Image.new("RGBA", img.size, (0, 0, 0, 0))
        clipped.paste(inner, (0, 0), mask)
        img.alpha_composite(clipped)
        d = ImageDraw.Draw(img)
        d.rounded_rectangle((0, s(1), x1, y1), radius=s(5), outline=(112, 124, 140),
                            width=s(1))
        led = (40, 132, 236)
    # A small status dot left of the centred label: blue, and 1 px lower, while pressed.
    dy = 1.5 if pressed else 0.0
    d.ellipse((s(6), s(9.5 + dy), s(10), s(13.5 + dy)), fill=led)
    return finish_cell(img)


def make_sheet():
    sheet = Image.new("RGB", (2 * LAMP_W, 4 * LAMP_H), CYAN)
    cells = {
        (0, 0): make_button(False),
        (89, 0): make_button(True),
        (0, 25): make_lamp("off"),
        (89, 25): make_lamp("amber"),
        (0, 75): make_lamp("green"),
    }
    for (x, y), img in cells.items():
        sheet.paste(img, (x, y))
    return sheet


# ---- sound --------------------------------------------------------------------------

def write_beep(path, rate=22050, ms=100, freq=1600.0, amp=0.28, fade_ms=6):
    n = rate * ms // 1000
    nf = rate * fade_ms // 1000
    frames = bytearray()
    for i in range(n):
        env = 1.0
        if i < nf:
            env = 0.5 - 0.5 * math.cos(math.pi * i / nf)
        elif i >= n - nf:
            env = 0.5 - 0.5 * math.cos(math.pi * (n - 1 - i) / nf)
        v = int(round(32767 * amp * env * math.sin(2 * math.pi * freq * i / rate)))
        frames += struct.pack("<hh", v, v)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


# ---- desktop icon -------------------------------------------------------------------
# One drawing, on a 64-unit grid, made two ways: as PNGs of each size (drawn at 4x and
# scaled down, as everything here) and as the SVG that the icon theme scales itself.

# The SVG and 48 to 256 for the Linux icon theme; 16, 32, 48, 256 for the Windows exe's icon.
ICON_SIZES = (16, 32, 48, 64, 128, 256)
ICON_SHADOW = ((3, 4.5, 61, 62), (20, 35, 55), 110, 1.2)  # box, colour, alpha, blur
ICON_FACE = (3, 2, 61, 60)
ICON_RADIUS = 11
ICON_FACE_TOP, ICON_FACE_BOTTOM = (30, 126, 140), (16, 82, 100)  # gradient over 0..64
ICON_EDGE = (10, 60, 76)
# Two columns of three lamps: lit green, lit amber, dark. (inner, outer) lens colours.
ICON_LOOKS = {"green": ((214, 255, 214), (22, 190, 64)),
              "amber": ((255, 240, 190), (238, 138, 10)),
              "off": ((98, 108, 100), (40, 48, 46))}
ICON_ROWS = [("green", "off"), ("off", "amber"), ("green", "green")]
ICON_GLOW = (8.5, 150, 1.6)  # radius, alpha, blur of a lit lamp's glow
ICON_RIM, ICON_RIM_COLOUR, ICON_LENS = 6.2, (44, 52, 60), 5.0
ICON_SHINE = ((-3.2, -3.8, 0.2, -1.4), 170)  # box around the lamp's centre, alpha
ICON_HEADER, ICON_HEADER_COLOUR = (9, 49, 55, 55), (24, 30, 36)
ICON_PIN_COLOUR = (214, 184, 90)


def icon_lamps():
    for r, pair in enumerate(ICON_ROWS):
        for c, look in enumerate(pair):
            yield 20 + 24 * c, 14 + 13.5 * r, look


def icon_pins():
    for i in range(8):
        px = 12 + 5.8 * i
        yield (px, 51, px + 2.2, 53.2)


def make_icon(size):
    """The menu icon: a rounded panel with two columns of lamps, as the window shows them,
    and a header strip along the bottom."""
    u = size / 64.0

    def q(v):
        return int(round(v * u * SS))

    def box(b, dx=0, dy=0):
        return (q(b[0] + dx), q(b[1] + dy), q(b[2] + dx), q(b[3] + dy))

    img = Image.new("RGBA", (q(64), q(64)), (0, 0, 0, 0))
    shadow = Image.new("RGBA", img.size, (0, 0, 0, 0))
    s_box, s_colour, s_alpha, s_blur = ICON_SHADOW
    ImageDraw.Draw(shadow).rounded_rectangle(box(s_box), radius=q(ICON_RADIUS),
                                             fill=s_colour + (s_alpha,))
    img.alpha_composite(shadow.filter(ImageFilter.GaussianBlur(q(s_blur))))
    face = Image.new("RGBA", img.size, (0, 0, 0, 0))
    fd = ImageDraw.Draw(face)
    for y in range(q(64)):
        fd.line((0, y, q(64), y), fill=lerp(ICON_FACE_TOP, ICON_FACE_BOTTOM, y / q(64)) + (255,))
    mask = Image.new("L", img.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle(box(ICON_FACE), radius=q(ICON_RADIUS), fill=255)
    img.paste(face, (0, 0), mask)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle(box(ICON_FACE), radius=q(ICON_RADIUS), outline=ICON_EDGE,
                        width=max(1, q(1)))
    glow_r, glow_alpha, glow_blur = ICON_GLOW
    for cx, cy, look in icon_lamps():
        inner, outer = ICON_LOOKS[look]
        if look != "off":
            glow = Image.new("RGBA", img.size, (0, 0, 0, 0))
            ImageDraw.Draw(glow).ellipse((q(cx - glow_r), q(cy - glow_r), q(cx + glow_r),
                                          q(cy + glow_r)), fill=outer + (glow_alpha,))
            img.alpha_composite(glow.filter(ImageFilter.GaussianBlur(q(glow_blur))))
            d = ImageDraw.Draw(img)
        d.ellipse((q(cx - ICON_RIM), q(cy - ICON_RIM), q(cx + ICON_RIM), q(cy + ICON_RIM)),
                  fill=ICON_RIM_COLOUR)
        for i in range(32):  # the lens: concentric discs, outer to inner colour
            rr = ICON_LENS * (1 - i / 31)
            if rr <= 0:
                break
            d.ellipse((q(cx - rr), q(cy - rr), q(cx + rr), q(cy + rr)),
                      fill=lerp(outer, inner, i / 31))
        d.ellipse(box(ICON_SHINE[0], cx, cy), fill=(255, 255, 255, ICON_SHINE[1]))
    d.rounded_rectangle(box(ICON_HEADER), radius=q(1), fill=ICON_HEADER_COLOUR)
    for pin in icon_pins():
        d.rectangle(box(pin), fill=ICON_PIN_COLOUR)
    return img.resize((size, size), Image.Resampling.LANCZOS)


def make_icon_svg():
    """The same drawing as SVG text, in the 64-unit grid itself."""
    def n(v):
        return ("%.3f" % v).rstrip("0").rstrip(".")

    def rgb(c):
        return "#%02x%02x%02x" % c

    def rect(b, r, attrs):
        return '<rect x="%s" y="%s" width="%s" height="%s" rx="%s" %s/>' % (
            n(b[0]), n(b[1]), n(b[2] - b[0]), n(b[3] - b[1]), n(r), attrs)

    s_box, s_colour, s_alpha, s_blur = ICON_SHADOW
    glow_r, glow_alpha, glow_blur = ICON_GLOW
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<!-- Made by assets/generate.py: the same drawing as pinvista-*.png. -->',
           '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" '
           'viewBox="0 0 64 64">',
           '<defs>',
           '<filter id="shadow" x="-10%%" y="-10%%" width="120%%" height="120%%">'
           '<feGaussianBlur stdDeviation="%s"/></filter>' % n(s_blur),
           '<filter id="glow" x="-50%%" y="-50%%" width="200%%" height="200%%">'
           '<feGaussianBlur stdDeviation="%s"/></filter>' % n(glow_blur),
           '<linearGradient id="face" gradientUnits="userSpaceOnUse" x1="0" y1="0" '
           'x2="0" y2="64"><stop offset="0" stop-color="%s"/><stop offset="1" '
           'stop-color="%s"/></linearGradient>' % (rgb(ICON_FACE_TOP), rgb(ICON_FACE_BOTTOM))]
    for look, (inner, outer) in sorted(ICON_LOOKS.items()):
        out.append('<radialGradient id="lens-%s"><stop offset="0" stop-color="%s"/>'
                   '<stop offset="1" stop-color="%s"/></radialGradient>'
                   % (look, rgb(inner), rgb(outer)))
    out.append('</defs>')
    out.append(rect(s_box, ICON_RADIUS, 'fill="%s" fill-opacity="%s" filter="url(#shadow)"'
                    % (rgb(s_colour), n(s_alpha / 255))))
    f = ICON_FACE  # the edge line lies inside the face, as in the PNGs
    out.append(rect(f, ICON_RADIUS, 'fill="url(#face)"'))
    out.append(rect((f[0] + 0.5, f[1] + 0.5, f[2] - 0.5, f[3] - 0.5), ICON_RADIUS - 0.5,
                    'fill="none" stroke="%s" stroke-width="1"' % rgb(ICON_EDGE)))
    (x0, y0, x1, y1), shine_alpha = ICON_SHINE
    for cx, cy, look in icon_lamps():
        outer = ICON_LOOKS[look][1]
        if look != "off":
            out.append('<circle cx="%s" cy="%s" r="%s" fill="%s" fill-opacity="%s" '
                       'filter="url(#glow)"/>' % (n(cx), n(cy), n(glow_r), rgb(outer),
                                                  n(glow_alpha / 255)))
        out.append('<circle cx="%s" cy="%s" r="%s" fill="%s"/>'
                   % (n(cx), n(cy), n(ICON_RIM), rgb(ICON_RIM_COLOUR)))
        out.append('<circle cx="%s" cy="%s" r="%s" fill="url(#lens-%s)"/>'
                   % (n(cx), n(cy), n(ICON_LENS), look))
        out.append('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="#ffffff" '
                   'fill-opacity="%s"/>' % (n(cx + (x0 + x1) / 2), n(cy + (y0 + y1) / 2),
                                            n((x1 - x0) / 2), n((y1 - y0) / 2),
                                            n(shine_alpha / 255)))
    out.append(rect(ICON_HEADER, 1, 'fill="%s"' % rgb(ICON_HEADER_COLOUR)))
    for pin in icon_pins():
        out.append(rect(pin, 0, 'fill="%s"' % rgb(ICON_PIN_COLOUR)))
    out.append('</svg>')
    return "\n".join(out) + "\n"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    make_background().save(os.path.join(out, "pvista2.jpg"), "JPEG", quality=95,
                           subsampling=0, optimize=True)
    make_sheet().save(os.path.join(out, "pvista1.png"), "PNG", optimize=True)
    write_beep(os.path.join(out, "pit.wav"))
    for size in ICON_SIZES:
        make_icon(size).save(os.path.join(out, "pinvista-%d.png" % size), "PNG", optimize=True)
    with open(os.path.join(out, "pinvista.svg"), "w", encoding="utf-8", newline="\n") as f:
        f.write(make_icon_svg())


if __name__ == "__main__":
    main()
