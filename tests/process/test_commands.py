"""The README's and the man pages' commands, run as written, from a user's own folder: the
installed launchers (a `cmake --install` prefix on PATH) and scripts/run. A fixed device a
command names (/dev/ttyACM0, /tmp/ttyUNO) is replaced by a virtual board's link in a
private folder, as the avrdude test does; every other word stays. Each command must reach
"MODO LINUX" (the port opened, the first frame shown) with nothing on stderr that says it
failed, and keep running until it is ended. The launchers' --help and --version, and a
regular file named by a relative path (it keeps its bytes), are here too."""

import os
import re
import shlex
import signal
import subprocess
import tempfile
import time
import unittest

from pvtest import BUILD, REPO, wait_until

BOARD = os.path.join(BUILD, "pinvista-board")
PLAIN_BUILD = os.path.realpath(BUILD) == os.path.realpath(os.path.join(REPO, "build"))


def doc_text(path):
    with open(os.path.join(REPO, path)) as f:
        text = f.read()
    return text.replace("\\-", "-") if path.endswith(".1") else text


class Commands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="pinvista-prefix-")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True,
                       stdout=subprocess.DEVNULL, timeout=120)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.prefix], check=True)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="pinvista-user-")  # where the user stands
        self.addCleanup(subprocess.run, ["rm", "-rf", self.home])
        with open(os.path.join(self.home, "pins.txt"), "w") as f:
            f.write("0 B 42\n1000 C 37\n")
        self.env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                        PATH=os.path.join(self.prefix, "bin") + os.pathsep + os.environ["PATH"])

    def board(self):
        """A virtual board behind a link in a private folder; returns the link."""
        link = os.path.join(tempfile.mkdtemp(prefix="pinvista-link-", dir=self.home), "tty")
        proc = subprocess.Popen([BOARD, "--link", link], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE)
        self.addCleanup(proc.wait, 20)
        self.addCleanup(proc.terminate)
        self.assertTrue(proc.stdout.readline().startswith(b"READY "))
        proc.stdout.close()
        return link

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


if __name__ == "__main__":
    unittest.main()
