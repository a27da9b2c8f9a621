#!/usr/bin/env python3
"""pinvista's package in a full-system guest (scripts/guest): Debian with its own kernel
under qemu, the virtual boards on this machine behind the guest's USB serial drivers.

    tests/guest/suite.py RELEASE ARCH [--deb FILE | --deb-folder DIR] [--image DIR]
                         [--order names|reverse|shuffle] [-k PATTERN]...

The package: FILE, or the newest pinvista_*_ARCH.deb in DIR (default: the folder that
`scripts/package --print-out` names for RELEASE and ARCH). The image: DIR, a folder that
`scripts/guest image RELEASE ARCH` made, or what that command makes or finds now.
--order and -k go to the guest's runner: the cases in another order (each sets up what it
needs), or only those matching PATTERN (as unittest's -k).

This side (tests/guest/host): the local archive for the guest (scripts/lib/local-archive,
on the image's dpkg status), the job disk (jobdisk.py), two virtual boards (boards.py: the
harness's VirtualBoard on ptys), qemu and its monitor (machine.py), and the console's
requests (console.py). The guest's side (tests/guest/in_guest): its run script installs
the package and runs the cases (runner.py, whose options this suite takes from it).

Ends with "tests: N passed, M failed" (the guest's cases, and one for the run itself).
TCG unless PV_GUEST_ACCEL=kvm. PV_GUEST_TIMEOUT (seconds, default 1800) bounds the guest;
PV_GUEST_KEEP keeps the run's folder. PYTHONPATH names tests/harness (as for every suite).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# Run by hand as the docs show it, the harness is not on PYTHONPATH yet: this runner puts it
# there, as the registry does for ctest, and starts again.
_HARNESS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tests", "harness")
if _HARNESS not in os.environ.get("PYTHONPATH", "").split(os.pathsep):
    _paths = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    os.environ["PYTHONPATH"] = os.pathsep.join([_HARNESS] + _paths)
    os.execv(sys.executable, [sys.executable] + sys.argv)

from host.boards import GuestLineBoard  # noqa: E402
from host.console import ConsoleHost
from host.jobdisk import REPO, make_job_disk, newest_package, package_folder
from host.machine import MACHINES, GuestMachine
from in_guest.runner import add_options, option_words

BUILD = os.environ.get("PINVISTA_BUILD", os.path.join(REPO, "build"))
RESULT = re.compile(r"^tests: (\d+) passed, (\d+) failed$")
RIG = re.compile(r"\[(dummy_hcd|u_serial|usb_f_acm|g_serial)\]")


def say(text):
    print("guest-suite: " + text, flush=True)


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("release")
    parser.add_argument("arch", choices=sorted(MACHINES))
    parser.add_argument("--deb")
    parser.add_argument("--deb-folder")
    parser.add_argument("--image")
    add_options(parser)
    return parser.parse_args()


def guest_image(args):
    if args.image:
        return os.path.abspath(args.image)
    made = subprocess.run([os.path.join(REPO, "scripts", "guest"), "image", args.release,
                           args.arch], check=True, stdout=subprocess.PIPE, text=True)
    return made.stdout.strip().splitlines()[-1]


def tally(console, status):
    """The guest's own count, and one case for the run: the guest ran its cases to their
    end and powered off (a failed case is counted in the guest's count)."""
    results = [RESULT.match(line) for _, line in console.lines if RESULT.match(line)]
    ended = [line for _, line in console.lines if line.startswith("pv-init: the job ended")]
    passed, failed = (int(results[-1].group(1)), int(results[-1].group(2))) if results else (0, 0)
    if ended and status == 0 and results:
        passed += 1
    else:
        say("the guest's run failed: %s, qemu status %s" % (ended, status))
        failed += 1
    return passed, failed


def run(args, deb, folder):
    started = time.monotonic()
    image = guest_image(args)
    image_at = time.monotonic()
    job = os.path.join(folder, "job")
    os.makedirs(job)
    archive = os.path.join(job, "archive")
    # The next run takes the packages from the download folder again (its keep list).
    subprocess.run([os.path.join(REPO, "scripts", "lib", "local-archive"), args.release,
                    args.arch, os.path.join(image, "status"), archive,
                    "guest-%s-%s" % (args.release, args.arch), deb], check=True)
    count = len([n for n in os.listdir(archive) if n.endswith(".deb")])
    size = sum(os.path.getsize(os.path.join(archive, n)) for n in os.listdir(archive))
    say("local archive for %s: %d packages, %.1f MB" % (args.arch, count, size / 1e6))
    runner_args = option_words(args)
    disk = os.path.join(folder, "job.ext4")
    make_job_disk(job, deb, disk, runner_args)
    prepared = time.monotonic()
    # The boards first: qemu opens their lines at its start.
    with GuestLineBoard(BUILD) as one, GuestLineBoard(BUILD) as two:
        machine = GuestMachine(args.arch, image, disk, {1: one.path, 2: two.path}, folder)
        try:
            say("qemu (%s): %s" % (machine.accel, " ".join(machine.argv)))
            console = ConsoleHost(machine, {1: one, 2: two})
            timeout = int(os.environ.get("PV_GUEST_TIMEOUT", "1800"))
            if not console.run(timeout):
                if console.oops:
                    say("the guest's kernel failed: %s" % console.oops[0].strip())
                else:
                    say("the guest did not end within %d s" % timeout)
                machine.stop()
            status = machine.wait()
        finally:
            machine.stop()
    took = time.monotonic() - machine.started
    booted = next((t for t, line in console.lines if line.startswith("@@PV-BOOTED")), None)
    say("%s %s (%s): image ready in %.0f s, job disk in %.0f s, guest ran %.0f s"
        " (boot to the job %s s)" % (args.release, args.arch, machine.accel,
                                     image_at - started, prepared - image_at, took,
                                     "%.0f" % booted if booted is not None else "?"))
    return tally(console, status) + (console.oops,)


def main():
    args = arguments()
    deb = args.deb
    if not deb:
        out = args.deb_folder or package_folder(args.release, args.arch)
        deb = newest_package(out, args.arch)
        if not deb:
            say("no pinvista_*_%s.deb in %s (scripts/package --release %s --arch %s)"
                % (args.arch, out, args.release, args.arch))
            print("tests: 0 passed, 1 failed")
            return 1
    for attempt in (1, 2):
        folder = tempfile.mkdtemp(prefix="pv-guest-")
        try:
            passed, failed, oops = run(args, os.path.abspath(deb), folder)
        finally:
            if os.environ.get("PV_GUEST_KEEP"):
                say("kept " + folder)
            else:
                shutil.rmtree(folder, ignore_errors=True)
        # The CDC ACM rig's own gadget drivers (dummy_hcd, u_serial) have a race in Debian
        # 12's kernel: a write on the gadget's tty once ended in "kernel BUG at
        # lib/list_debug.c" in gs_write_complete. That is the rig, not pinvista: the guest
        # runs once more, from its image as it was. Any other failure of the kernel counts.
        if attempt == 1 and oops and any(RIG.search(line) for line in oops):
            say("the kernel failed in the CDC ACM rig's drivers; the guest once more")
            continue
        break
    print("tests: %d passed, %d failed" % (passed, failed), flush=True)
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
