"""End-to-end harness for pinvista: a real window under Xvfb, a scripted board on a
pseudo-terminal, screenshots read back as pixels.

    with Display() as d, Board() as board:
        with Program(board.path, display=d) as prog:
            prog.wait_for_output("MODO LINUX")
            board.send(b"PORTB=42\\r\\n")
            shot = prog.screenshot()
            lamps_lit(shot)          # {"Dig9", "Dig11", "Dig13"}
            prog.key("Escape")
            assert prog.wait() == 0

Environment: PINVISTA_BUILD (the build directory holding pinvista and its data files;
default <repo>/build); PINVISTA_SDL_LIBDIR (a folder holding another libSDL-1.2.so.0, e.g.
Debian's sdl12-compat, SDL 1.2 over SDL 2: the program is run on that library, and
check_sdl_library() asserts which one it loaded; sdl12_compat_dir() finds this machine's).
Only the standard library and these programs: Xvfb, xdotool, ImageMagick's import and
convert.

This folder, tests/harness, is the harness every suite shares (pvtest here; boardrig, the
virtual board's rig). Suites import it by name and find it on PYTHONPATH, which whoever
runs them sets: ctest does (pv_python_test in cmake/testing.cmake); by hand, one suite
or one case, from the suite's folder, after a build in <repo>/build:

    cd tests/e2e
    PYTHONPATH=../harness python3 -m unittest -v test_panel
    PYTHONPATH=../harness python3 -m unittest -v test_panel.Panel.test_window_first_frame_and_escape

or through ctest, from the build folder: ctest -R '^e2e_panel$' --output-on-failure.
"""

import errno
import fcntl
import functools
import os
import pty
import re
import select
import signal
import subprocess
import sys
import sysconfig
import termios
import threading
import time
import tty
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("PINVISTA_BUILD", os.path.join(REPO, "build"))
PROGRAM = os.path.join(BUILD, "pinvista")
SDL_LIBDIR = os.environ.get("PINVISTA_SDL_LIBDIR")
CAPTION = "Control entradas Arduino"
# What the program reads from its working folder.
DATA_FILES = ["pvista2.jpg", "pvista1.png", "lumo.ttf", "pit.wav"]

# Lamp labels and their places on the window, in table order.
LAMPS = [("An%d" % i, 50, 10 + 30 * i) for i in range(6)] + \
        [("Dig%d" % n, 500, 10 + 30 * i) for i, n in enumerate(range(13, 1, -1))]
BUTTONS = {"1 S": (10, 370), ".5 S": (10, 400), ".3 S": (10, 430)}
BOXES = [(10, 210), (10, 240), (10, 270), (10, 340)]  # PORTB, PORTC, PORTD, interval
CELL_W, CELL_H = 89, 25
CELLS = {"button_up": (0, 0), "button_down": (89, 0), "lamp_off": (0, 25),
         "lamp_on_2": (89, 25), "lamp_on_3": (0, 75)}
CYAN = (0, 255, 255)


def read_text(path):
    """A file's text as written, line ends and all."""
    with open(path, newline="") as f:
        return f.read()


def proc_status_kb(pid, name):
    """A kB figure of /proc/PID/status, e.g. VmRSS or VmHWM."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise KeyError(name)


def proc_cpu_seconds(pid, thread=None):
    """User plus system CPU time of a process so far, from /proc/PID/stat; of one of its
    threads alone when given (/proc/PID/task/TID/stat)."""
    path = "/proc/%d/stat" % pid if thread is None else "/proc/%d/task/%d/stat" % (pid, thread)
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def proc_io_calls(pid):
    """Read and write system calls of a process so far (syscr + syscw of /proc/PID/io),
    its threads' included."""
    with open("/proc/%d/io" % pid) as f:
        fields = dict(line.split(": ") for line in f.read().splitlines())
    return int(fields["syscr"]) + int(fields["syscw"])


def proc_read_bytes(pid):
    """Bytes a process has read so far (rchar of /proc/PID/io), its threads' included; a
    read that finds nothing adds none."""
    with open("/proc/%d/io" % pid) as f:
        fields = dict(line.split(": ") for line in f.read().splitlines())
    return int(fields["rchar"])


def mapped_libraries(pid):
    """The files of the shared libraries mapped into a process, from /proc/PID/maps."""
    with open("/proc/%d/maps" % pid) as f:
        return {line.split()[5] for line in f if len(line.split()) >= 6 and ".so" in line}


def sdl12_is_compat(path):
    """Whether an SDL 1.2 library file is sdl12-compat, SDL 1.2 over SDL 2, which numbers
    its files from 1.2.50 (libSDL-1.2.so.1.2.68); classic SDL 1.2's file is
    libSDL-1.2.so.0.11.4."""
    m = re.search(r"libSDL-1\.2\.so\.1\.2\.(\d+)$", os.path.realpath(path))
    return m is not None and int(m.group(1)) >= 50


