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

from boardrig import BOARD as VIRTUAL_BOARD, VirtualBoard
from pvtest import BUILD, PROGRAM, REPO, Board, Display, Flood, Program, box_shows, \
    expected_box, mapped_libraries, proc_cpu_seconds, proc_status_kb, program_sdl_is_compat, \
    sdl12_compat_dir, sdl12_is_compat, wait_until

BENCH_DECODE = os.path.join(BUILD, "tests", "bench", "bench_decode")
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


# Whose code a line's instructions run in, by the object file callgrind saw them in.
OWNERS = [("the program's own code", lambda ob: os.path.basename(ob) == "bench_decode"),
          ("SDL 1.2", lambda ob: "/libSDL-1.2.so" in ob),
          ("SDL_ttf", lambda ob: "/libSDL_ttf" in ob),
          ("FreeType (under SDL_ttf)", lambda ob: "/libfreetype" in ob),
          ("the C library", lambda ob: "/libc.so" in ob)]


def self_cost_by_object(out_file):
    """Instructions counted in each object file (self cost, not what its calls cost): the
    cost lines of the callgrind file, skipping the inclusive line that follows each calls=."""
    names, totals, current, after_call = {}, {}, None, False
    with open(out_file) as f:
        for line in f:
            if line.startswith(("ob=", "cob=")):
                # Object names are compressed: "(id) name" the first time, "(id)" after,
                # whether first seen as an object or as a callee's object.
                m = re.match(r"c?ob=(?:\((\d+)\))?\s*(.*)", line.rstrip("\n"))
                if m.group(2):
                    names[m.group(1)] = m.group(2)
                if line.startswith("ob="):
                    current = names.get(m.group(1), m.group(2))
            elif line.startswith("calls="):
                after_call = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                if after_call:
                    after_call = False
                    continue
                fields = line.split()
                if len(fields) > 1:
                    totals[current] = totals.get(current, 0) + int(fields[1])
    return totals


def per_line_instructions():
    """callgrind counts only inside ProcesoEntradas; two runs of different length, so the
    first call (sound, glyph cache) drops out of the difference."""
    counts, objects = {}, {}
    with tempfile.TemporaryDirectory() as work:
        for n in (100, 600):
            out_file = os.path.join(work, "cg.%d" % n)
            out = subprocess.run(
                ["valgrind", "--tool=callgrind", "--toggle-collect=ProcesoEntradas()",
                 "--callgrind-out-file=" + out_file, BENCH_DECODE, str(n)],
                cwd=BUILD, env=dict(os.environ, **DUMMY), check=True, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, text=True).stderr
            counts[n] = int(re.search(r"Collected : (\d+)", out).group(1))
            objects[n] = self_cost_by_object(out_file)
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
    diff = {ob: objects[600].get(ob, 0) - objects[100].get(ob, 0)
            for ob in set(objects[600]) | set(objects[100])}
    total = sum(diff.values())
    claimed = set()
    for what, owns in OWNERS:
        mine = [ob for ob in diff if ob and owns(ob)]
        claimed.update(mine)
        row("  run in: " + what, "%.1f" % (100 * sum(diff[ob] for ob in mine) / total), "% of Ir",
            "self cost by object file in the same two callgrind runs (600 lines - 100 lines): %s"
            % (", ".join(sorted(os.path.basename(ob) for ob in mine)) or "none"))
    rest = [ob for ob in diff if ob not in claimed and diff[ob]]
    row("  run in: everything else", "%.1f" % (100 * sum(diff[ob] for ob in rest) / total), "% of Ir",
        "the same: %s" % (", ".join(sorted(os.path.basename(ob or "?") for ob in rest)) or "none"))


def per_line_time():
    out = run_decode("--time", "20000").stdout
    median, p10, p90 = map(float, re.search(r"median ([\d.]+) p10 ([\d.]+) p90 ([\d.]+)",
                                            out).groups())
    row("reply line: decode + 18 lamps + frame", "%.1f" % median, "us (median)",
        "tests/bench/bench_decode --time 20000 (dummy video): median of 20000 timed calls "
        "(p10 %.1f, p90 %.1f us)" % (p10, p90))


SDL_FLOOR = os.path.join(BUILD, "tests", "bench", "sdl_floor")
# sdl12-compat, the SDL 1.2 interface over SDL 2 of current distributions; Debian 12 keeps
# it in a folder of its own (package libsdl1.2-compat), loaded ahead of the classic library;
# on Debian 13 it is the system's SDL 1.2, and classic SDL 1.2 is not there to compare.
COMPAT_DIR = sdl12_compat_dir()
CLASSIC = {}
COMPAT = {"LD_LIBRARY_PATH": COMPAT_DIR}
COMPAT_SOFTWARE = dict(COMPAT, SDL_RENDER_DRIVER="software")
# SDL 2 still puts a software-rendered window on the screen through an OpenGL texture
# unless told not to; this keeps the whole path in software.
COMPAT_NO_GL = dict(COMPAT_SOFTWARE, SDL_FRAMEBUFFER_ACCELERATION="0")


