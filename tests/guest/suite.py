#!/usr/bin/env python3
"""pinvista's package in a full-system guest (scripts/guest): Debian with its own kernel
under qemu, the virtual boards on this machine behind the guest's USB serial drivers.

    tests/guest/suite.py RELEASE ARCH [--deb FILE | --deb-folder DIR]

The package: FILE, or the newest pinvista_*_ARCH.deb in DIR (default build-pkg, or
build-pkg/RELEASE for the release that is not this machine's: scripts/package's folders).

1. The guest's image (scripts/guest image RELEASE ARCH) and a local archive made for it:
   the package's dependencies that the image lacks, downloaded for ARCH by an apt of our
   own (its own lists, the image's dpkg status; this machine's apt is not touched).
2. A job disk: that archive, the package, the harness (tests/harness/pvtest.py),
   tests/guest/{run,in_guest.py,relay.py}, and debian/tests with the harness beside it
   (the autopkgtests, run in the guest as in a testbed).
3. Two virtual boards (PINVISTA_BUILD/pinvista-board, the real firmware) on ptys: board 1
   behind qemu's usb-serial (an FTDI adapter: the guest's ftdi_sio), board 2 behind a
   virtio port that the guest relays to its own CDC ACM gadget (cdc_acm).
4. qemu boots the kernel with our initrd and init, which runs the job: the install
   (apt-get install ./pinvista_VERSION_ARCH.deb), then tests/guest/in_guest.py. It asks
   this side, on the console, for the boards' logs, pin changes, and USB plugging, which
   this side does through QMP (device_del, device_add, and the chardev's removal and
   return for a re-plug that closes and opens the board's line).

Ends with "tests: N passed, M failed" (the guest's cases, and one for the run itself).
TCG unless PV_GUEST_ACCEL=kvm. PV_GUEST_TIMEOUT (seconds, default 1800) bounds the guest.
"""

