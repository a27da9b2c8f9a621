"""The guest's machine: qemu booting the image's kernel with our initrd, its console on a
socket, its monitor (QMP) on another, and the USB plugging done through QMP.

Board 1's line is qemu's usb-serial (an FTDI adapter on an xHCI bus: the guest's ftdi_sio);
board 2's a virtio port, which the guest relays to its own CDC ACM gadget."""

import json
import os
import socket
import subprocess
import time

import debianfacts

# qemu's machine and CPU per architecture (its program: qemu-system-QEMU, Debian's facts);
# the console's device in the guest.
MACHINES = {
    "amd64": (["-M", "q35", "-cpu", "max"], "ttyS0"),
    "arm64": (["-M", "virt", "-cpu", "cortex-a72"], "ttyAMA0"),
    "armhf": (["-M", "virt", "-cpu", "cortex-a15"], "ttyAMA0"),
}
USB = "usb-serial,chardev=uno,bus=xhci.0,serial=PV0001,id=uno-usb"


def device_arguments(text):
    """device_add's arguments from a -device string."""
    parts = text.split(",")
    return dict([("driver", parts[0])] + [part.split("=", 1) for part in parts[1:]])


def connect(path, alive, tries=300):
    """A client on qemu's socket `path`, once qemu has made it."""
    sock = socket.socket(socket.AF_UNIX)
    for _ in range(tries):
        try:
            sock.connect(path)
            return sock
        except OSError:
            if not alive():
                break
            time.sleep(0.1)
    raise RuntimeError("no qemu socket %s" % path)


class QmpClient:
    """qemu's monitor: commands, and the events that come between their replies."""

    def __init__(self, sock):
        self.sock = sock
        self.file = sock.makefile("rw")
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
            elif "error" in reply:
                raise RuntimeError("%s: %s" % (command, reply["error"]))
            else:
                return reply.get("return")

    def wait_event(self, name, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event["event"] == name:
                    return self.events.pop(i)
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("no %s event from qemu" % name)
            self.sock.settimeout(left)
            try:
                line = self.file.readline()
            except socket.timeout:
                continue
            finally:
                self.sock.settimeout(None)
            if line:
                self.events.append(json.loads(line))


class GuestMachine:
    """qemu with the image (never changed: snapshot=on), the job disk and the boards'
    lines; `console` is the connected console socket."""

    def __init__(self, arch, image, job_disk, board_paths, folder):
        machine, tty = MACHINES[arch]
        program = ["qemu-system-" + debianfacts.qemu_arch(arch)] + machine
        self.accel = "kvm" if os.environ.get("PV_GUEST_ACCEL") == "kvm" else "tcg"
        self.board_paths = board_paths
        console, qmp = os.path.join(folder, "console.sock"), os.path.join(folder, "qmp.sock")
        self.argv = program + [
            "-accel", "kvm" if self.accel == "kvm" else "tcg,thread=multi",
            "-smp", os.environ.get("PV_GUEST_CPUS", "2"), "-m", "1536", "-nic", "none",
            "-display", "none", "-monitor", "none", "-no-reboot",
            "-kernel", os.path.join(image, "vmlinuz"),
            "-initrd", os.path.join(image, "initrd.img"),
            "-append", "console=%s loglevel=3 panic=-1" % tty,
            "-chardev", "socket,id=con,path=%s,server=on,wait=on" % console,
            "-serial", "chardev:con",
            "-qmp", "unix:%s,server=on,wait=off" % qmp,
            "-drive", "file=%s,format=qcow2,if=none,id=root,snapshot=on"
            % os.path.join(image, "root.qcow2"),
            "-device", "virtio-blk-pci,drive=root",
            "-drive", "file=%s,format=raw,if=none,id=job,readonly=on" % job_disk,
            "-device", "virtio-blk-pci,drive=job",
            "-device", "qemu-xhci,id=xhci",
            "-chardev", "serial,id=uno,path=%s" % board_paths[1],
            "-device", USB,
            "-device", "virtio-serial-pci",
            "-chardev", "serial,id=uno2,path=%s" % board_paths[2],
            "-device", "virtserialport,chardev=uno2,name=uno2",
        ]
        self.log = os.path.join(folder, "qemu.log")
        with open(self.log, "wb") as log:
            self.proc = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT)
        self.started = time.monotonic()
        alive = lambda: self.proc.poll() is None  # noqa: E731
        try:
            self.console = connect(console, alive)
            self.qmp = QmpClient(connect(qmp, alive))
        except Exception:
            self.stop()
            with open(self.log, errors="replace") as f:
                raise RuntimeError("qemu did not start: %s" % f.read()[-2000:])
        self.plugged = True

    def unplug(self):
        if not self.plugged:
            raise RuntimeError("the USB adapter is not plugged in")
        self.qmp.run("device_del", id="uno-usb")
        self.qmp.wait_event("DEVICE_DELETED")
        self.plugged = False

    def plug(self):
        if self.plugged:
            raise RuntimeError("the USB adapter is plugged in already")
        self.qmp.run("device_add", **device_arguments(USB))
        self.plugged = True

    def replug(self):
        """Out and back in, the board's line closed and opened between (its reset, as a
        real Uno's when it is unplugged); the seconds it took."""
        start = time.monotonic()
        if self.plugged:
            self.unplug()
        self.qmp.run("chardev-remove", id="uno")
        self.qmp.run("chardev-add", id="uno", backend={
            "type": "serial", "data": {"device": self.board_paths[1]}})
        self.plug()
        return time.monotonic() - start

    def wait(self, timeout=30):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.stop()
        return self.proc.returncode

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