def sdl12_compat_dir():
    """The folder of this machine's sdl12-compat libSDL-1.2.so.0, or None: a folder of its
    own on Debian 12 (libsdl1.2-compat, beside classic SDL 1.2); on Debian 13, where
    sdl12-compat is the system's SDL 1.2, that folder holds links to the system's."""
    libdir = os.path.join("/usr/lib", sysconfig.get_config_var("MULTIARCH") or "")
    for folder in (os.path.join(libdir, "sdl12-compat"), libdir):
        if os.path.exists(os.path.join(folder, "libSDL-1.2.so.0")) and \
                sdl12_is_compat(os.path.join(folder, "libSDL-1.2.so.0")):
            return folder
    return None


def sdl12_file_folder(folder):
    """The folder of the file that `folder`/libSDL-1.2.so.0 is, its links followed."""
    return os.path.dirname(os.path.realpath(os.path.join(folder, "libSDL-1.2.so.0")))


def program_sdl_is_compat():
    """Whether the program runs on sdl12-compat here: PINVISTA_SDL_LIBDIR's, or the
    system's SDL 1.2 when that is sdl12-compat (Debian 13)."""
    libdir = os.path.join("/usr/lib", sysconfig.get_config_var("MULTIARCH") or "")
    return sdl12_is_compat(os.path.join(SDL_LIBDIR or libdir, "libSDL-1.2.so.0"))


# Mesa's OpenGL, which SDL 2's default renderer maps.
OPENGL_LIBRARIES = ("libGLX_mesa.so", "libGL.so", "libGLX.so", "libGLdispatch.so")


def check_sdl_library(test, pid):
    """Asserts that the running program loaded the SDL 1.2 it should: the one in
    PINVISTA_SDL_LIBDIR (which must be sdl12-compat) when that is set, else the system's
    own, the one beside SDL_image. (SDL 2 is in every run: SDL_mixer's MOD and MIDI
    libraries link it.) On sdl12-compat the program chooses SDL 2's software renderer
    itself, so unless the run chose (SDL_RENDER_DRIVER, SDL_FRAMEBUFFER_ACCELERATION), no
    OpenGL library may be mapped."""
    libs = mapped_libraries(pid)

    def folders(prefix):
        return {os.path.dirname(os.path.realpath(p)) for p in libs
                if os.path.basename(p).startswith(prefix)}

    sdl12 = folders("libSDL-1.2.so")
    test.assertEqual(len(sdl12), 1, "SDL 1.2 mapped from %s" % sdl12)
    # Debian 13's sdl12-compat folder holds only links to the system's library: the
    # folders compared are those of the files themselves.
    want = {sdl12_file_folder(SDL_LIBDIR)} if SDL_LIBDIR else folders("libSDL_image-1.2.so")
    test.assertEqual(sdl12, want, "SDL 1.2 from the wrong folder")
    files = [p for p in libs if os.path.basename(p).startswith("libSDL-1.2.so")]
    compat = sdl12_is_compat(files[0])
    if SDL_LIBDIR:
        test.assertTrue(compat, "%s is not sdl12-compat" % files[0])
    with open("/proc/%d/environ" % pid, "rb") as f:
        chosen = any(v.startswith((b"SDL_RENDER_DRIVER=", b"SDL_FRAMEBUFFER_ACCELERATION="))
                     for v in f.read().split(b"\0"))
    if compat and not chosen:
        gl = sorted(p for p in libs if os.path.basename(p).startswith(OPENGL_LIBRARIES))
        test.assertEqual(gl, [], "OpenGL mapped on sdl12-compat")


def descendants(pid):
    """The pids of the processes below `pid`, children first."""
    children = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], list(children.get(pid, []))
    while todo:
        child = todo.pop(0)
        found.append(child)
        todo.extend(children.get(child, []))
    return found


def start_lines(*echo, device):
    """The program's first console lines: its echoed arguments, then the device line."""
    return b"".join(e.encode() + b"\n" for e in echo) + \
        b"Controlador Arduino mediante interfaz " + device.encode() + b"\n"


def run_to_end(args, cwd=BUILD, env=None, program=PROGRAM, timeout=30):
    """Runs pinvista (or `program`) under SDL's dummy drivers to its end: (status, stdout
    bytes, stderr bytes). A None in `env` removes that variable."""
    full_env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    full_env.update(env or {})
    for name in [k for k, v in full_env.items() if v is None]:
        del full_env[name]
    proc = subprocess.run([program] + args, cwd=cwd, env=full_env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)
    return proc.returncode, proc.stdout, proc.stderr


