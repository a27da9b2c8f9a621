"""Flashing the virtual board as a user flashes an Uno: the README's avrdude line, word for
word but for the port, through the real Optiboot; the flash kept in a --flash file; and
the board's answers to image files it cannot use."""

import os
import random
import re
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest

from boardrig import BOARD, REPO, VirtualBoard, wait_until

BUILD = os.path.dirname(os.path.abspath(BOARD))
FIRMWARE_HEX = os.path.join(BUILD, "firmware", "pinvista_board.hex")
BOOTLOADER_HEX = os.path.join(BUILD, "firmware", "optiboot_atmega328.hex")
README_PORT = "/dev/ttyACM0"


def readme_avrdude_line():
    """The avrdude command of the README's "A real board" section."""
    with open(os.path.join(REPO, "README.md")) as f:
        text = f.read()
    section = text.split("## A real board", 1)[1].split("\n## ", 1)[0]
    lines = re.findall(r"`(avrdude [^`]*)`", section)
    assert len(lines) == 1, lines
    return lines[0]


def hex_bytes(path):
    """{address: byte} of an Intel HEX file (data and extended linear address records)."""
    memory, base = {}, 0
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            record = bytes.fromhex(line[1:])
            length, address, kind = record[0], record[1] << 8 | record[2], record[3]
            if kind == 0:
                for i in range(length):
                    memory[base + address + i] = record[4 + i]
            elif kind == 4:
                base = (record[4] << 8 | record[5]) << 16
    return memory


def flash(port, hex_path, cwd):
    """Runs the README's line with the port and, if given, the image replaced; returns
    (exit status, avrdude's output, seconds)."""
    line = readme_avrdude_line()
    assert line.count(README_PORT) == 1, line
    argv = shlex.split(line.replace(README_PORT, port))
    if hex_path:
        argv = [a.replace("build/firmware/pinvista_board.hex", hex_path) for a in argv]
    start = time.monotonic()
    run = subprocess.run(argv, cwd=cwd, capture_output=True, text=True, timeout=120)
    return run.returncode, run.stdout + run.stderr, time.monotonic() - start


def flash_and_poll(test, board, hex_path=None, cwd=None):
    """Flashes the board, then opens its port as pinvista would and polls it."""
    status, output, seconds = flash(board.path, hex_path, cwd)
    test.assertEqual(status, 0, output)
    test.assertRegex(output, r"\d+ bytes of flash verified")
    print("\navrdude write and verify: %.2f s" % seconds)
    board.open_port()
    test.assertEqual(board.ask("IPORTB"), "PORTB=42")
    test.assertEqual(board.ask("IPORTD"), "PORTD=131")


class FlashWithAvrdude(unittest.TestCase):
    def test_readme_line_flashes_a_blank_board_and_the_flash_stays(self):
        with tempfile.TemporaryDirectory(prefix="pvflash-") as d:
            # The README's line names the image relative to the source tree.
            os.makedirs(os.path.join(d, "build", "firmware"))
            shutil.copy(FIRMWARE_HEX, os.path.join(d, "build", "firmware"))
            kept = os.path.join(d, "uno.hex")
            script = ["0 B 42", "0 D 0x80"]
            with VirtualBoard(script=script, args=["--blank", "--flash", kept],
                              client=False) as board:
                # Fresh from the shop: the erased flash runs the chip into a stop.
                self.assertTrue(wait_until(lambda: board.log_lines("stop"), 20))
                flash_and_poll(self, board, cwd=d)
                # Written back when the programming ended, not only at exit.
                flashed = hex_bytes(kept)
            for name, image in [("sketch", FIRMWARE_HEX), ("bootloader", BOOTLOADER_HEX)]:
                with self.subTest(image=name):
                    want = hex_bytes(image)
                    self.assertEqual({a: flashed.get(a, 0xFF) for a in want}, want)
            # Restarted with the same file (--blank only matters for a new one), it runs
            # the sketch from power-on.
            with VirtualBoard(script=script, args=["--blank", "--flash", kept]) as board:
                self.assertEqual(board.ask("IPORTB"), "PORTB=42")
            self.assertEqual(hex_bytes(kept), flashed)

    def test_board_with_a_sketch_is_flashed_again(self):
        with VirtualBoard(script=["0 B 42", "0 D 0x80"], client=False) as board:
            flash_and_poll(self, board, hex_path=FIRMWARE_HEX, cwd=REPO)