import argparse
import glob
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("PINVISTA_BUILD", os.path.join(REPO, "build"))
MIRROR = os.environ.get("PV_DEBIAN_MIRROR", "http://deb.debian.org/debian")
CACHE = os.environ.get("PV_DEBIAN_CACHE", os.path.join(
    os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")), "pinvista-debian"))
NATIVE = subprocess.run(["dpkg", "--print-architecture"], stdout=subprocess.PIPE,
                        text=True).stdout.strip()
# qemu per architecture: program, machine and CPU, the console's device.
MACHINES = {
    "amd64": (["qemu-system-x86_64", "-M", "q35", "-cpu", "max"], "ttyS0"),
    "arm64": (["qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a72"], "ttyAMA0"),
    "armhf": (["qemu-system-arm", "-M", "virt", "-cpu", "cortex-a15"], "ttyAMA0"),
}
USB = "usb-serial,chardev=uno,bus=xhci.0,serial=PV0001,id=uno-usb"


def say(text):
    print("guest-suite: " + text, flush=True)


def local_archive(image, deb, arch, release, out):
    """The packages `apt-get install ./deb` takes on the image, for its architecture, in
    `out` with a Packages index. Downloads are kept in CACHE/guest/archives-ARCH."""
    work = tempfile.mkdtemp(prefix="pv-apt-")
    try:
        for d in ("etc/apt/apt.conf.d", "etc/apt/preferences.d", "etc/apt/sources.list.d",
                  "etc/apt/trusted.gpg.d", "state/lists/partial", "cache", "dpkg"):
            os.makedirs(os.path.join(work, d))
        shutil.copy(os.path.join(image, "status"), os.path.join(work, "dpkg/status"))
        archives = os.path.join(CACHE, "guest", "archives-" + arch)
        os.makedirs(os.path.join(archives, "partial"), exist_ok=True)
        with open(os.path.join(work, "etc/apt/sources.list"), "w") as f:
            f.write("deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n"
                    % (MIRROR, release))
        config = os.path.join(work, "apt.conf")
        with open(config, "w") as f:
            f.write('Dir::Etc "%s/etc/apt";\nDir::State "%s/state";\n'
                    'Dir::State::status "%s/dpkg/status";\nDir::Cache "%s/cache";\n'
                    'Dir::Cache::archives "%s";\nAPT::Architecture "%s";\n'
                    'APT::Architectures { "%s"; };\nAPT::Sandbox::User "root";\n'
                    'Acquire::Retries "3";\nDebug::NoLocking "true";\n'
                    % (work, work, work, work, archives, arch, arch))
        env = dict(os.environ, APT_CONFIG=config, DEBIAN_FRONTEND="noninteractive")
        apt = ["apt-get", "-q"]
        subprocess.run(apt + ["update"], env=env, check=True, stdout=subprocess.DEVNULL)
        # What the guest's apt will take: the same choice, from the same lists.
        plan = subprocess.run(apt + ["install", "-s", deb], env=env, check=True,
                              stdout=subprocess.PIPE, text=True).stdout
        wanted = re.findall(r"^Inst (\S+) \((\S+) ", plan, re.M)
        subprocess.run(apt + ["install", "-y", "--download-only", deb], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        os.makedirs(out)
        for name, version in wanted:
            if name == "pinvista":
                continue
            pattern = "%s_%s_*.deb" % (name, version.replace(":", "%3a"))
            found = glob.glob(os.path.join(archives, pattern))
            if not found:
                raise RuntimeError("apt downloaded no %s" % pattern)
            shutil.copy(found[0], out)
        with open(os.path.join(out, "Packages"), "w") as f:
            subprocess.run(["dpkg-scanpackages", "-m", "."], cwd=out, check=True, stdout=f,
                           stderr=subprocess.DEVNULL)
        size = sum(os.path.getsize(p) for p in glob.glob(os.path.join(out, "*.deb")))
        say("local archive for %s: %d packages, %.1f MB" % (arch, len(wanted) - 1, size / 1e6))
        return len(wanted) - 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


class Board:
    """build/pinvista-board with its log; stdin takes pin commands."""

    def __init__(self, folder, name):
        self.log = os.path.join(folder, name + ".log")
        self.proc = subprocess.Popen([os.path.join(BUILD, "pinvista-board"), "--log", self.log],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(os.path.join(folder, name + ".err"), "wb"))
        ready, _, _ = select.select([self.proc.stdout], [], [], 30)
        line = self.proc.stdout.readline().decode() if ready else ""
        if not line.startswith("READY "):
            raise RuntimeError("no READY from pinvista-board: %r" % line)
        self.path = line.split()[1]

    def entries(self):
        out = []
        with open(self.log, errors="replace") as f:
            for raw in f:
                if not raw.endswith("\n"):
                    break
                ms, kind, text = (raw.rstrip("\n").split(" ", 2) + [""])[:3]
                out.append([len(out), int(ms), kind, text])
        return out

    def command(self, text):
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Qmp:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        for _ in range(300):
            try:
                self.sock.connect(path)
                break
            except OSError:
                time.sleep(0.1)
        self.file = self.sock.makefile("rw")
        self.events = []
        json.loads(self.file.readline())  # the greeting
        self.run("qmp_capabilities")

    def run(self, command, **arguments):
        self.file.write(json.dumps({"execute": command, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            reply = json.loads(self.file.readline())
            if "event" in reply:
                self.events.append(reply)
                continue
            if "error" in reply:
                raise RuntimeError("%s: %s" % (command, reply["error"]))
            return reply.get("return")

    def wait_event(self, name, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for i, event in enumerate(self.events):
                if event["event"] == name:
                    return self.events.pop(i)
            self.sock.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                line = self.file.readline()
            except socket.timeout:
                break
            finally:
                self.sock.settimeout(None)
            if line:
                self.events.append(json.loads(line))
        raise RuntimeError("no %s event from qemu" % name)


class Guest:
    def __init__(self, args, folder, image, boards):
        self.folder = folder
        self.boards = boards
        self.console = os.path.join(folder, "console.sock")
        self.qmp_path = os.path.join(folder, "qmp.sock")
        machine, tty = MACHINES[args.arch]
        accel = os.environ.get("PV_GUEST_ACCEL", "tcg")
        self.accel = "kvm" if accel == "kvm" else "tcg"
        cpus = os.environ.get("PV_GUEST_CPUS", "2")
        argv = machine + [
            "-accel", "kvm" if self.accel == "kvm" else "tcg,thread=multi",
            "-smp", cpus, "-m", "1536", "-nic", "none", "-display", "none",
            "-monitor", "none", "-no-reboot",
            "-kernel", os.path.join(image, "vmlinuz"),
            "-initrd", os.path.join(image, "initrd.img"),
            "-append", "console=%s loglevel=3 panic=-1" % tty,
            "-chardev", "socket,id=con,path=%s,server=on,wait=on" % self.console,
            "-serial", "chardev:con",
            "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path,
            "-drive", "file=%s,format=raw,if=none,id=root,snapshot=on"
            % os.path.join(image, "root.ext4"),
            "-device", "virtio-blk-pci,drive=root",
            "-drive", "file=%s,format=raw,if=none,id=job,readonly=on"
            % os.path.join(folder, "job.ext4"),
            "-device", "virtio-blk-pci,drive=job",
            "-device", "qemu-xhci,id=xhci",
            "-chardev", "serial,id=uno,path=%s" % boards[1].path,
            "-device", USB,
            "-device", "virtio-serial-pci",
            "-chardev", "serial,id=uno2,path=%s" % boards[2].path,
            "-device", "virtserialport,chardev=uno2,name=uno2",
        ]
        say("qemu (%s): %s" % (self.accel, " ".join(argv)))
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                     stdout=open(os.path.join(folder, "qemu.log"), "wb"),
                                     stderr=subprocess.STDOUT)
        self.started = time.monotonic()
        self.sock = socket.socket(socket.AF_UNIX)
        for _ in range(300):
            try:
                self.sock.connect(self.console)
                break
            except OSError:
                if self.proc.poll() is not None:
                    raise RuntimeError("qemu ended: %s" % open(os.path.join(folder, "qemu.log")).read())
                time.sleep(0.1)
        self.qmp = Qmp(self.qmp_path)
        self.lines = []

    def answer(self, number, words):
        kind = words[0]
        if kind == "log":
            board, since = self.boards[int(words[1])], int(words[2])
            return board.entries()[since:since + 40]
        if kind == "count":
            return len(self.boards[int(words[1])].entries())
        if kind == "board":
            self.boards[int(words[1])].command(" ".join(words[2:]))
            return "ok"
        if kind == "unplug":
            self.qmp.run("device_del", id="uno-usb")
            self.qmp.wait_event("DEVICE_DELETED")
            return "ok"
        if kind == "plug":
            self.qmp.run("device_add", **device_arguments(USB))
            return "ok"
        if kind == "replug":
            start = time.monotonic()
            self.qmp.run("device_del", id="uno-usb")
            self.qmp.wait_event("DEVICE_DELETED")
            self.qmp.run("chardev-remove", id="uno")
            self.qmp.run("chardev-add", id="uno", backend={
                "type": "serial", "data": {"device": self.boards[1].path}})
            self.qmp.run("device_add", **device_arguments(USB))
            return time.monotonic() - start
        return {"error": "unknown request %r" % words}

    def run(self, timeout):
        """Relays the guest's console until it powers off; answers its requests."""
        pending = b""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                say("the guest did not end within %d s" % timeout)
                self.proc.kill()
                break
            ready, _, _ = select.select([self.sock], [], [], min(left, 1))
            if not ready:
                if self.proc.poll() is not None:
                    break
                continue
            data = self.sock.recv(65536)
            if not data:
                break
            pending += data
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                line = raw.decode("utf-8", "replace").rstrip("\r")
                self.lines.append((time.monotonic() - self.started, line))
                # A request may follow the test runner's "name ... " on the same line.
                request = re.search(r"@@PV (\d+) ([a-z].*)$", line)
                if request:
                    try:
                        reply = self.answer(request.group(1), request.group(2).split())
                    except Exception as e:  # the guest's case fails with the reason
                        reply = {"error": str(e)}
                    self.sock.sendall(("@@PV %s %s\n" % (request.group(1),
                                                        json.dumps(reply))).encode())
                    line = line[:request.start()]
                    if not line.strip():
                        continue
                print("  " + line, flush=True)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        return time.monotonic() - self.started


def device_arguments(text):
    """device_add's arguments from a -device string."""
    parts = text.split(",")
    arguments = {"driver": parts[0]}
    for part in parts[1:]:
        key, value = part.split("=", 1)
        arguments[key] = value
    return arguments


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("release")
    parser.add_argument("arch", choices=sorted(MACHINES))
    parser.add_argument("--deb")
    parser.add_argument("--deb-folder")
    args = parser.parse_args()
    deb = args.deb
    if not deb:
        out = args.deb_folder or os.path.join(REPO, "build-pkg")
        own = open("/etc/os-release").read()
        if not args.deb_folder and "VERSION_CODENAME=%s" % args.release not in own:
            out = os.path.join(out, args.release)
        found = sorted(glob.glob(os.path.join(out, "pinvista_*_%s.deb" % args.arch)))
        if not found:
            say("no pinvista_*_%s.deb in %s (scripts/package --release %s --arch %s)"
                % (args.arch, out, args.release, args.arch))
            print("tests: 0 passed, 1 failed")
            return 1
        deb = found[-1]
    deb = os.path.abspath(deb)
    started = time.monotonic()
    image = subprocess.run([os.path.join(REPO, "scripts", "guest"), "image", args.release,
                            args.arch], check=True, stdout=subprocess.PIPE,
                           text=True).stdout.strip().splitlines()[-1]
    image_at = time.monotonic()
    folder = tempfile.mkdtemp(prefix="pv-guest-")
    boards = {}
    guest = None
    try:
        job = os.path.join(folder, "job")
        os.makedirs(job)
        local_archive(image, deb, args.arch, args.release, os.path.join(job, "archive"))
        shutil.copy(deb, job)
        for name in ("run", "in_guest.py", "relay.py"):
            shutil.copy(os.path.join(HERE, name), job)
        shutil.copy(os.path.join(REPO, "tests", "harness", "pvtest.py"), job)
        # The package's autopkgtests, with the part of the source tree they use.
        shutil.copytree(os.path.join(REPO, "debian", "tests"),
                        os.path.join(job, "src", "debian", "tests"))
        shutil.copytree(os.path.join(REPO, "tests", "harness"),
                        os.path.join(job, "src", "tests", "harness"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(job) for f in fs)
        subprocess.run(["mkfs.ext4", "-q", "-F", "-L", "pvjob", "-d", job,
                        os.path.join(folder, "job.ext4"), "%dM" % (size // 2**20 + 64)],
                       check=True, stdout=subprocess.DEVNULL)
        prepared = time.monotonic()
        # The boards first: qemu opens their lines at its start.
        boards[1] = Board(folder, "board1")
        boards[2] = Board(folder, "board2")
        guest = Guest(args, folder, image, boards)
        took = guest.run(int(os.environ.get("PV_GUEST_TIMEOUT", "1800")))
        booted = next((t for t, l in guest.lines if l.startswith("@@PV-BOOTED")), None)
        say("%s %s (%s): image ready in %.0f s, job disk in %.0f s, guest ran %.0f s"
            " (boot to the job %s s)" % (args.release, args.arch, guest.accel,
                                         image_at - started, prepared - image_at, took,
                                         "%.0f" % booted if booted is not None else "?"))
        results = [l for _, l in guest.lines if re.match(r"^tests: \d+ passed, \d+ failed$", l)]
        ended = [l for _, l in guest.lines if l.startswith("pv-init: the job ended")]
        passed = failed = 0
        if results:
            p, f = re.match(r"^tests: (\d+) passed, (\d+) failed$", results[-1]).groups()
            passed, failed = int(p), int(f)
        # The run itself: the guest ran its cases to their end and powered off (a failed
        # case is counted above).
        if ended and guest.proc.returncode == 0 and results:
            passed += 1
        else:
            say("the guest's run failed: %s, qemu status %s" % (ended, guest.proc.returncode))
            failed += 1
        print("tests: %d passed, %d failed" % (passed, failed), flush=True)
        return 0 if failed == 0 else 1
    finally:
        if guest is not None and guest.proc.poll() is None:
            guest.proc.kill()
            guest.proc.wait()
        for board in boards.values():
            board.stop()
        if os.environ.get("PV_GUEST_KEEP"):
            say("kept " + folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