# What pinvista says on stderr, last, when its sound cannot start.
NO_SOUND_HINT = (b"pinvista: to run without sound (no sound device, as in a virtual machine or "
                 b"over SSH), set SDL's silent audio driver: SDL_AUDIODRIVER=dummy pinvista "
                 b"DEVICE\n")
# ALSA's default device on a card that no machine has, looked up as the system's own
# configuration looks up card 0 (@func card_inum): ALSA fails, and says so at length.
NO_CARD_ALSA_CONF = "pcm.!default { type hw card { @func card_inum card PinvistaNoSuchCard } }\n"


def no_sound_device_runs(folder, compat=None):
    """(name, environment) of runs whose real SDL finds no sound device, whatever the
    machine has: SDL's ALSA driver on NO_CARD_ALSA_CONF (written into `folder`); on a
    machine with no sound card, also on the system's own ALSA configuration, as a user
    without sound meets it. Each on the program's SDL 1.2 and on sdl12-compat beside it:
    `compat`'s, or this machine's where it has one."""
    conf = os.path.join(folder, "no-card-asound.conf")
    with open(conf, "w") as f:
        f.write(NO_CARD_ALSA_CONF)
    alsa = [("a default device on a missing card", {"SDL_AUDIODRIVER": "alsa",
                                                     "ALSA_CONFIG_PATH": conf})]
    if not has_sound_card():
        alsa.append(("the system's ALSA configuration", {"SDL_AUDIODRIVER": "alsa"}))
    sdls = [("", {})]
    compat = compat or sdl12_compat_dir()
    if compat and not program_sdl_is_compat():
        sdls.append((", sdl12-compat", {"LD_LIBRARY_PATH": compat}))
    return [(name + sdl, dict(env, **sdl_env)) for name, env in alsa for sdl, sdl_env in sdls]


def has_sound_card():
    """Whether ALSA has a card here (snd_card_next looks for these nodes)."""
    return os.path.isdir("/dev/snd") and any(n.startswith("controlC")
                                             for n in os.listdir("/dev/snd"))


def assert_no_sound_device_end(test, status, out, err, head):
    """pinvista's end when its sound found no device: status 1; stdout the start lines and
    the mixer's text, byte for byte; stderr SDL's reason, then how to run without sound.
    ALSA's own lines come before those, and only where ALSA has a card: with none, they
    only say that there is none."""
    test.assertEqual(status, 1, err)
    test.assertEqual(out, head + b"Error SDL Mixer_Init:")
    lines = err.splitlines(keepends=True)
    test.assertGreaterEqual(len(lines), 2, err)
    test.assertTrue(lines[-2].startswith(b"pinvista: SDL could not start: "), err)
    test.assertEqual(lines[-1], NO_SOUND_HINT)
    alsa = lines[:-2]
    test.assertTrue(all(l.startswith(b"ALSA lib ") for l in alsa), err)
    if has_sound_card():
        test.assertNotEqual(alsa, [], err)
    else:
        test.assertEqual(alsa, [], err)


# The leak checker's list of the suppressions it used (tests/lsan.supp), which a program of
# the sanitizer build prints on stderr at its end.
LEAK_SUMMARY = re.compile(rb"-+\nSuppressions used:\n(.*\n)*?-+\n\n?")


def without_leak_summary(errors):
    """A program's stderr without the sanitizer build's list of leak suppressions."""
    return LEAK_SUMMARY.sub(b"", errors)


