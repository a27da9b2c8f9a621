"""The README's and the man pages' commands, run as written, from a user's own folder: the
installed launchers (a `cmake --install` prefix on PATH) and scripts/run. A fixed device a
command names (/dev/ttyACM0, /tmp/ttyUNO) is replaced by a virtual board's link in a
private folder, as the avrdude test does; every other word stays. Each command must reach
"MODO LINUX" (the port opened, the first frame shown) with nothing on stderr that says it
failed, and keep running until it is ended. The launchers' --help and --version, and a
regular file named by a relative path (it keeps its bytes), are here too; and the demos
(pinvista-demo, scripts/run) on a machine with no sound device, with one, and with a
driver the user chose."""

import os
import re
import shlex
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from boardrig import VirtualBoard
from pvtest import (BUILD, NO_CARD_ALSA_CONF, NO_SOUND_HINT, REPO, Display, Program,
                    assert_demo_runs, wait_until, without_leak_summary)

PLAIN_BUILD = os.path.realpath(BUILD) == os.path.realpath(os.path.join(REPO, "build"))


def doc_text(path):
    with open(os.path.join(REPO, path)) as f:
        text = f.read()
    return text.replace("\\-", "-") if path.endswith(".1") else text


PREFIX = None  # the installed programs (setUpModule)


def setUpModule():
    global PREFIX
    PREFIX = tempfile.mkdtemp(prefix="pinvista-prefix-")
    unittest.addModuleCleanup(subprocess.run, ["rm", "-rf", PREFIX], check=True)
    subprocess.run(["cmake", "--install", BUILD, "--prefix", PREFIX], check=True,
                   stdout=subprocess.DEVNULL, timeout=120)


