"""The package as installed in the guest, the devices the guest's drivers made, a plain
file as the device, and the package's own autopkgtests."""

import glob
import os
import subprocess
import sys
import tempfile

from guestkit import (ACM, BY_ID, FTDI, PROGRAM, GuestWindowCase, acm_first_state, driver,
                      ftdi_first_state)
from hostlink import note


def status(package="pinvista"):
    return subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}", package],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          timeout=60).stdout.decode()


class GuestSystem(GuestWindowCase):
    def test_installed(self):
        """The run script's install (apt-get install ./pinvista_*.deb from the local
        archive, with its dependencies)."""
        with open("/tmp/install.txt") as f:
            code, seconds, count = f.read().split()
        note("apt-get install ./pinvista_*.deb: status %s, %s s, %s packages newly installed"
             % (code, seconds, count))
        self.assertEqual(code, "0")
        self.assertEqual(status(), "installed")
        self.assertEqual(subprocess.run([PROGRAM, "--version"], stdout=subprocess.PIPE,
                                        timeout=60).returncode, 0)

    def test_usb_serial_devices(self):
        ftdi_first_state()
        acm_first_state()
        self.assertEqual(driver(FTDI), "ftdi_sio")
        self.assertEqual(os.path.realpath(BY_ID), FTDI)
        self.assertEqual(driver(ACM), "cdc_acm")
        for device in (FTDI, ACM):
            self.assertEqual(os.stat(device).st_gid, 20, device)  # dialout, as udev sets

    def test_plain_file_locked(self):
        """A plain file named as the device: the second program on it is refused by the
        file's lock, and the file keeps its bytes."""
        folder = tempfile.mkdtemp(dir="/tmp")
        os.chmod(folder, 0o777)
        path = os.path.join(folder, "pins.txt")
        with open(path, "w") as f:
            f.write("mine\n")
        os.chmod(path, 0o666)
        first = self.start(path)
        self.refused(path)
        first.key("Escape")
        self.assertEqual(first.wait(), 0)
        with open(path) as f:
            self.assertTrue(f.read().startswith("mine\n"))


class Autopkgtests(GuestWindowCase):
    def test_autopkgtests(self):
        """The package's own autopkgtests (debian/tests), run as autopkgtest runs them in a
        testbed, their Depends installed with the image: commands and panel, then purge.
        The package is installed again after it, from the job's disk (its dependencies
        stay), for the cases that follow."""
        self.addCleanup(self.reinstall)
        for name in ("commands", "panel", "purge"):
            with self.subTest(name):
                scratch = tempfile.mkdtemp()
                sys.stdout.flush()
                # Their output straight to the console, as the host shows it.
                run = subprocess.run(["sh", "debian/tests/" + name], cwd="/job/src",
                                     env=dict(os.environ, AUTOPKGTEST_TMP=scratch),
                                     stdin=subprocess.DEVNULL, timeout=600)
                self.assertEqual(run.returncode, 0, name)

    def reinstall(self):
        if status() != "installed":
            subprocess.run(["dpkg", "-i"] + glob.glob("/job/pinvista_*.deb"), stdout=subprocess.DEVNULL,
                           stdin=subprocess.DEVNULL, check=True, timeout=600)
        self.assertEqual(status(), "installed")
