"""Running the Windows build under wine for the tests: one private wine prefix under the
build tree, COM ports mapped to pseudo-terminals, and pvtest's Program, Board and Display
(tests/harness/pvtest.py, found on PYTHONPATH) for the rest.

    with Display() as d, Wine(d) as wine, Board() as board:
        wine.map_com(3, board.path)
        with wine.program(display=d) as prog:    # pinvista-win.exe in build-win
            prog.wait_for_output("MODO WINDOWS")

Environment: PINVISTA_WIN_BUILD (default <repo>/build-win), PINVISTA_BUILD (the Linux
build, for pvtest's reference pictures; default <repo>/build)."""

import os
import shutil
import signal
import subprocess
import unittest

import pvtest

WIN_BUILD = os.environ.get("PINVISTA_WIN_BUILD", os.path.join(pvtest.REPO, "build-win"))
PROGRAM = os.path.join(WIN_BUILD, "pinvista-win.exe")
SERIAL_PROBE = os.path.join(WIN_BUILD, "tests-win", "serial_probe.exe")
DATA_FILES = pvtest.DATA_FILES

# Wine 8.0 now and then crashes in its own teardown of a thread that has ended (glibc's
# per-thread clean-up takes a signal after the thread's TEB is gone, and wine's handler
# faults on it), a few times in a thousand runs: the Unix process dies of SIGSEGV and the
# exit status is lost. A fault in the program's own code never ends that way: wine turns
# it into a Windows exception, and the test meets wine's crash dialog or a Windows status.
# So such a run tells nothing about the program: the case is skipped with this reason, and
# run.py fails a run in which it happens more than WINE_CRASHES_ALLOWED times.
WINE_CRASH = "wine crashed in its own thread teardown (SIGSEGV); the program's status is lost"
WINE_CRASHES_ALLOWED = 2


def windows_status(returncode):
    """The exit status of a program run under wine; skips the test when wine crashed."""
    if returncode == -signal.SIGSEGV:
        raise unittest.SkipTest(WINE_CRASH)
    return returncode


class WineProgram(pvtest.Program):
    """pvtest's Program for an exe under wine, its status read through windows_status."""

    def wait(self, timeout=20):
        return windows_status(super().wait(timeout))

    def wait_for_output(self, text, timeout=20):
        try:
            super().wait_for_output(text, timeout)
        except AssertionError:
            windows_status(self.proc.poll())
            raise


def crlf_to_lf(data):
    """The C runtime writes text-mode output with CR LF line ends."""
    return data.replace(b"\r\n", b"\n")


class Wine:
    """A wine prefix made afresh, with its own wine server kept running while in use."""

    def __init__(self, display, prefix=None):
        self.prefix = prefix or os.path.join(WIN_BUILD, "wineprefix")
        # The prefix's desktop process starts with wineboot and keeps the display it saw.
        self.env = dict(display.env(), WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEARCH="win64",
                        WINEDLLOVERRIDES="mscoree,mshtml=",
                        # SDLmain leaves standard output alone; no sound device here.
                        SDL_STDIO_REDIRECT="0", SDL_AUDIODRIVER="dummy")
        self.server = None
        self._log = None

    def __enter__(self):
        shutil.rmtree(self.prefix, ignore_errors=True)
        os.makedirs(os.path.dirname(self.prefix), exist_ok=True)
        self._log = open(self.prefix + ".log", "wb")
        # A persistent server of our own, so its messages go to the log and not to the
        # test output; wineboot and the programs all talk to it.
        self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env,
                                       stdout=self._log, stderr=self._log)
        try:
            subprocess.run(["wineboot", "-i"], env=self.env, stdout=self._log,
                           stderr=self._log, check=True, timeout=300)
            # The COM links go in only once the prefix exists: wineboot stalls on them.
            self.dosdevices = os.path.join(self.prefix, "dosdevices")
            for name in os.listdir(self.dosdevices):
                if name.startswith("com"):
                    os.remove(os.path.join(self.dosdevices, name))
        except BaseException:
            # No __exit__ follows a failed __enter__: the server ends here.
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=self._log, stderr=self._log)
        self.server.wait(timeout=30)
        self._log.close()

    def map_com(self, number, path):
        """COMn opens `path` (a pty slave); path None removes the mapping."""
        link = os.path.join(self.dosdevices, "com%d" % number)
        if os.path.lexists(link):
            os.remove(link)
        if path:
            os.symlink(path, link)

    def program(self, *args, display=None, env=None, cwd=None, exe=PROGRAM):
        """pinvista-win.exe (or another exe) under wine, as a WineProgram."""
        return WineProgram(exe, *args, program="wine", display=display,
                              env=dict(self.env, **(env or {})), cwd=cwd or WIN_BUILD)

    def run(self, exe, *args, timeout=60):
        """Runs a console exe to its end; its output with LF line ends."""
        proc = subprocess.run(["wine", exe] + list(args), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=timeout)
        if windows_status(proc.returncode) != 0:
            raise subprocess.CalledProcessError(proc.returncode, proc.args, proc.stdout)
        return crlf_to_lf(proc.stdout).decode("latin-1")