def loaded_sdl(pid):
    """The SDL 1.2 library file mapped into the process."""
    paths = {p for p in mapped_libraries(pid) if "libSDL-1.2.so" in p}
    if len(paths) != 1:
        raise RuntimeError("process %d maps %r as SDL 1.2" % (pid, sorted(paths)))
    return os.path.realpath(paths.pop())


def check_sdl(pid, env):
    path = loaded_sdl(pid)
    if sdl12_is_compat(path) != ("LD_LIBRARY_PATH" in env):
        raise RuntimeError("process %d runs on %s, not the SDL 1.2 asked for" % (pid, path))
    return path


def new_window(prog, caption, known):
    """The window of the program just started: the one of that caption not seen before (no
    window manager runs, so the newest window is also the topmost, and clicks go to it)."""
    def fresh():
        out = subprocess.run(["xdotool", "search", "--name", "^%s$" % caption], env=prog.env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.split()
        return [w.decode() for w in out if w.decode() not in known]
    found = wait_until(fresh, 20)
    if len(found) != 1:
        raise RuntimeError("no single new window %r: %r" % (caption, found))
    known.add(found[0])
    prog.window = found[0]


class Floor(Program):
    def __init__(self, display, env):
        super().__init__(display=display, env=env, program=SDL_FLOOR)
        self.argv = [SDL_FLOOR]


def measure_run(sample):
    """sample() at the start and at the end of RUN_SECONDS of the programs started side by
    side, and the wall time between: (first, last, seconds)."""
    time.sleep(2.5)  # the 2000 ms deadlines set before the clicks run out first
    first = sample()
    wall0 = time.monotonic()
    time.sleep(RUN_SECONDS)
    last = sample()
    return first, last, time.monotonic() - wall0


def stop_all(started):
    """Ends each (program, its virtual board or None) started side by side, the last first."""
    for prog, board in reversed(started):
        if prog.proc.poll() is None:
            prog.stop()
        prog.__exit__(None, None, None)
        if board:
            board.__exit__(None, None, None)


def side_by_side(display):
    """The SDL floor and pinvista, on classic SDL 1.2 and on sdl12-compat (its default
    renderer, and SDL_RENDER_DRIVER=software), all on one display over the same seconds;
    each pinvista at 300 ms polling on a virtual board of its own."""
    if not os.access(VIRTUAL_BOARD, os.X_OK):
        row("whole program at 300 ms polling", "not measured", "",
            "no build/pinvista-board in this build")
        return
    runs = []
    if not program_sdl_is_compat():
        runs += [("floor", "classic SDL 1.2", CLASSIC), ("pinvista", "classic SDL 1.2", CLASSIC)]
    if COMPAT_DIR:
        runs += [("floor", "sdl12-compat", COMPAT), ("pinvista", "sdl12-compat", COMPAT),
                 ("floor", "sdl12-compat, SDL_RENDER_DRIVER=software", COMPAT_SOFTWARE),
                 ("pinvista", "sdl12-compat, SDL_RENDER_DRIVER=software", COMPAT_SOFTWARE),
                 ("floor", "sdl12-compat, software, SDL_FRAMEBUFFER_ACCELERATION=0", COMPAT_NO_GL),
                 ("pinvista", "sdl12-compat, software, SDL_FRAMEBUFFER_ACCELERATION=0", COMPAT_NO_GL)]
    known = set()
    started = []  # (what, sdl, env, prog, board or None)
    try:
        for what, sdl, env in runs:
            board = None
            if what == "floor":
                prog = Floor(display, env).__enter__()
                started.append((what, sdl, env, prog, board))
                prog.wait_for_output("FLOOR READY\n")
                new_window(prog, "sdl_floor", known)
            else:
                board = VirtualBoard(client=False).__enter__()
                prog = Program(board.path, display=display, env=env).__enter__()
                started.append((what, sdl, env, prog, board))
                prog.wait_for_output("MODO LINUX\n")
                new_window(prog, "Control entradas Arduino", known)
                prog.click(50, 442)  # ".3 S"
            check_sdl(prog.proc.pid, env)
        first, last, wall = measure_run(lambda: [
            (proc_cpu_seconds(p.proc.pid), proc_cpu_seconds(p.proc.pid, p.proc.pid),
             b.count("in", "IPORTB") if b else 0) for _, _, _, p, b in started])
        figures = {}
        for (what, sdl, env, prog, board), (cpu0, main0, polls0), (cpu1, main1, polls1) in \
                zip(started, first, last):
            figures[(what, sdl)] = (100 * (cpu1 - cpu0) / wall, 100 * (main1 - main0) / wall,
                                    proc_status_kb(prog.proc.pid, "VmHWM"),
                                    (polls1 - polls0) / wall, loaded_sdl(prog.proc.pid))
    finally:
        stop_all([(prog, board) for _, _, _, prog, board in started])
    how = ("%.0f s under one Xvfb, all of them side by side; pinvista at 300 ms polling against "
           "a virtual board of its own (build/pinvista-board, demo pattern); tests/bench/sdl_floor "
           "only starts SDL as pinvista does (every subsystem, the 640x480x32 window, audio) "
           "and takes events every 100 ms" % wall)
    cpu_how = how + "; utime+stime from /proc/PID/stat"
    rss_how = "VmHWM from /proc/PID/status at the end of the same run"
    for sdl in [s for w, s, _ in runs if w == "floor"]:
        fcpu, fmain, frss, _, fpath = figures[("floor", sdl)]
        pcpu, pmain, prss, polls, ppath = figures[("pinvista", sdl)]
        on = "" if sdl == "classic SDL 1.2" else " (%s)" % sdl
        lib = "; %s loaded (/proc/PID/maps)" % ppath
        main_how = ("the main thread alone (/proc/PID/task/PID/stat); the rest is SDL's own "
                    "threads (timer, audio, and on sdl12-compat SDL 2's)")
        row("SDL floor%s: CPU time / wall time" % on, "%.2f" % fcpu, "% of a core", cpu_how + lib)
        row("  of which: its main thread", "%.2f" % fmain, "% of a core", main_how)
        row("pinvista%s: CPU time / wall time" % on, "%.2f" % pcpu, "% of a core", "the same run")
        row("  of which: its main thread", "%.2f" % pmain, "% of a core", main_how)
        row("pinvista minus the floor%s: CPU" % on, "%.2f" % (pcpu - fcpu), "% of a core",
            "the program's own share: the two totals above (main threads alone: %.2f)"
            % (pmain - fmain))
        row("SDL floor%s: peak resident memory" % on, "%d" % frss, "kB", rss_how)
        row("pinvista%s: peak resident memory" % on, "%d" % prss, "kB", rss_how)
        row("pinvista minus the floor%s: peak resident memory" % on, "%d" % (prss - frss), "kB",
            "the two rows above")
        row("pinvista%s: polls seen at the board" % on, "%.2f" % polls, "polls/s",
            "IPORTB lines in its board's traffic log over the same run")
    # The program on sdl12-compat with nothing set by the user (it chooses SDL 2's software
    # renderer itself) against classic SDL 1.2: the goal is at most 1.25 times each.
    if ("pinvista", "classic SDL 1.2") in figures and ("pinvista", "sdl12-compat") in figures:
        ccpu, _, crss, _, _ = figures[("pinvista", "classic SDL 1.2")]
        xcpu, _, xrss, _, _ = figures[("pinvista", "sdl12-compat")]
        row("pinvista, sdl12-compat / classic SDL 1.2: peak resident memory", "%.2f" % (xrss / crss),
            "times", "pinvista (sdl12-compat) over pinvista, the rows above; nothing set by "
            "the user; goal: at most 1.25")
        row("pinvista, sdl12-compat / classic SDL 1.2: CPU", "%.2f" % (xcpu / ccpu), "times",
            "the same two runs' CPU time / wall time; goal: at most 1.25")


def recording_cost(display):
    """pinvista at 300 ms without a recording, recording to VCD and recording to CSV, side
    by side over the same seconds, each on a virtual board of its own (the demo pattern,
    whose pins change all the time: the VCD's worst case); and each file's growth."""
    if not os.access(VIRTUAL_BOARD, os.X_OK):
        return
    folder = tempfile.mkdtemp(prefix="pvbench-record-")
    runs = [("no recording", None), ("recording to VCD", os.path.join(folder, "bench.vcd")),
            ("recording to CSV", os.path.join(folder, "bench.csv"))]
    known, started = set(), []
    try:
        for what, path in runs:
            board = VirtualBoard(client=False).__enter__()
            env = {"PINVISTA_RECORD": path} if path else {}
            prog = Program(board.path, display=display, env=env).__enter__()
            started.append((what, path, prog, board))
            prog.wait_for_output("MODO LINUX\n")
            new_window(prog, "Control entradas Arduino", known)
            prog.click(50, 442)  # ".3 S"
        first, last, wall = measure_run(lambda: [
            (proc_cpu_seconds(p.proc.pid), proc_cpu_seconds(p.proc.pid, p.proc.pid),
             os.path.getsize(path) if path else 0) for _, path, p, _ in started])
    finally:
        stop_all([(prog, board) for _, _, prog, board in started])
        subprocess.run(["rm", "-rf", folder])
    cpu = [100 * (c1 - c0) / wall for (c0, _, _), (c1, _, _) in zip(first, last)]
    main = [100 * (m1 - m0) / wall for (_, m0, _), (_, m1, _) in zip(first, last)]
    how = ("%.0f s, the three side by side under one Xvfb, each pinvista at 300 ms polling "
           "against a virtual board of its own (demo pattern); utime+stime from /proc/PID/stat"
           % wall)
    for (what, path, _, _), c, m in zip(started, cpu, main):
        row("pinvista at 300 ms, %s: CPU" % what, "%.2f" % c, "% of a core",
            how + "; main thread alone %.2f" % m)
    for i, (what, path, _, _) in enumerate(started):
        if not path:
            continue
        row("  %s minus none: CPU" % what, "%+.2f" % (cpu[i] - cpu[0]), "% of a core",
            "the rows above (main threads alone: %+.2f); goal: at most +0.05" %
            (main[i] - main[0]))
        grown = last[i][2] - first[i][2]
        row("  %s: file size per hour" % what, "%.0f" % (grown * 3600 / wall / 1024), "kB/h",
            "the file's growth over the same run, per hour (%d bytes in %.0f s)" % (grown, wall))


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


FLOODS = [("line feeds", b"\n" * 4096), ("replies", b"PORTB=42\r\n" * 400)]


def flood_response(display, program=None):
    """A pty writing one chunk over and over as fast as the program reads (bare line feeds,
    or "PORTB=42" replies): lines taken a second, the longest gap between polls, and how
    long the program takes to end after Escape goes down (held until it ends) and after a
    window manager's close (WM_DELETE_WINDOW), each from a run of its own."""
    for name, chunk in FLOODS:
        ends = {}
        for how in ("Escape", "close"):
            with Board() as board, Program(board.path, display=display,
                                           program=program) as prog:
                prog.wait_for_output("MODO LINUX\n")
                window = prog.find_window()
                with Flood(board, chunk) as flood:
                    time.sleep(1)
                    start = time.monotonic()
                    rate = flood.lines_per_second(6)
                    polls = [t for t in board.poll_times() if t >= start]
                    gaps = [b - a for a, b in zip([start] + polls, polls + [time.monotonic()])]
                    start = time.monotonic()
                    if how == "Escape":
                        prog._xdotool("keydown", "--window", window, "Escape")
                    else:
                        prog.close_window()
                    try:
                        prog.proc.wait(timeout=60)
                        ends[how] = time.monotonic() - start
                    except subprocess.TimeoutExpired:
                        ends[how] = float("inf")
                    if how == "Escape":
                        prog._xdotool("keyup", "Escape")
            if how == "Escape":
                row("flood of %s: lines taken" % name, "%.0f" % rate, "lines/s",
                    "a pty writing %r over and over as fast as the program reads, 6 s under "
                    "Xvfb; every line is decoded, painted and shown" % chunk[:10])
                row("flood of %s: longest gap between polls" % name, "%.1f" % max(gaps), "s",
                    "IPORTB arrivals in those 6 s (the interval is 2 s)")
        for how, seconds in ends.items():
            row("flood of %s: end after %s" % (name, how), "%.2f" % seconds, "s",
                "from %s to the process's exit, under the flood" %
                ("the Escape key going down (held)" if how == "Escape"
                 else "a WM_DELETE_WINDOW message"))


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


NOTES = [
    "The flood rows: the drain of a loop turn is bounded by 100 ms as well as by 65,536 "
    "bytes, so under a flood half of each turn is the 100 ms pause and the window answers "
    "within a turn. With the bytes bound alone (before 2026-12-25) a flood of bare line "
    "feeds was read at 2816 lines/s with no poll in 6 s and the end 14 s after Escape, 15 s "
    "after a close; a flood of replies polled up to 2.6 s apart.",
    "The SDL floor is what SDL 1.2 costs by itself once the program's start-up has run: "
    "classic SDL 1.2 starts a timer thread that wakes every millisecond, so the floor's "
    "main thread is nearly idle and its other threads carry almost all of its CPU. "
    "pinvista's threads other than the main one cost about what the floor's do.",
    "pinvista minus the floor is the program's own share, and it is nearly all on its main "
    "thread, in the work every reply line is given: the decoder repaints all 18 lamps "
    "(18 colour-keyed cells of the sprite sheet, 18 labels rendered and blitted), paints the "
    "box text and shows the whole frame, and a poll of the three ports is three lines. By "
    "the callgrind rows nearly all of a line's instructions run inside SDL 1.2 (its "
    "colour-key blitter, without RLE acceleration, as the sprite sheet's colour key is set "
    "up), a few per cent in SDL_ttf and the C library, and a tenth of a per cent in the "
    "program's own code. The rest of the main thread goes to the serial reads (one byte per "
    "system call, then one read that finds nothing each loop turn) and to handing each "
    "frame to the X server.",
    "Nothing in that is done twice in a turn or repainted without a reply asking for it: "
    "the levers left (keeping rendered labels, an RLE colour key, one frame per loop turn "
    "instead of one per line) would change what the program does, so they are not taken.",
    "Peak memory: the floor has the window's display surface and the same libraries mapped; "
    "pinvista adds its data: the background kept in the display format (640 x 480 x 4 bytes, "
    "1.2 MB), and while it is converted the decoded JPEG beside it (0.9 MB) with the JPEG "
    "decoder's own buffers, which sets the peak; the sprite sheet (178 x 100 x 4, 71 kB), the "
    "sound (8.8 kB), the font's tables and glyphs, and the code pages of the image, font "
    "and sound libraries that only the program's start-up touches. The load order (picture "
    "loaded, converted, the loaded one released) is the start-up's own, so the peak stays.",
    "sdl12-compat: pinvista sets SDL_RENDER_DRIVER=software and "
    "SDL_FRAMEBUFFER_ACCELERATION=0 itself before SDL starts, where the user has not set "
    "them, so its rows on sdl12-compat with nothing set are those of the whole software "
    "path; the SDL floor does not, and shows what SDL 2 does by default. "
    "With its default renderer SDL 2 draws the window through OpenGL (Mesa's "
    "software rasterizer under Xvfb), which costs several per cent of a core and about "
    "100 MB of libraries and buffers, floor and program alike. SDL_RENDER_DRIVER=software "
    "alone does not avoid it: SDL 2 still shows the software renderer's window surface "
    "through an OpenGL texture. With SDL_FRAMEBUFFER_ACCELERATION=0 as well the whole path "
    "stays in software and the figures come near classic SDL 1.2's; SDL 2 has no "
    "millisecond timer thread, so its floor is lower.",
    "The recording rows: three pinvistas side by side, one without a recording, one recording to VCD, one to CSV, each on a virtual board of its own running the demo pattern, whose pins change all the time (the VCD's worst case: a board whose pins change rarely writes next to nothing). A CSV grows by a row a reply, some 14 bytes ten times a second at 300 ms, whatever the pins do. The CPU differences are within what two runs of the same program differ by (a few hundredths of a per cent): each record is one write of a few dozen bytes, against a repaint of the panel and a frame shown for every reply.",
]


def write_report():
    lines = ["# pinvista benchmarks", "",
             "Written by `scripts/bench`; figures, not pass/fail tests. Each row says how it "
             "was measured.", "", "Machine:", ""]
    lines += ["- %s: %s" % kv for kv in machine()]
    lines += ["", "| Figure | Value | Unit | How it was measured |", "|---|---:|---|---|"]
    lines += ["| %s | %s | %s | %s |" % r for r in rows]
    lines += ["", "## Reading the figures", ""] + ["- " + n for n in NOTES]
    with open(REPORT, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("written to %s" % os.path.relpath(REPORT, REPO))


def main():
    # PINVISTA_BENCH_ONLY=flood: the flood figures alone, printed, the report left as it is
    # (PINVISTA_BENCH_PROGRAM: another pinvista to measure, e.g. an older build).
    if os.environ.get("PINVISTA_BENCH_ONLY") == "flood":
        with Display() as display:
            flood_response(display, os.environ.get("PINVISTA_BENCH_PROGRAM"))
        return 0
    # PINVISTA_BENCH_ONLY=record: the recording's figures alone, printed.
    if os.environ.get("PINVISTA_BENCH_ONLY") == "record":
        with Display() as display:
            recording_cost(display)
        return 0
    per_line_instructions()
    per_line_time()
    with Display() as display:
        startup(display)
        flood_rate(display)
        flood_response(display)
        side_by_side(display)
        recording_cost(display)
    board_cpu()
    write_report()
    return 0


if __name__ == "__main__":
    sys.exit(main())
