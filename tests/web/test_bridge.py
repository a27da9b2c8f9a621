"""web/bridge.py on a pseudo-terminal of the test's own, with a WebSocket client in the
page's place: bytes to the device arrive whole and in order when the pty is full (each
write refused for now is tried again), what the device sent before it ended reaches the
page before the close, and the site's files, nothing outside it."""

import asyncio
import http.client
import os
import pty
import select
import tempfile
import time
import unittest
import urllib.parse

import websockets

from boardrig import wait_until
from webpage import Bridge


class BridgeTest(unittest.TestCase):
    def setUp(self):
        self.master, slave = pty.openpty()
        self.device = os.ttyname(slave)
        os.close(slave)
        self.addCleanup(lambda: self.master is not None and os.close(self.master))
        self.site = tempfile.TemporaryDirectory(prefix="pvsite-")
        self.addCleanup(self.site.cleanup)
        for name, data in (("index.html", b"<p>page</p>"), ("pinvista.wasm", b"\0asm")):
            with open(os.path.join(self.site.name, name), "wb") as f:
                f.write(data)
        with open(os.path.join(os.path.dirname(self.site.name), "pvsite-outside.txt"), "w"):
            pass
        self.addCleanup(os.remove, os.path.join(os.path.dirname(self.site.name),
                                                "pvsite-outside.txt"))
        self.bridge = Bridge(self.device, site=self.site.name).__enter__()
        self.addCleanup(self.bridge.__exit__, None, None, None)
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.bridge.url).query)
        self.socket_url = query["board"][0]

    def read_master(self, count, timeout=30):
        got = b""
        deadline = time.monotonic() + timeout
        while len(got) < count and time.monotonic() < deadline:
            ready, _, _ = select.select([self.master], [], [], 0.5)
            if ready:
                got += os.read(self.master, 65536)
        return got

    def test_a_full_pty_loses_no_byte(self):
        # Far more than a pty holds, sent at once while nobody reads the other end.
        chunks = [bytes((i + k) % 256 for k in range(509)) for i in range(400)]

        sent = b"".join(chunks)

        async def session():
            async with websockets.connect(self.socket_url) as socket:
                for chunk in chunks:
                    await socket.send(chunk)
                # The bridge has taken them all once it answers, the pty long full; read
                # with the port still open (a close drops what the pty holds).
                await (await socket.ping())
                return await asyncio.get_running_loop().run_in_executor(
                    None, self.read_master, len(sent))

        self.assertEqual(asyncio.run(session()), sent)
        self.assertEqual(self.bridge.lines[:1], ["open"])

    def test_what_the_device_sent_comes_before_the_close(self):
        async def session():
            async with websockets.connect(self.socket_url) as socket:
                while "open" not in self.bridge.lines:
                    await asyncio.sleep(0.02)
                os.write(self.master, b"PORTB=42\r\n")
                received = await socket.recv()
                os.write(self.master, b"PORTC=5\r\n")
                time.sleep(0.2)  # the bytes wait in the pty as the board ends
                os.close(self.master)
                self.master = None
                while True:
                    try:
                        received += await socket.recv()
                    except websockets.ConnectionClosed as closed:
                        return received, closed.code

        received, code = asyncio.run(session())
        self.assertEqual(received, b"PORTB=42\r\nPORTC=5\r\n")
        self.assertEqual(code, 1001)
        self.assertTrue(wait_until(lambda: "device ended" in self.bridge.lines, 10),
                        self.bridge.lines)

    def test_serves_the_site_and_nothing_else(self):
        host, port = urllib.parse.urlsplit(self.bridge.url).netloc.split(":")
        cases = [("/", 200, b"<p>page</p>", "text/html"),
                 ("/pinvista.wasm", 200, b"\0asm", "application/wasm"),
                 ("/missing.js", 404, None, None),
                 ("/../pvsite-outside.txt", 404, None, None),
                 ("/%2e%2e/pvsite-outside.txt", 404, None, None)]
        for path, status, body, kind in cases:
            with self.subTest(path=path):
                connection = http.client.HTTPConnection(host, int(port), timeout=10)
                connection.request("GET", path)
                answer = connection.getresponse()
                data = answer.read()
                connection.close()
                self.assertEqual(answer.status, status)
                if body is not None:
                    self.assertEqual(data, body)
                    self.assertEqual(answer.getheader("Content-Type"), kind)


if __name__ == "__main__":
    unittest.main()
