"""The web build's figures (figures, not tests; run by scripts/bench --web): the page's CPU
at 300 ms polling against native pinvista's over the same seconds, each on a virtual board
of its own, and the site's size as a server sends it (gzip -9). Prints one table and writes
it, with the machine it ran on, to docs/benchmarks-web.md.

Environment: PINVISTA_BUILD and PINVISTA_WEB_SITE as for the page's tests;
PINVISTA_BENCH_SECONDS, the span measured (default 30).
"""

import datetime
import gzip
import os
import platform
import time

from boardrig import VirtualBoard
from pvtest import BUTTONS, REPO, Display, Program, proc_cpu_seconds, wait_until
from webpage import SITE, Bridge, Chromium

SECONDS = float(os.environ.get("PINVISTA_BENCH_SECONDS", "30"))
REPORT = os.path.join(REPO, "docs", "benchmarks-web.md")
rows = []


def row(figure, value, unit, how):
    rows.append((figure, value, unit, how))
    print("%-44s %12s %s" % (figure, value, unit), flush=True)


def polls_every_300_ms(board, click):
    """Clicks ".3 S" and waits for the new pace at the board."""
    seen = len(board.log_lines("in"))
    x, y = BUTTONS[".3 S"]
    click(x + 50, y + 12)
    if not wait_until(lambda: sum(1 for _, t in board.log_lines("in")[seen:]
                                  if t == "IPORTB") >= 4, 30):
        raise AssertionError("no polls at 300 ms")


def cpu():
    with Display() as display, \
            VirtualBoard(script=["0 B 0x2A"], client=False) as native_board, \
            VirtualBoard(script=["0 B 0x2A"], client=False) as page_board, \
            Bridge(page_board.path) as bridge, Chromium() as browser:
        with Program(native_board.path, display=display) as prog:
            prog.wait_for_output("MODO LINUX\n")
            prog.find_window()
            page = browser.open(bridge.url + "&granted=1")
            page.wait_for_state("running")
            native_board.wait_for_log("out", "PORTB=42", timeout=30)
            page_board.wait_for_log("out", "PORTB=42", timeout=30)
            polls_every_300_ms(native_board, prog.click)
            polls_every_300_ms(page_board, page.click_canvas)
            start = time.monotonic()
            n0 = proc_cpu_seconds(prog.proc.pid)
            r0, b0 = browser.renderer_cpu_seconds(), browser.cpu_seconds()
            time.sleep(SECONDS)  # the span measured
            span = time.monotonic() - start
            native = (proc_cpu_seconds(prog.proc.pid) - n0) / span
            renderer = (browser.renderer_cpu_seconds() - r0) / span
            whole = (browser.cpu_seconds() - b0) / span
            prog.key("Escape")
            prog.wait()
    how = "%d s side by side, each at 300 ms on a virtual board of its own" % SECONDS
    row("native pinvista at 300 ms", "%.1f" % (100 * native), "% of a core", how)
    row("the page's renderer at 300 ms", "%.1f" % (100 * renderer), "% of a core",
        how + "; headless Chromium")
    row("all of Chromium's processes", "%.1f" % (100 * whole), "% of a core", how)
    if native > 0:
        row("the page's renderer / native", "%.1f" % (renderer / native), "times", how)


def sizes():
    total = total_gz = 0
    for name in sorted(os.listdir(SITE)):
        with open(os.path.join(SITE, name), "rb") as f:
            data = f.read()
        packed = len(gzip.compress(data, 9))
        total += len(data)
        total_gz += packed
        row("site: " + name, "%d" % packed, "bytes gzipped", "%d bytes as built" % len(data))
    row("site: all files", "%d" % total_gz, "bytes gzipped", "%d bytes as built" % total)


def write_report():
    with open(REPORT, "w") as f:
        f.write("# Web build benchmarks\n\nWritten by `scripts/bench --web` (tests/bench/"
                "bench_web.py) on %s: %s, %d cores, Python %s.\n\n"
                % (datetime.date.today().isoformat(), platform.platform(), os.cpu_count(),
                   platform.python_version()))
        f.write("| figure | value | unit | how |\n|---|---|---|---|\n")
        for figure, value, unit, how in rows:
            f.write("| %s | %s | %s | %s |\n" % (figure, value, unit, how))


if __name__ == "__main__":
    sizes()
    cpu()
    write_report()