def wait_until(predicate, timeout, step=0.02):
    """Polls predicate until it is true; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


TIOCGEXCL = 0x80045440  # _IOR('T', 0x40, int): is the terminal in exclusive mode?


def exclusive_mode(fd):
    """1 when the terminal under `fd` is in exclusive mode (TIOCEXCL), else 0."""
    return int.from_bytes(fcntl.ioctl(fd, TIOCGEXCL, bytes(4)), "little")


@functools.lru_cache(maxsize=None)
def passes_exclusive_mode():
    """Can this process open a terminal that another descriptor holds in exclusive mode?
    Only with CAP_SYS_ADMIN in the first user namespace: real root, not root in a user
    namespace (unshare -r, reprotest, sbuild's unshare mode), so it is tried on a
    pseudo-terminal of its own rather than told from the user id."""
    master, slave = pty.openpty()
    try:
        fcntl.ioctl(slave, termios.TIOCEXCL)
        try:
            os.close(os.open(os.ttyname(slave), os.O_RDWR | os.O_NOCTTY))
        except OSError as e:
            if e.errno != errno.EBUSY:
                raise
            return False
        return True
    finally:
        os.close(slave)
        os.close(master)


@functools.lru_cache(maxsize=None)
def runs_as_nobody():
    """Can this process start a program as "nobody"? Only root can, and root in a user
    namespace only where that user is mapped into it."""
    if os.geteuid() != 0:
        return False
    try:
        return subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                               "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=30).returncode == 0
    except OSError:
        return False


def command_lines():
    """(pid, argv as bytes) of each process whose command line can be read."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        yield int(pid), argv


def processes_running(path, emulated=False):
    """Pids whose executable is `path` or, with `emulated`, that run it under qemu-user
    (whose command line names it)."""
    found = []
    for pid, argv in command_lines():
        try:
            if os.readlink("/proc/%d/exe" % pid) == path or \
                    (emulated and path.encode() in argv):
                found.append(pid)
        except OSError:
            pass
    return found


def assert_demo_runs(test, prog, board, emulated=False, screenshot=None,
                     starts=b"pinvista\n/dev/pts/"):
    """pinvista-demo (or scripts/run, whose output starts with its own line: `starts`),
    started as `prog`: one virtual board `board` runs behind it, the demo pattern lights
    lamps and changes them (a lamp walks along D8-D13 and A0-A5 count), Escape ends it
    with 0, and the board ends with it. (Other suites may run the same board program at
    the same time: only the demo's own processes count.)"""
    prog.wait_for_output("MODO LINUX\n", timeout=60)
    test.assertTrue(prog.output.startswith(starts), prog.output)
    boards = set(processes_running(board, emulated)) & set(descendants(prog.proc.pid))
    test.assertEqual(len(boards), 1)
    prog.find_window()
    first = prog.wait_for_screen(lambda s: lamps_lit(s), timeout=30)
    lit = lamps_lit(first)
    test.assertTrue(lit)
    later = prog.wait_for_screen(lambda s: lamps_lit(s) not in (set(), lit), timeout=30)
    test.assertNotIn(lamps_lit(later), (set(), lit))
    if screenshot:
        prog.save_screenshot(screenshot)
    prog.key("Escape")
    test.assertEqual(prog.wait(), 0)
    test.assertTrue(wait_until(lambda: not boards & set(processes_running(board, emulated)), 10),
                    "the virtual board outlived the demo")


class Image:
    """An RGB picture read from a PPM (P6) stream."""

    def __init__(self, data):
        fields = []
        pos = 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        if fields[0] != b"P6" or int(fields[3]) != 255:
            raise ValueError("not an 8-bit PPM")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[pos + 1:pos + 1 + 3 * self.width * self.height]

    @classmethod
    def from_file(cls, path):
        return cls(subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                                  stdout=subprocess.PIPE).stdout)

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])

    def crop(self, x, y, w, h):
        return [self.pixel(x + dx, y + dy) for dy in range(h) for dx in range(w)]


_sheet = None


def sheet():
    """The sprite sheet as the program loads it."""
    global _sheet
    if _sheet is None:
        _sheet = Image.from_file(os.path.join(BUILD, "pvista1.png"))
    return _sheet


def shows_cell(shot, x, y, cell, columns=range(CELL_W), tolerance=0):
    """Does the widget at (x, y) show sheet cell `cell` (a CELLS key)? Cyan cell pixels,
    which let the background through, are not compared."""
    cx, cy = CELLS[cell]
    s = sheet()
    wrong = 0
    for dy in range(CELL_H):
        for dx in columns:
            want = s.pixel(cx + dx, cy + dy)
            if want != CYAN and shot.pixel(x + dx, y + dy) != want:
                wrong += 1
    return wrong <= tolerance


def which_look(shot, x, y, looks, columns):
    """The first name in `looks` (name -> CELLS key) whose cell the widget at (x, y) shows
    in these columns, or "neither"."""
    return next((name for name, cell in looks.items()
                 if shows_cell(shot, x, y, cell, columns)), "neither")


def lamp_state(shot, label):
    """"on", "off" or "neither" for the lamp with this label, judged on the lamp picture
    left of its label."""
    _, x, y = next(l for l in LAMPS if l[0] == label)
    return which_look(shot, x, y, {"on": "lamp_on_3", "off": "lamp_off"}, range(28))


def lamps_lit(shot):
    """The set of lamp labels shown lit; raises when a lamp shows neither look."""
    states = {label: lamp_state(shot, label) for label, _, _ in LAMPS}
    odd = [l for l, s in states.items() if s == "neither"]
    if odd:
        raise AssertionError("lamps showing neither look: %s" % odd)
    return {l for l, s in states.items() if s == "on"}


def button_state(shot, label):
    """"pressed", "released" or "neither", judged on the cell's edges left and right of the
    centred label."""
    x, y = BUTTONS[label]
    edges = list(range(12)) + list(range(78, CELL_W))
    return which_look(shot, x, y, {"pressed": "button_down", "released": "button_up"}, edges)


