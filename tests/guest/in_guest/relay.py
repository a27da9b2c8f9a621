#!/usr/bin/env python3
"""Copies bytes both ways between two character devices, each raw: the serial gadget's end
(/dev/ttyGS0) and the virtio port to the host's second board line. Usage: relay.py A B"""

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


def main(a_path, b_path):
    a, b = open_raw(a_path), open_raw(b_path)
    other = {a: b, b: a}
    while True:
        ready, _, _ = select.select([a, b], [], [])
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b""
            if not data:
                time.sleep(0.05)  # the other end is not open now
                continue
            view = memoryview(data)
            while view:
                view = view[os.write(other[fd], view):]


if __name__ == "__main__":
    main(*sys.argv[1:])
