"""Makes docs/recording-pulseview.png from a real run (not a test): pinvista under Xvfb on
the virtual board (its demo pattern), polling every 300 ms and recording to a VCD file for
about 12 s, then that file opened in PulseView (Debian's pulseview) on the same display
and the screen photographed once PulseView shows it.
    PYTHONPATH=tests/harness python3 tests/board/make_pulseview_screenshot.py"""

import os
import subprocess
import tempfile
import time

from boardrig import VirtualBoard
from pvtest import REPO, Display, Program, click_button, wait_until
from recordings import parse_vcd, read_text

RECORD_SECONDS = 12


def main():
    with tempfile.TemporaryDirectory() as work, Display(size="1280x1120x24") as display:
        path = os.path.join(work, "session.vcd")
        with VirtualBoard(client=False) as board:
            with Program(board.path, display=display, env={"PINVISTA_RECORD": path}) as prog:
                prog.wait_for_output("MODO LINUX\n")
                prog.find_window()
                click_button(prog, ".3 S")
                time.sleep(RECORD_SECONDS)  # a picture, not a test: this much of the demo
                prog.key("Escape")
                prog.wait()
        assert parse_vcd(read_text(path)), "nothing recorded"
        env = dict(display.env(), HOME=work, XDG_RUNTIME_DIR=work)
        viewer = subprocess.Popen(["pulseview", "-c", "-I", "vcd", "-i", path], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            def shown():
                out = subprocess.run(["xdotool", "search", "--name", "session.vcd"], env=env,
                                     capture_output=True, text=True).stdout.split()
                return out
            windows = wait_until(shown, 60)
            assert windows, "no PulseView window"
            window = windows[-1]
            subprocess.run(["xdotool", "windowmove", window, "0", "0", "windowsize", window,
                            "1280", "1120"], env=env, check=True)
            time.sleep(3)  # its drawing of the traces, which nothing announces
            subprocess.run(["import", "-window", "root",
                            os.path.join(REPO, "docs", "recording-pulseview.png")],
                           env=env, check=True)
        finally:
            viewer.terminate()
            viewer.wait()


if __name__ == "__main__":
    main()