def expected_box(text):
    """The pixels of a text box showing `text`, as the program's own painter draws it
    (tests/e2e/pv_render_box, run under SDL's dummy video driver)."""
    tool = os.path.join(BUILD, "tests", "e2e", "pv_render_box")
    out = subprocess.run([tool, text], cwd=BUILD, check=True, stdout=subprocess.PIPE,
                         env=dict(os.environ, SDL_VIDEODRIVER="dummy",
                                  SDL_AUDIODRIVER="dummy")).stdout
    return Image(out).crop(0, 0, 120, 25)


def box_shows(shot, index, text):
    x, y = BOXES[index]
    return shot.crop(x, y, 120, 25) == expected_box(text)


def assert_shows(test, prog, lit, boxes, msg=None):
    """Waits for a screenshot whose lit lamps are `lit`, then checks them and that box i
    shows boxes[i]. Returns the shot."""
    shot = prog.wait_for_screen(lambda s: lamps_lit(s) == lit)
    test.assertEqual(lamps_lit(shot), lit, msg)
    for index, text in enumerate(boxes):
        test.assertTrue(box_shows(shot, index, text), text)
    return shot


class Display:
    """A private Xvfb server; DISPLAY for the programs started under it."""

    def __init__(self, size="800x600x24"):
        self.size = size
        self.proc = None
        self.name = None

    def __enter__(self):
        # Xvfb picks a free display number itself and writes it to the pipe, so servers
        # started at the same moment never share one.
        read_end, write_end = os.pipe()
        try:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.size,
                 "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = None
            number = b""
            deadline = time.monotonic() + 20
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                ready, _, _ = select.select([read_end], [], [], 0.5)
                if ready:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        break
                    number += chunk
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        if not number.strip().isdigit():
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.strip().decode()
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()

    def env(self):
        return dict(os.environ, DISPLAY=self.name)


class Board:
    """The board's end of a pseudo-terminal: send replies, and see what the program wrote,
    each command line with the monotonic time it arrived."""

    def __init__(self):
        self.master, slave = pty.openpty()
        tty.setraw(self.master, termios.TCSANOW)
        self.path = os.ttyname(slave)
        self._slave = slave  # kept open so the pty survives the program's close
        self.received = b""
        self.lines = []  # (time, bytes of one line without its line feed)
        self._partial = b""
        self._lock = threading.Lock()
        self._stop = False
        self._reader = threading.Thread(target=self._read, daemon=True)

    def __enter__(self):
        self._reader.start()
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self._stop = True
        self._reader.join(timeout=2)
        for fd in (self.master, self._slave):
            try:
                os.close(fd)
            except OSError:
                pass

    def _read(self):
        while not self._stop:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            now = time.monotonic()
            with self._lock:
                self.received += data
                self._partial += data
                while b"\n" in self._partial:
                    line, self._partial = self._partial.split(b"\n", 1)
                    self.lines.append((now, line))

    def send(self, data):
        view = memoryview(data)
        while view:
            n = os.write(self.master, view)
            view = view[n:]

    def commands(self):
        with self._lock:
            return list(self.lines)

    def poll_times(self):
        """Times at which an IPORTB poll arrived."""
        return [t for t, line in self.commands() if line == b"IPORTB"]

    def wait_for_commands(self, count, timeout):
        return wait_until(lambda: len(self.commands()) >= count, timeout)

    def unread(self):
        """Bytes sent that the program has not read yet, as the terminal's read buffer
        holds them (a pty keeps more behind it, passed on as the program reads)."""
        return int.from_bytes(fcntl.ioctl(self._slave, termios.FIONREAD, bytes(4)), "little")


class Flood:
    """A board end that writes `chunk` over and over, as fast as the program reads it, from
    a thread, until the end of the with block; `sent` counts the bytes the pty took."""

    def __init__(self, board, chunk):
        self.board = board
        self.chunk = chunk
        self.sent = 0
        self._stop = False
        self._thread = threading.Thread(target=self._write, daemon=True)

    def __enter__(self):
        # Non-blocking for the flood, so the writer can stop when the program is gone.
        self._flags = fcntl.fcntl(self.board.master, fcntl.F_GETFL)
        fcntl.fcntl(self.board.master, fcntl.F_SETFL, self._flags | os.O_NONBLOCK)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop = True
        self._thread.join(timeout=5)
        fcntl.fcntl(self.board.master, fcntl.F_SETFL, self._flags)

    def _write(self):
        view = memoryview(self.chunk)
        while not self._stop:
            _, ready, _ = select.select([], [self.board.master], [], 0.05)
            if not ready:
                continue
            try:
                n = os.write(self.board.master, view)
            except BlockingIOError:
                continue
            except OSError:
                return
            self.sent += n
            view = view[n:] or memoryview(self.chunk)

    def lines_per_second(self, seconds):
        """Lines the program took in `seconds` of the flood (the pty's buffer is small next
        to that, so what it took is what the program read)."""
        line = self.chunk.count(b"\n") and len(self.chunk) / self.chunk.count(b"\n")
        before, start = self.sent, time.monotonic()
        time.sleep(seconds)
        return (self.sent - before) / line / (time.monotonic() - start)


