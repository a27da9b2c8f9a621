#!/usr/bin/env python3
"""Copies bytes both ways between two character devices, each raw: the serial gadget's end
(/dev/ttyGS0) and the virtio port to the host's second board line. Usage: relay.py A B

When the gadget's USB side goes (the device deauthorized: unplugged), the gadget hangs its
tty up, and a hung-up descriptor stays so: its end is opened again, and what was on its
way then is lost, as on a cable pulled out."""

import os
import select
import sys
import termios
import time
import tty


def open_raw(path):
    for _ in range(300):  # udev may still be making it
        if os.path.exists(path):
            break
        time.sleep(0.1)
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    if os.isatty(fd):
        tty.setraw(fd, termios.TCSANOW)
    return fd


def main(paths):
    fds = [open_raw(path) for path in paths]

    def reopen(i):
        os.close(fds[i])
        time.sleep(0.05)  # a hang-up repeats until the device is back
        fds[i] = open_raw(paths[i])

    while True:
        ready, _, _ = select.select(fds, [], [])
        for fd in ready:
            if fd not in fds:
                continue  # opened again meanwhile
            i = fds.index(fd)
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b""
            if not data:
                reopen(i)
                continue
            view = memoryview(data)
            try:
                while view:
                    view = view[os.write(fds[1 - i], view):]
            except OSError:
                reopen(1 - i)


if __name__ == "__main__":
    main(sys.argv[1:3])
