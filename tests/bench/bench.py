"""pinvista's benchmarks (run by scripts/bench; nothing here passes or fails): prints one
table of figures, each with its unit and how it was measured, and writes it, with the
machine it ran on, to docs/benchmarks.md.

Environment: PINVISTA_BUILD as for pvtest; PINVISTA_BENCH_SECONDS, the length of the
whole-program run (default 30).
"""

import datetime
import os
import platform
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from pvtest import BUILD, PROGRAM, REPO, Board, Display, Program, box_shows, expected_box, \
    proc_cpu_seconds, proc_status_kb, wait_until

BENCH_DECODE = os.path.join(BUILD, "tests", "bench", "bench_decode")
VIRTUAL_BOARD = os.path.join(BUILD, "pinvista-board")
BOARD_CPU = os.path.join(REPO, "tests", "board", "bench_board_cpu")
REPORT = os.path.join(REPO, "docs", "benchmarks.md")
DUMMY = {"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"}
RUN_SECONDS = float(os.environ.get("PINVISTA_BENCH_SECONDS", "30"))
LINE_RATE_AT_9600 = 9600 / 10 / 11  # 10 bits a byte, "PORTB=255\r\n" is 11 bytes: 87 lines/s

rows = []  # (figure, value, unit, how)


def row(figure, value, unit, how):
    rows.append((figure, value, unit, how))
    print("%-48s %12s %s" % (figure, value, unit), flush=True)




def run_decode(*args):
    return subprocess.run([BENCH_DECODE] + list(args), cwd=BUILD, check=True,
                          env=dict(os.environ, **DUMMY), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


# Where a line's instructions go: callgrind_annotate's inclusive counts of these functions.
PARTS = [("apply_surfaceB", "18 lamp cells blitted (colour key)"),
         ("TTF_RenderText_Solid", "19 texts rendered (labels, box)"),
         ("apply_surface(", "19 texts blitted"),
         ("SDL_FillRect", "the box filled white"),
         ("show_frame", "the frame shown (SDL_Flip)")]


def per_line_instructions():
    """callgrind counts only inside ProcesoEntradas; two runs of different length, so the
    first call (sound, glyph cache) drops out of the difference."""
    counts = {}
    with tempfile.TemporaryDirectory() as work:
        for n in (100, 600):
            out_file = os.path.join(work, "cg.%d" % n)
            out = subprocess.run(
                ["valgrind", "--tool=callgrind", "--toggle-collect=ProcesoEntradas()",
                 "--callgrind-out-file=" + out_file, BENCH_DECODE, str(n)],
                cwd=BUILD, env=dict(os.environ, **DUMMY), check=True, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, text=True).stderr
            counts[n] = int(re.search(r"Collected : (\d+)", out).group(1))
        annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100",
                                    out_file], check=True, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True).stdout
    per_line = (counts[600] - counts[100]) / 500
    row("reply line: decode + 18 lamps + frame", "%.0f" % per_line, "instructions",
        "callgrind over tests/bench/bench_decode (dummy video), only inside "
        "ProcesoEntradas: (Ir of 600 lines - Ir of 100 lines) / 500; steady reply PORTB=42")
    for name, what in PARTS:
        shares = [float(m.group(1)) for m in re.finditer(
            r"^\s*[\d,]+ \(\s*([\d.]+)%\)\s+\S*:" + re.escape(name), annotated, re.M)]
        if shares:
            row("  of which: " + what, "%.1f" % max(shares), "% of Ir",
                "callgrind_annotate --inclusive=yes --threshold=100 of the 600-line run: %s" % name.rstrip("("))


def per_line_time():
    out = run_decode("--time", "20000").stdout
    median, p10, p90 = map(float, re.search(r"median ([\d.]+) p10 ([\d.]+) p90 ([\d.]+)",
                                            out).groups())
    row("reply line: decode + 18 lamps + frame", "%.1f" % median, "us (median)",
        "tests/bench/bench_decode --time 20000 (dummy video): median of 20000 timed calls "
        "(p10 %.1f, p90 %.1f us)" % (p10, p90))