# How long a program's output may take to be read once it has ended: only a pipe that
# another process still holds open makes the wait this long.
OUTPUT_DRAIN_TIMEOUT = 30


class Program:
    """pinvista running in its build directory on a display, its output collected."""

    def __init__(self, *args, display=None, env=None, program=None, cwd=None, user=None):
        self.argv = [program or PROGRAM] + list(args)
        # Popen's user, group and extra_groups, to run it as another user (root only).
        self.user = user or {}
        self.env = dict(display.env() if display else os.environ)
        self.env.setdefault("SDL_AUDIODRIVER", "dummy")
        if SDL_LIBDIR:
            self.env["LD_LIBRARY_PATH"] = ":".join(
                filter(None, [SDL_LIBDIR, self.env.get("LD_LIBRARY_PATH")]))
        # In the sanitizer build: leaks of the system libraries are not ours.
        self.env.setdefault("LSAN_OPTIONS", "suppressions=" + os.path.join(REPO, "tests",
                                                                          "lsan.supp"))
        if display is None:
            self.env["SDL_VIDEODRIVER"] = "dummy"
        self.env.update(env or {})
        self.cwd = cwd or BUILD
        self.output = b""   # standard output: the program's fixed texts
        self.errors = b""   # standard error: the reasons for failures
        self.proc = None
        self.window = None

    def __enter__(self):
        self.proc = subprocess.Popen(self.argv, cwd=self.cwd, env=self.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, **self.user)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._error_reader = threading.Thread(target=self._read_errors, daemon=True)
        self._error_reader.start()
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            # A launcher's children first (pinvista-demo's panel and board): left running,
            # a panel's window would take the next case's keys.
            for pid in descendants(self.proc.pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            self.proc.kill()
        self.proc.wait()
        self._drain()
        self.proc.stdout.close()
        self.proc.stderr.close()

    def _read(self):
        for chunk in iter(lambda: self.proc.stdout.read1(4096), b""):
            self.output += chunk

    def _read_errors(self):
        for chunk in iter(lambda: self.proc.stderr.read1(4096), b""):
            self.errors += chunk

    def wait_for_output(self, text, timeout=20):
        want = text.encode("latin-1") if isinstance(text, str) else text
        wait_until(lambda: want in self.output or self.proc.poll() is not None, timeout)
        if want not in self.output and self.proc.poll() is not None:
            self._drain()  # its last words may still be in the pipe
        if want not in self.output:
            raise AssertionError("no %r in output %r" % (want, self.output))

    def wait(self, timeout=20):
        status = self.proc.wait(timeout=timeout)
        self._drain()
        return status

    def _drain(self):
        """Once the program has ended, its pipes reach their end at once (a launcher's
        children end with it), but on a loaded machine the reader threads may not have run
        yet: a short join has returned with the whole output still unread."""
        for reader in (self._reader, self._error_reader):
            reader.join(timeout=OUTPUT_DRAIN_TIMEOUT)

    def stop(self):
        """SIGTERM: SDL turns it into the quit event, so the normal shutdown runs."""
        self.proc.send_signal(signal.SIGTERM)
        return self.wait()

    def _xdotool(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=self.env, check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=20).stdout.decode()

    def find_window(self, timeout=20, own=False):
        """The program's window, found by its caption; with own, only a window of this
        process (where two programs show the same caption)."""
        if self.window is None:
            mine = ["--all", "--pid", str(self.proc.pid)] if own else []
            found = wait_until(lambda: subprocess.run(
                ["xdotool", "search"] + mine + ["--name", "^%s$" % CAPTION], env=self.env,
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.split(), timeout)
            if not found:
                raise AssertionError("no window named %r%s" % (
                    CAPTION, " of pid %d" % self.proc.pid if own else ""))
            self.window = found[0].decode()
        return self.window

    def window_size(self):
        info = subprocess.run(["xwininfo", "-id", self.find_window()], env=self.env, check=True,
                              stdout=subprocess.PIPE).stdout.decode()
        fields = dict(l.strip().split(":", 1) for l in info.splitlines() if ":" in l)
        return int(fields["Width"]), int(fields["Height"])

    def screenshot(self):
        command = ["import", "-window", self.find_window(), "-depth", "8", "ppm:-"]
        try:
            data = subprocess.run(command, env=self.env, check=True, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, timeout=30).stdout
        except subprocess.TimeoutExpired:
            # Once seen on a loaded 2-core machine, with the program under qemu-user: an
            # import that did not end in 30 s. Once more, longer, and said in the log, so
            # that a stall and a hang tell apart.
            print("pvtest: import took over 30 s; once more", file=sys.stderr, flush=True)
            data = subprocess.run(command, env=self.env, check=True, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, timeout=120).stdout
        return Image(data)

    def save_screenshot(self, path):
        subprocess.run(["import", "-window", self.find_window(), path], env=self.env, check=True,
                       timeout=30)

    def key(self, name, hold=0.3):
        """Presses and holds a key for `hold` seconds: the program looks at the keyboard
        state when it takes an event, so a tap shorter than a loop turn may go unseen."""
        w = self.find_window()
        self._xdotool("keydown", "--window", w, name)
        time.sleep(hold)
        # The window may be going by now (Escape). Gone, the key-up has nowhere to go and
        # fails; no longer focused, xdotool sends it to the window alone and succeeds. Either
        # way the key stays down in the server, and SDL 2 (sdl12-compat) takes the server's
        # key state when a window gets the focus: the next program would see Escape held at
        # once and end. So the key is always released in the server too.
        subprocess.run(["xdotool", "keyup", "--window", w, name], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        self._xdotool("keyup", name)

    def close_window(self):
        """Closes the window as a window manager's close button does (WM_DELETE_WINDOW)."""
        subprocess.run([os.path.join(BUILD, "tests", "e2e", "pv_close_window"),
                        self.find_window()], env=self.env, check=True, timeout=20)

    def click(self, x, y, button=1):
        w = self.find_window()
        self._xdotool("mousemove", "--window", w, str(x), str(y), "click", str(button))

    def press(self, x, y, button=1):
        """Mouse button down without the release."""
        w = self.find_window()
        self._xdotool("mousemove", "--window", w, str(x), str(y), "mousedown", str(button))

    def release(self, button=1):
        self._xdotool("mouseup", str(button))

    def wait_for_screen(self, predicate, timeout=10):
        """Screenshots until predicate(shot) holds; returns the last shot."""
        last = [None]

        def check():
            last[0] = self.screenshot()
            return predicate(last[0])

        wait_until(check, timeout, step=0.1)
        return last[0]

    def wait_for_screen_while_reading(self, predicate, idle=15, limit=900):
        """Screenshots until predicate(shot) holds, for as long as the program goes on
        reading, and until `idle` s after its last read (`limit` s in all): for a backlog
        of lines, each painted and shown, that takes as long as the machine's load makes
        it. Returns the last shot."""
        start = read_at = time.monotonic()
        read = proc_read_bytes(self.proc.pid)
        while True:
            shot = self.screenshot()
            now = time.monotonic()
            if predicate(shot) or now - read_at > idle or now - start > limit:
                return shot
            now_read = proc_read_bytes(self.proc.pid)
            if now_read != read:
                read, read_at = now_read, now
            time.sleep(0.1)


# Replies a board sends, one step at a time, and what the window must then show: (the
# bytes, the lamps lit, the three port boxes). A step without lamps is the start of a reply
# whose rest comes in the next step. The Linux and the wine window tests both play it.
REPLY_STEPS = [
    (b"PORTB=42\r\nPORTC=37\r\nPORTD=128\r\n",
     {"Dig9", "Dig11", "Dig13", "An0", "An2", "An5", "Dig7"},
     ["PORTB=42", "PORTC=37", "PORTD=128"]),
    # A reply split across loop turns, a line that is no reply, a value over 255.
    (b"POR", None, None),
    (b"TC=0\r\nhello\r\nPORTB=300\r\nPORTD=252\r\n",
     {"Dig10", "Dig11", "Dig13", "Dig2", "Dig3", "Dig4", "Dig5", "Dig6", "Dig7"},
     ["PORTB=300", "PORTC=0", "PORTD=252"]),
    (b"PORTB=-1\r\nPORTC=63\r\nPORTD=0\r\n",
     {"Dig8", "Dig9", "Dig10", "Dig11", "Dig12", "Dig13",
      "An0", "An1", "An2", "An3", "An4", "An5"},
     ["PORTB=-1", "PORTC=63", "PORTD=0"]),
]


def play_reply_steps(test, boards, check):
    """Sends each of REPLY_STEPS to every board in `boards`, and after each whole step calls
    check(data, lit, boxes) in a sub-test. The start of a split reply is given time to be
    read in a loop turn of its own (wine's turns are the slower)."""
    for data, lit, boxes in REPLY_STEPS:
        for board in boards:
            board.send(data)
        if lit is None:
            time.sleep(0.4)
            continue
        with test.subTest(data=data):
            check(data, lit, boxes)


def click_button(prog, label):
    """Presses the button `label`, holds it while a screenshot shows it pressed, releases
    it until one shows it released. Returns (shot while held, time of the press, shot after
    the release)."""
    x, y = BUTTONS[label]
    prog.press(x + 40, y + 12)
    held = prog.wait_for_screen(lambda s: button_state(s, label) == "pressed")
    pressed_at = time.monotonic()
    prog.release()
    released = prog.wait_for_screen(lambda s: button_state(s, label) == "released")
    return held, pressed_at, released


# How late the board's side may see one poll, beyond when the program sent it: the pty, the
# board's reader thread, a loaded or an emulated machine. A poll seen late makes its gap
# longer and the next one shorter by as much; the mean of many gaps hardly moves.
POLL_JITTER = 0.1


def assert_poll_pace(test, times, interval, mean_below):
    """Polls that the board saw at `times` (s) came every `interval` s. The program counts
    each deadline from the poll it sends, so as it sends them no gap is shorter than the
    interval and a late poll (a long loop turn) does not make the next one early; each is
    late by at most a loop turn. Seen at the board, each gap is at least the interval less
    POLL_JITTER, and their mean (the span over the gaps: only the first poll's lateness
    counts) at least the interval less POLL_JITTER shared among them; the mean and the
    median are below `mean_below`."""
    gaps = [b - a for a, b in zip(times, times[1:])]
    test.assertGreaterEqual(len(gaps), 6, gaps)
    test.assertGreaterEqual(min(gaps), interval - POLL_JITTER, gaps)
    mean = (times[-1] - times[0]) / len(gaps)
    test.assertGreaterEqual(mean, interval - POLL_JITTER / len(gaps), gaps)
    test.assertLess(mean, mean_below, gaps)
    test.assertLess(sorted(gaps)[len(gaps) // 2], mean_below, gaps)


def assert_button_sets_interval(test, prog, board, waits, first_by, middle_gap_below):
    """The ".3 S" button, pressed and let go in a running program polling `board` at its
    start-up 2000 ms: the button shows pressed while held (and "1 S" not), the interval box
    "300 mS" then and after the release. The deadline pending at the press holds (every gap
    before it is 2 s), then the polls come every 300 ms (assert_poll_pace, with the mean and
    the median below `middle_gap_below` s). The first poll at the new pace comes after the
    press, and, unless `first_by` is None, at most `first_by` s after the poll before it and
    after the press was seen. `waits`: seconds to wait for the first polls and for the
    later ones."""
    test.assertTrue(board.wait_for_commands(5, waits[0]))  # handshake and the first polls
    first_poll = board.poll_times()[0]

    before_press = time.monotonic()
    held, pressed_at, released = click_button(prog, ".3 S")
    test.assertEqual(button_state(held, ".3 S"), "pressed")
    test.assertEqual(button_state(held, "1 S"), "released")
    test.assertTrue(box_shows(held, 3, "300 mS"))
    test.assertEqual(button_state(released, ".3 S"), "released")
    test.assertTrue(box_shows(released, 3, "300 mS"))

    # By `pressed_at` the program had the press: at most one poll at the old pace follows.
    test.assertTrue(wait_until(lambda: len([t for t in board.poll_times() if t > pressed_at])
                               >= 9, waits[1]))
    times = [t for t in board.poll_times() if t >= first_poll]
    gaps = [b - a for a, b in zip(times, times[1:])]
    switch = next((i for i, gap in enumerate(gaps) if gap < 1.0), 0)  # first at the new pace
    test.assertGreater(switch, 0, gaps)
    test.assertGreaterEqual(min(gaps[:switch]), 2.0 - POLL_JITTER, gaps)
    test.assertGreater(times[switch], before_press, gaps)
    if first_by is not None:
        test.assertLessEqual(gaps[switch - 1], first_by, gaps)
        test.assertLessEqual(times[switch] - pressed_at, first_by, gaps)
    assert_poll_pace(test, times[switch:], 0.3, middle_gap_below)


class WindowTestCase(unittest.TestCase):
    """Test cases sharing one Xvfb display per class; launch() starts pinvista on it and
    returns once its first frame is up (the program is ended after the test)."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.display.__exit__(None, None, None)

    def launch(self, device, **options):
        prog = Program(device, display=self.display, **options).__enter__()
        self.addCleanup(prog.__exit__, None, None, None)
        prog.wait_for_output("MODO LINUX\n")
        prog.find_window()
        check_sdl_library(self, prog.proc.pid)
        return prog
