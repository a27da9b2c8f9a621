"""Makes docs/screenshot.png from a real run (not a test): pinvista under Xvfb on the
virtual board with a pin script, ".5 S" clicked and let go, the window photographed once
the boxes show what the board sent and no button is held. Every value is one the board
can send: PD0 and PD1 read 1, so "D 0xAC" gives PORTD=175.
    PYTHONPATH=tests/harness python3 tests/e2e/make_screenshot.py"""

import os
import subprocess
import tempfile

from pvtest import BUILD, REPO, Display, Program, box_shows, button_state, click_button

PINS = ["0 B 45", "0 C 37", "0 D 0xAC"]
BOXES = ["PORTB=45", "PORTC=37", "PORTD=175", "500 mS"]


def main():
    with tempfile.TemporaryDirectory() as work, Display() as display:
        script = os.path.join(work, "pins.txt")
        with open(script, "w") as f:
            f.write("\n".join(PINS) + "\n")
        board = subprocess.Popen([os.path.join(BUILD, "pinvista-board"), "--script", script],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        try:
            pty = board.stdout.readline().decode().split()[1]
            with Program(pty, display=display) as prog:
                prog.find_window()
                click_button(prog, ".5 S")
                shot = prog.wait_for_screen(
                    lambda s: all(box_shows(s, i, t) for i, t in enumerate(BOXES)) and
                    all(button_state(s, b) == "released" for b in ("1 S", ".5 S", ".3 S")),
                    timeout=30)
                assert all(box_shows(shot, i, t) for i, t in enumerate(BOXES)), "not shown"
                prog.save_screenshot(os.path.join(REPO, "docs", "screenshot.png"))
                prog.key("Escape")
                prog.wait()
        finally:
            board.terminate()
            board.wait()


if __name__ == "__main__":
    main()