def hex_image(address, data):
    """Intel HEX text of `data` from `address` (below 64 KiB), 16 bytes a record."""
    lines = []
    for at in range(0, len(data), 16):
        chunk = data[at:at + 16]
        record = bytes([len(chunk), (address + at) >> 8, (address + at) & 0xFF, 0]) + chunk
        lines.append(":%s%02X\n" % (record.hex().upper(), -sum(record) & 0xFF))
    return "".join(lines) + ":00000001FF\n"


class ImageFiles(unittest.TestCase):
    def test_files_the_board_refuses(self):
        good = ":040000001122334452\n"
        cases = [("--firmware", None, "cannot read firmware"),
                 ("--firmware", "", "no end-of-file record"),
                 ("--firmware", ":00000001FF\n", "no bytes for the flash"),
                 ("--firmware", "hello\n", "line 1: not an Intel HEX record"),
                 ("--firmware", good + ":0400000011223344FF\n", "line 2: bad checksum"),
                 ("--firmware", ":05000000112233445\n", "line 1: not an Intel HEX record"),
                 ("--firmware", ":0500000011223344AA\n", "record length"),
                 ("--firmware", good, "no end-of-file record"),
                 ("--firmware", ":020000040001F9\n" + good + ":00000001FF\n",
                  "past the end of the 32 KiB flash"),
                 ("--firmware", ":047E000011223344D4\n:00000001FF\n",
                  "reaches into the bootloader's section"),
                 ("--firmware", "\x7fELF" + "\0" * 60, "not a 32-bit little-endian ELF"),
                 ("--bootloader", good + ":00000001FF\n", "last 512 bytes"),
                 ("--flash", good, "no end-of-file record"),
                 # A bootloader of 534 bytes from 0x7E00, in 16-byte records: the one at
                 # 0x8000 runs past the end of the flash.
                 ("--bootloader", hex_image(0x7E00, bytes(range(256)) * 2 + bytes(22)),
                  "bytes up to address 0x8010, past the end")]
        for option, content, message in cases:
            with self.subTest(option=option, content=content), \
                    tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "image.hex")
                if content is not None:
                    with open(path, "w") as f:
                        f.write(content)
                run = subprocess.run([BOARD, option, path], stdin=subprocess.DEVNULL,
                                     capture_output=True, timeout=20)
                self.assertEqual((run.returncode, run.stdout), (2, b""))
                self.assertIn(message, run.stderr.decode())

    def test_damaged_images_give_a_message_never_a_crash(self):
        rng = random.Random(9)
        elf = os.path.join(BUILD, "firmware", "pinvista_board.elf")
        sources = [open(FIRMWARE_HEX, "rb").read(), open(elf, "rb").read()]
        for case in range(40):
            data = bytearray(sources[case % 2])
            if case % 4 < 2:
                for _ in range(rng.randint(1, 8)):  # a few bytes changed
                    data[rng.randrange(len(data))] = rng.randrange(256)
            else:
                del data[rng.randrange(len(data)):]  # cut off
            with self.subTest(case=case), tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "image")
                with open(path, "wb") as f:
                    f.write(data)
                proc = subprocess.Popen([BOARD, "--firmware", path, "--no-reset"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                try:
                    status = proc.wait(timeout=1.5)
                except subprocess.TimeoutExpired:
                    proc.terminate()  # still running: the damage did not matter to it
                    status = proc.wait(timeout=10)
                errors = proc.stderr.read().decode(errors="replace")
                proc.stdout.close()
                proc.stderr.close()
                # 2: refused with a message; 0: ran until stopped; 1: its program stopped.
                self.assertIn(status, (0, 1, 2), errors)
                self.assertNotIn("Sanitizer", errors)
                self.assertNotIn("runtime error", errors)
                if status == 2:
                    self.assertIn("firmware " + path, errors)

    def test_firmware_as_hex_or_elf_and_the_last_option_counts(self):
        elf = os.path.join(BUILD, "firmware", "pinvista_board.elf")
        for args in (["--firmware", FIRMWARE_HEX],
                     ["--firmware", "/nonexistent", "--firmware", elf],
                     ["--bootloader", "/nonexistent", "--bootloader", BOOTLOADER_HEX]):
            with self.subTest(args=args):
                with VirtualBoard(script=["0 C 9"], args=args) as board:
                    self.assertEqual(board.ask("IPORTC"), "PORTC=9")


if __name__ == "__main__":
    unittest.main()