class VirtualBoard:
    """build/pinvista-board with its demo pattern and a traffic log."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="pvbench-")
        self.log = os.path.join(self.dir.name, "traffic.log")
        self.proc = None
        self.path = None

    def __enter__(self):
        self.proc = subprocess.Popen([VIRTUAL_BOARD, "--log", self.log], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("READY "):
            raise RuntimeError("pinvista-board did not start: %r" % line)
        self.path = line.split()[1]
        return self

    def __exit__(self, *exc):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)
        self.dir.cleanup()

    def polls(self):
        with open(self.log) as f:
            return sum(1 for l in f if l.split(" ", 1)[-1].strip() == "in IPORTB")


def whole_program(display):
    if not os.access(VIRTUAL_BOARD, os.X_OK):
        row("whole program at 300 ms polling", "not measured", "",
            "no build/pinvista-board in this build")
        return
    with VirtualBoard() as board, Program(board.path, display=display) as prog:
        prog.wait_for_output("MODO LINUX\n")
        prog.click(50, 442)  # ".3 S"
        time.sleep(2.5)      # the 2000 ms deadline set before the click runs out first
        pid = prog.proc.pid
        polls0, cpu0, wall0 = board.polls(), proc_cpu_seconds(pid), time.monotonic()
        time.sleep(RUN_SECONDS)
        polls1, cpu1, wall1 = board.polls(), proc_cpu_seconds(pid), time.monotonic()
        hwm = proc_status_kb(pid, "VmHWM")
        prog.key("Escape")
        prog.wait()
    wall = wall1 - wall0
    how = ("%.0f s at 300 ms polling under Xvfb against the virtual board "
           "(build/pinvista-board, demo pattern)" % wall)
    row("whole program: CPU time / wall time", "%.1f" % (100 * (cpu1 - cpu0) / wall),
        "% of a core", how + "; utime+stime from /proc/PID/stat")
    row("whole program: peak resident memory", "%d" % hwm, "kB",
        "VmHWM from /proc/PID/status at the end of the same run")
    row("whole program: polls seen at the board", "%.2f" % ((polls1 - polls0) / wall),
        "polls/s", "IPORTB lines in the board's traffic log over the same run")


def board_cpu():
    if not os.access(BOARD_CPU, os.X_OK) or not os.access(VIRTUAL_BOARD, os.X_OK):
        return
    out = subprocess.run([BOARD_CPU, "10"], env=dict(os.environ, PINVISTA_BOARD=VIRTUAL_BOARD),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True).stdout
    m = re.search(r"= ([\d.]+) %", out)
    if m:
        row("virtual board alone: CPU time / wall time", m.group(1), "% of a core",
            "tests/board/bench_board_cpu 10: idle demo run with no client")


def flood_rate(display, lines=3000):
    """Every line sent at once on the pty, as fast as the program reads; time from the first
    byte to the first screenshot showing the last line's box. No screenshots while the
    sender still blocks on the full pty, so they take no CPU from the program."""
    last = "PORTB=77777"
    body = b"".join(b"PORTB=%d\r\n" % (i % 256) for i in range(lines - 1)) + \
        last.encode() + b"\r\n"
    expected_box(last)  # rendered once before the clock starts
    with Board() as board, Program(board.path, display=display) as prog:
        prog.wait_for_output("MODO LINUX\n")
        prog.find_window()
        time.sleep(0.5)
        start = time.monotonic()
        board.send(body)
        shot_taken = []

        def shown():
            shot_taken.append(time.monotonic())
            return box_shows(prog.screenshot(), 0, last)

        wait_until(shown, 60, step=0.01)
        elapsed = shot_taken[-1] - start  # the shot that first showed it was started here
        prog.key("Escape")
        prog.wait()
    rate = lines / elapsed
    row("flood: reply lines decoded and shown", "%.0f" % rate, "lines/s",
        "%d replies written at once to the pty under Xvfb, time until a screenshot shows the "
        "last; %.0fx the %.0f lines/s that 9600 baud carries" % (lines, rate / LINE_RATE_AT_9600,
                                                                LINE_RATE_AT_9600))


def startup(display, runs=7):
    """exec to "MODO LINUX" on stdout, which the program prints right after showing its
    first frame."""
    times = []
    for _ in range(runs):
        with Board() as board:
            env = dict(display.env(), SDL_AUDIODRIVER="dummy")
            start = time.monotonic()
            proc = subprocess.Popen([PROGRAM, board.path], cwd=BUILD, env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            out = b""
            while b"MODO LINUX\n" not in out:
                chunk = proc.stdout.read1(4096)
                if not chunk:
                    raise RuntimeError("pinvista ended before its first frame")
                out += chunk
            times.append(1000 * (time.monotonic() - start))
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=20)
            proc.stdout.close()
    row("start-up to the first frame", "%.0f" % statistics.median(times), "ms (median)",
        "exec to \"MODO LINUX\" on stdout (printed right after the first frame) under Xvfb, "
        "median of %d runs (min %.0f, max %.0f)" % (runs, min(times), max(times)))


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return [("nproc", str(os.cpu_count())), ("CPU", model),
            ("system", "%s %s" % (platform.system(), platform.release())),
            ("date", datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"))]


def write_report():
    lines = ["# pinvista benchmarks", "",
             "Written by `scripts/bench`; figures, not pass/fail tests. Each row says how it "
             "was measured.", "", "Machine:", ""]
    lines += ["- %s: %s" % kv for kv in machine()]
    lines += ["", "| Figure | Value | Unit | How it was measured |", "|---|---:|---|---|"]
    lines += ["| %s | %s | %s | %s |" % r for r in rows]
    with open(REPORT, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("written to %s" % os.path.relpath(REPORT, REPO))


def main():
    per_line_instructions()
    per_line_time()
    with Display() as display:
        startup(display)
        flood_rate(display)
        whole_program(display)
    board_cpu()
    write_report()
    return 0


if __name__ == "__main__":
    sys.exit(main())