class Commands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = PREFIX

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="pinvista-user-")  # where the user stands
        self.addCleanup(subprocess.run, ["rm", "-rf", self.home])
        with open(os.path.join(self.home, "pins.txt"), "w") as f:
            f.write("0 B 42\n1000 C 37\n")
        self.env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                        PATH=os.path.join(self.prefix, "bin") + os.pathsep + os.environ["PATH"])

    def board(self):
        """A virtual board behind a link in a private folder; returns the link."""
        vboard = VirtualBoard(client=False, link="tty").__enter__()
        self.addCleanup(vboard.__exit__, None, None, None)
        return vboard.path

    def prepare_recording(self, command):
        """A recording the command makes, in the user's folder: none there before it (it
        is never replaced). A recording it replays: one there, as a session left it."""
        if "--script session.csv" in command:
            with open(os.path.join(self.home, "session.csv"), "w") as f:
                f.write("time_ms,port,value\n2236,PORTB,42\n2247,PORTC,37\n2900,PORTB,0\n")
        made = re.search(r"--record (\S+)", command)
        if not made:
            return None
        path = os.path.join(self.home, made.group(1))
        if os.path.exists(path):
            os.remove(path)
        return path

    def check_recording(self, path):
        if path:
            with open(path) as f:
                head = f.readline()
            if path.endswith(".csv"):
                self.assertEqual(head, "time_ms,port,value\n")
            else:
                self.assertTrue(head.startswith("$date "), head)

    def run_as_written(self, command, cwd=None):
        """Runs a shell command line until "MODO LINUX" and 2 s more; returns its stdout."""
        proc = subprocess.Popen(["bash", "-c", command], cwd=cwd or self.home, env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
        out = b""
        try:
            os.set_blocking(proc.stdout.fileno(), False)

            def started():
                nonlocal out
                out += proc.stdout.read() or b""
                return b"MODO LINUX\n" in out or proc.poll() is not None

            wait_until(started, 120, step=0.1)
            self.assertIn(b"MODO LINUX\n", out, proc.stderr.read() if proc.poll() is not None
                          else b"")
            time.sleep(2)
            self.assertIsNone(proc.poll(), "ended by itself")
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(timeout=30)
            errors = proc.stderr.read()
            proc.stdout.close()
            proc.stderr.close()
        self.assertNotIn(b"cannot", errors)
        self.assertNotIn(b"did not start", errors)
        self.assertNotIn(b"Error", out)
        return out

    def test_manual_and_readme_commands(self):
        man, readme = "packaging/man/", "README.md"
        cases = [  # (document, the command as written there, device it names, folder)
            (man + "pinvista.1", "pinvista /dev/ttyACM0", "/dev/ttyACM0", None),
            (man + "pinvista.1", "SDL_AUDIODRIVER=dummy pinvista /dev/ttyUSB0",
             "/dev/ttyUSB0", None),
            (man + "pinvista.1", "pinvista-demo", None, None),
            (man + "pinvista-demo.1", "pinvista-demo --script pins.txt", None, None),
            (man + "pinvista-board.1",
             "pinvista-board --link /tmp/ttyUNO &\npinvista /tmp/ttyUNO", "/tmp/ttyUNO", None),
            (readme, "pinvista /dev/ttyACM0", "/dev/ttyACM0", None),
            (readme, "pinvista-demo", None, None),
            (readme, "SDL_FRAMEBUFFER_ACCELERATION=1 pinvista /dev/ttyACM0", "/dev/ttyACM0",
             None),
            (man + "pinvista.1", "SDL_FRAMEBUFFER_ACCELERATION=1 pinvista /dev/ttyACM0",
             "/dev/ttyACM0", None),
            (readme, "SDL12COMPAT_WINDOW_SCALING=2 pinvista /dev/ttyACM0", "/dev/ttyACM0",
             None),
            (readme, "LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/sdl12-compat "
             "SDL12COMPAT_WINDOW_SCALING=2 pinvista /dev/ttyACM0", "/dev/ttyACM0", None),
            (man + "pinvista.1", "SDL12COMPAT_WINDOW_SCALING=2 pinvista /dev/ttyACM0",
             "/dev/ttyACM0", None),
            (readme, "cd build && ./pinvista /dev/ttyACM0", "/dev/ttyACM0", REPO),
            (readme, "SDL_AUDIODRIVER=dummy ./pinvista /dev/ttyACM0", "/dev/ttyACM0",
             os.path.join(REPO, "build")),
            (man + "pinvista.1", "pinvista --record session.vcd /dev/ttyACM0", "/dev/ttyACM0",
             None),
            (man + "pinvista.1", "pinvista-demo --record session.csv", None, None),
            (man + "pinvista.1", "pinvista-demo --script session.csv", None, None),
            (man + "pinvista-demo.1", "pinvista-demo --record session.csv", None, None),
            (man + "pinvista-demo.1", "pinvista-demo --script session.csv", None, None),
            (man + "pinvista-board.1", "pinvista-demo --script session.csv", None, None),
            (readme, "pinvista --record session.vcd /dev/ttyACM0", "/dev/ttyACM0", None),
            (readme, "pinvista-demo --record session.csv", None, None),
            (readme, "pinvista-demo --script session.csv", None, None),
        ]
        for doc, command, device, cwd in cases:
            with self.subTest(doc + ": " + command):
                self.assertIn(command, doc_text(doc))
                line = command
                if device:
                    link = self.board() if "pinvista-board" not in command else \
                        os.path.join(tempfile.mkdtemp(dir=self.home), "ttyUNO")
                    line = command.replace(device, link)
                # Lines typed one after the other, as a user does: the next once the board
                # in the background is up (its link made; a loaded machine may take long).
                typed_after = "\nuntil [ -e %s ]; do sleep 0.1; done\n" % shlex.quote(link) \
                    if device else "\n"
                recording = self.prepare_recording(command)
                self.run_as_written(line.replace("\n", typed_after), cwd=cwd)
                self.check_recording(recording)

    @unittest.skipUnless(PLAIN_BUILD, "scripts/run builds and runs the plain build")
    def test_scripts_run_from_another_folder(self):
        for command in ["scripts/run", "scripts/run --script pins.txt",
                        "scripts/run --record session.vcd", "scripts/run --script session.csv"]:
            with self.subTest(command):
                self.assertRegex(doc_text("README.md"), r"\n%s +#" % re.escape(command))
                recording = self.prepare_recording(command)
                out = self.run_as_written(os.path.join(REPO, command))
                self.check_recording(recording)
                self.assertTrue(out.startswith(b"scripts/run: virtual board on /dev/pts/"), out)

    def test_launchers_answer_help_and_version(self):
        cases = [
            ("pinvista", "--help", b"usage: pinvista [DEVICE]\n"),
            ("pinvista", "--version", b"pinvista 1.0.0\n"),
            ("pinvista-board", "--help", b"usage: pinvista-board "),
            ("pinvista-board", "--version", b"pinvista-board 1.0.0\n"),
            ("pinvista-demo", "--help", b"usage: pinvista-demo "),
            ("pinvista-demo", "--version", b"pinvista-demo 1.0.0\n"),
        ]
        for command, option, start in cases:
            with self.subTest(command + " " + option):
                proc = subprocess.run([command, option], cwd=self.home, env=self.env,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      timeout=30)
                self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                self.assertTrue(proc.stdout.startswith(start), proc.stdout)
                self.assertEqual(sorted(os.listdir(self.home)), ["pins.txt"])

    def test_a_relative_regular_file_keeps_its_bytes(self):
        notes = os.path.join(self.home, "notes.txt")
        with open(notes, "wb") as f:
            f.write(b"my notes\nline 2\n")
        self.run_as_written("pinvista notes.txt")
        with open(notes, "rb") as f:
            self.assertTrue(f.read().startswith(b"my notes\nline 2\n\nNOAUTO\nIPORTB\n"))


# What SDL would find of the machine's own sound, machine-wide: hidden from a run that
# stands for a machine without any (user-level places come by the environment).
MACHINE_SOUND = [("/dev/snd", "tmpfs"), ("/dev/dsp", "null"), ("/etc/asound.conf", "null"),
                 ("/run/pulse/native", "null")]
NO_SOUND_LINE = "%s: no sound device; the demo runs without sound (SDL_AUDIODRIVER=dummy)\n"


def without_machine_sound(argv):
    """argv run where the machine's own sound devices and servers are not seen: as it is
    on a machine that has none, else in a mount namespace of its own that covers them
    (gone with it, so nothing is left mounted); None where that namespace cannot be had."""
    present = [(path, how) for path, how in MACHINE_SOUND if os.path.lexists(path)]
    if not present:
        return argv
    covers = "".join('mount -t tmpfs none %s && ' % shlex.quote(path) if how == "tmpfs" else
                     'mount --bind /dev/null %s && ' % shlex.quote(path)
                     for path, how in present)
    wrapped = ["unshare", "--mount"] + (["--map-root-user"] if os.getuid() else []) + \
        ["sh", "-c", covers + 'exec "$@"', "sh"] + argv
    probe = subprocess.run(wrapped[:-len(argv)] + ["true"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
    return wrapped if probe.returncode == 0 else None


class DemoSound(unittest.TestCase):
    """The demos on a machine with no sound device run silently, with one line on stderr
    that says so; with a device, or a driver the user chose, SDL is left as it is."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display().__enter__()
        cls.addClassCleanup(cls.display.__exit__, None, None, None)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="pinvista-user-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.home])
        self.runtime = os.path.join(self.home, "run")  # the session's XDG_RUNTIME_DIR
        os.mkdir(self.runtime, 0o700)
        self.env = {"HOME": self.home, "XDG_RUNTIME_DIR": self.runtime}

    def demo(self, command, env=None):
        """(Program, its board's executable) for a demo command started in the user's
        folder, with no sound of the machine's in sight and no driver set but `env`'s."""
        if command == "scripts/run":
            argv, board = [os.path.join(REPO, "scripts/run")], os.path.join(BUILD, "pinvista-board")
        else:
            argv = [os.path.join(PREFIX, "bin", command)]
            board = os.path.join(PREFIX, "lib/pinvista/pinvista-board")
        argv = without_machine_sound(argv)
        if argv is None:
            self.skipTest("no mount namespace here to hide the machine's sound devices in")
        prog = Program(display=self.display, program=argv[0], cwd=self.home,
                       env=dict(self.env, **(env or {})))
        prog.argv = argv
        for name in ("SDL_AUDIODRIVER", "SDL_AUDIO_DRIVER", "PULSE_SERVER", "PULSE_RUNTIME_PATH",
                     "ALSA_CONFIG_PATH"):
            if name not in (env or {}):
                prog.env.pop(name, None)
        prog.__enter__()
        self.addCleanup(prog.__exit__, None, None, None)
        return prog, os.path.realpath(board)

    def demos(self):
        return ["pinvista-demo"] + (["scripts/run"] if PLAIN_BUILD else [])

    def test_no_sound_device_runs_the_demo_silently(self):
        for command in self.demos():
            with self.subTest(command):
                prog, board = self.demo(command)
                first = b"scripts/run: virtual board on /dev/pts/" if command == "scripts/run" \
                    else b"pinvista\n/dev/pts/"
                # The picture is kept in the build folder: the user's own, one run at a time.
                assert_demo_runs(self, prog, board, starts=first, screenshot=os.path.join(
                    BUILD, "pinvista-%s-no-sound.png" % command.replace("/", "-")))
                self.assertEqual(without_leak_summary(prog.errors).decode(),
                                 NO_SOUND_LINE % command)

    def test_a_sound_device_plays_the_demos_sound(self):
        # An ALSA device of the user's own configuration: the default device a file, which
        # receives what SDL plays (the start-up sound and its silence after it).
        played = os.path.join(self.home, "played.raw")
        with open(os.path.join(self.home, ".asoundrc"), "w") as f:
            f.write('pcm.!default { type file slave.pcm null file "%s" format raw }\n' % played)
        prog, _ = self.demo("pinvista-demo")
        prog.wait_for_output("MODO LINUX\n", timeout=60)
        self.assertTrue(wait_until(lambda: os.path.exists(played) and
                                   os.path.getsize(played) > 0, 30), prog.errors)
        prog.find_window()
        prog.key("Escape")
        self.assertEqual(prog.wait(), 0, prog.errors)
        self.assertNotIn(b"the demo runs without sound", prog.errors)

    def test_a_sound_servers_socket_leaves_sdl_alone(self):
        """Where a sound server is, SDL is left to find it; the server here is a socket
        that answers nothing, so pinvista ends as it does when its sound cannot start."""
        for place in ("pulse/native", "pipewire-0", None):
            with self.subTest(place or "PULSE_SERVER"):
                runtime = tempfile.mkdtemp(dir=self.home)
                env = {"XDG_RUNTIME_DIR": runtime}
                server = socket.socket(socket.AF_UNIX)
                self.addCleanup(server.close)
                if place:
                    os.makedirs(os.path.dirname(os.path.join(runtime, place)), exist_ok=True)
                    server.bind(os.path.join(runtime, place))
                    server.listen()
                else:
                    env["PULSE_SERVER"] = "unix:" + os.path.join(runtime, "elsewhere")
                prog, _ = self.demo("pinvista-demo", env)
                self.assertEqual(prog.wait(timeout=60), 1, prog.errors)
                self.assertTrue(without_leak_summary(prog.errors).endswith(NO_SOUND_HINT),
                                prog.errors)
                self.assertNotIn(b"the demo runs without sound", prog.errors)

    def test_a_driver_the_user_chose_is_left_alone(self):
        conf = os.path.join(self.home, "no-card-asound.conf")
        with open(conf, "w") as f:
            f.write(NO_CARD_ALSA_CONF)
        # SDL's disk driver writes the sound to a file: the demo runs, and its start-up
        # sound is in the file.
        prog, _ = self.demo("pinvista-demo", {"SDL_AUDIODRIVER": "disk"})
        prog.wait_for_output("MODO LINUX\n", timeout=60)
        raw = os.path.join(self.home, "sdlaudio.raw")
        self.assertTrue(wait_until(lambda: os.path.exists(raw) and os.path.getsize(raw) > 0, 30))
        prog.find_window()
        prog.key("Escape")
        self.assertEqual(prog.wait(), 0)
        self.assertNotIn(b"the demo runs without sound", prog.errors)  # SDL's own warning only
        # ALSA chosen, with no card behind it: pinvista's own end, status and hint.
        prog, _ = self.demo("pinvista-demo", {"SDL_AUDIODRIVER": "alsa", "ALSA_CONFIG_PATH": conf})
        self.assertEqual(prog.wait(timeout=60), 1, prog.errors)
        self.assertTrue(without_leak_summary(prog.errors).endswith(NO_SOUND_HINT),
                        prog.errors)
        self.assertNotIn(b"the demo runs without sound", prog.errors)


if __name__ == "__main__":
    unittest.main()
