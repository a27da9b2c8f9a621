"""The sketch as the Arduino IDE builds it: arduino-builder (the IDE's build engine) with
the IDE's recipes for the Uno, prototype generation and LTO included. The ELF it makes
must then answer polls in the virtual board like ours does, and so must its HEX flashed
with avrdude through the bootloader, as the IDE's Upload does."""

import os
import shlex
import shutil
import subprocess
import tempfile
import unittest

from boardrig import REPO, VirtualBoard

SKETCH = os.path.join(REPO, "firmware", "pinvista_board")
HARDWARE = os.environ.get("ARDUINO_HARDWARE", "/usr/share/arduino/hardware")
# Debian's arduino-builder comes without the IDE's tool settings: name its ctags here.
CTAGS = ['-prefs=tools.ctags.path=/usr/bin', '-prefs=tools.ctags.cmd.path={path}/arduino-ctags',
         '-prefs=tools.ctags.pattern="{cmd.path}" -u --language-force=c++ -f - '
         '--c++-kinds=svpf --fields=KSTtzns --line-directives "{source_file}"']
# Debian's gcc-avr 5.4 lacks DECIMAL_DIG, which the core's WString.cpp uses; the IDE's own
# compiler has it.
CORE_FIX = ["-prefs=compiler.cpp.extra_flags=-DDECIMAL_DIG=__DECIMAL_DIG__"]


class IdeBuild(unittest.TestCase):
    def test_ide_build_answers_polls(self):
        with tempfile.TemporaryDirectory(prefix="pvide-") as d:
            sketch = os.path.join(d, "pinvista_board")
            shutil.copytree(SKETCH, sketch)
            out = os.path.join(d, "out")
            tools = os.path.join(d, "tools")
            os.makedirs(out)
            os.makedirs(tools)
            run = subprocess.run(
                ["arduino-builder", "-compile", "-hardware", HARDWARE, "-tools", tools,
                 "-fqbn", "arduino:avr:uno", "-build-path", out, "-warnings", "all",
                 "-ide-version", "10819"] + CTAGS + CORE_FIX +
                [os.path.join(sketch, "pinvista_board.ino")],
                capture_output=True, text=True, timeout=240)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            # Warnings from the core are its own; the sketch must have none.
            sketch_warnings = [l for l in (run.stdout + run.stderr).splitlines()
                               if "pinvista_board.ino:" in l]
            self.assertEqual(sketch_warnings, [])
            self.assertTrue(os.path.exists(os.path.join(out, "pinvista_board.ino.hex")))

            elf = os.path.join(out, "pinvista_board.ino.elf")
            script = ["0 B 255", "0 C 9", "0 D 0x80"]
            want = ["PORTB=255", "PORTC=9", "PORTD=131"] * 20
            with VirtualBoard(script=script, args=["--firmware", elf]) as board:
                board.send(b"\nNOAUTO\n" + b"IPORTB\nIPORTC\nIPORTD\n" * 20)
                self.assertEqual(board.read_lines(60, timeout=20), want)

            # Uploaded as the IDE uploads it: avrdude through the bootloader.
            hex_path = os.path.join(out, "pinvista_board.ino.hex")
            with VirtualBoard(script=script, args=["--blank"], client=False) as board:
                run = subprocess.run(
                    shlex.split("avrdude -p atmega328p -c arduino -b 115200 -D") +
                    ["-P", board.path, "-U", "flash:w:%s:i" % hex_path],
                    capture_output=True, text=True, timeout=120)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("bytes of flash verified", run.stderr)
                board.open_port()
                board.send(b"\nNOAUTO\n" + b"IPORTB\nIPORTC\nIPORTD\n" * 20)
                self.assertEqual(board.read_lines(60, timeout=20), want)


if __name__ == "__main__":
    unittest.main()
