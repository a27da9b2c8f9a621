#!/usr/bin/python3
"""Serves the web build's site on the loopback and carries a serial device's bytes over a
WebSocket, for the demo (scripts/run --web) and the page's tests: the page's stand-in for
navigator.serial (standin.js) opens ws://HOST:PORT/serial as its port.

    web/bridge.py SITE DEVICE [--host 127.0.0.1] [--port 0]

Prints "URL http://HOST:PORT/?board=ws://HOST:PORT/serial" once it listens (port 0: one the
system picks) and then, one a line, what happens to the port: "open", "closed by the page",
"device ended". Each WebSocket opens DEVICE (a virtual board's pseudo-terminal) raw at 9600
baud, as a serial port is opened, and closes it when the page closes the port; when the
device ends (the board ended: its reads fail), the WebSocket is closed, which the page sees
as the board unplugged. Bytes to the device are written one write at a time, in order, and a
write the pty refuses for now (EAGAIN) is tried again when it can take more.
"""
import argparse
import asyncio
import errno
import http
import mimetypes
import os
import sys
import termios
import tty

import websockets
# The interface of websockets 10 (Debian 12), kept as "legacy" by later ones (Debian 13).
from websockets.legacy.server import serve

TYPES = {".wasm": "application/wasm", ".js": "text/javascript", ".data": "application/octet-stream"}


def say(text):
    print(text, flush=True)


def static_files(site):
    """process_request for websockets: the site's files over plain HTTP, WebSocket on /serial."""
    root = os.path.realpath(site)

    async def answer(path, headers):
        path = path.split("?", 1)[0]
        if path == "/serial":
            return None
        name = os.path.realpath(os.path.join(root, path.lstrip("/") or "index.html"))
        if os.path.isdir(name):
            name = os.path.join(name, "index.html")
        if not name.startswith(root + os.sep) or not os.path.isfile(name):
            return http.HTTPStatus.NOT_FOUND, [("Content-Type", "text/plain")], b"not found\n"
        ext = os.path.splitext(name)[1]
        kind = TYPES.get(ext) or mimetypes.guess_type(name)[0] or "application/octet-stream"
        with open(name, "rb") as f:
            body = f.read()
        return http.HTTPStatus.OK, [("Content-Type", kind), ("Cache-Control", "no-store")], body

    return answer


class Device:
    """One opening of the device: raw, 9600 baud, non-blocking; writes queued in order."""

    def __init__(self, path, loop):
        self.loop = loop
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)
        attrs = termios.tcgetattr(self.fd)
        attrs[4] = attrs[5] = termios.B9600
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        self.pending = bytearray()
        self.writing = False
        self.ended = loop.create_future()
        self.incoming = asyncio.Queue()
        loop.add_reader(self.fd, self._readable)

    def _readable(self):
        try:
            data = os.read(self.fd, 4096)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self.loop.remove_reader(self.fd)
            if not self.ended.done():
                self.ended.set_result(True)
            return
        self.incoming.put_nowait(data)

    def write(self, data):
        self.pending += data
        self._flush()

    def _flush(self):
        while self.pending and self.fd is not None:
            try:
                n = os.write(self.fd, self.pending)
            except BlockingIOError:
                n = 0
            except OSError:
                self.pending.clear()
                return
            del self.pending[:n]
            if n == 0:
                if not self.writing:  # full for now: again when the pty can take more
                    self.writing = True
                    self.loop.add_writer(self.fd, self._writable)
                return
        if self.writing:
            self.writing = False
            self.loop.remove_writer(self.fd)

    def _writable(self):
        self._flush()

    def close(self):
        if self.fd is None:
            return
        self.loop.remove_reader(self.fd)
        if self.writing:
            self.loop.remove_writer(self.fd)
        os.close(self.fd)
        self.fd = None


def serial_handler(device_path):
    async def handle(socket, path=None):
        loop = asyncio.get_running_loop()
        try:
            device = Device(device_path, loop)
        except OSError as error:
            say("cannot open %s: %s" % (device_path, error.strerror))
            await socket.close(code=1011, reason="the device cannot be opened")
            return
        say("open")

        async def to_page():
            while True:
                data = await device.incoming.get()
                await socket.send(data)

        sender = asyncio.ensure_future(to_page())
        ended = asyncio.ensure_future(asyncio.shield(device.ended))
        receiver = asyncio.ensure_future(socket.recv())
        try:
            while True:
                done, _ = await asyncio.wait({receiver, ended}, return_when=asyncio.FIRST_COMPLETED)
                if ended in done:
                    # What the board sent before it ended still goes to the page first.
                    while not device.incoming.empty():
                        await socket.send(device.incoming.get_nowait())
                    say("device ended")
                    await socket.close(code=1001, reason="the device ended")
                    break
                try:
                    message = receiver.result()
                except websockets.ConnectionClosed:
                    say("closed by the page")
                    break
                device.write(message if isinstance(message, bytes) else message.encode())
                receiver = asyncio.ensure_future(socket.recv())
        finally:
            for task in (sender, ended, receiver):
                task.cancel()
            device.close()

    return handle


async def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("site")
    parser.add_argument("device")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    async with serve(serial_handler(args.device), args.host, args.port,
                     process_request=static_files(args.site), compression=None,
                     max_size=None) as server:
        port = server.sockets[0].getsockname()[1]
        say("URL http://%s:%d/?board=ws://%s:%d/serial" % (args.host, port, args.host, port))
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
