"""The web build's page in headless Chromium, for the page's tests: Debian's chromium driven
through its DevTools protocol over a pipe (--remote-debugging-pipe: no port to pick, no
client library), and web/bridge.py serving the site and a virtual board's pty.

    with Bridge(site, vboard.path) as bridge, Chromium() as browser:
        page = browser.open(bridge.url)
        page.wait_for_state("running")
"""

import base64
import fcntl
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

from boardrig import wait_until
from pvtest import Image, descendants, proc_cpu_seconds

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SITE = os.environ.get("PINVISTA_WEB_SITE", os.path.join(ROOT, "build-web", "site"))
CHROMIUM = os.environ.get("PINVISTA_CHROMIUM", "/usr/bin/chromium")
BRIDGE = os.path.join(ROOT, "web", "bridge.py")


class Bridge:
    """web/bridge.py on the loopback (a port the system picks) for one device."""

    def __init__(self, device, site=SITE):
        self.argv = ["/usr/bin/python3", BRIDGE, site, device]
        self.lines = []
        self.url = None

    def __enter__(self):
        self.proc = subprocess.Popen(self.argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        first = self.proc.stdout.readline()
        if not first.startswith("URL "):
            self.proc.kill()
            raise AssertionError("bridge did not start: %r %s" % (first, self.proc.stderr.read()))
        self.url = first.split(" ", 1)[1].strip()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        return self

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def said(self, text):
        return self.lines.count(text)

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


class ProtocolError(Exception):
    pass


class Chromium:
    """Headless Chromium with a profile of its own, spoken to over fds 3 and 4."""

    def __init__(self):
        self.profile = None
        self.next_id = 0
        self.answers = {}
        self.events = []
        self.cond = threading.Condition()

    def __enter__(self):
        self.profile = tempfile.mkdtemp(prefix="pvchromium-")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def pipes():
            # Out of the way of 3 and 4 first: either pipe end may be one of them.
            reading = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
            writing = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        argv = [CHROMIUM, "--headless=new", "--remote-debugging-pipe", "--no-first-run",
                "--no-default-browser-check", "--user-data-dir=" + self.profile,
                "--disable-gpu", "--disable-extensions", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--mute-audio",
                "--autoplay-policy=user-gesture-required", "--window-size=900,1100",
                "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                "about:blank"]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")  # Chromium refuses its sandbox as root
        with open(os.path.join(self.profile, "stderr.log"), "w") as errors:
            self.proc = subprocess.Popen(argv, preexec_fn=pipes, stdout=subprocess.DEVNULL,
                                         stderr=errors,
                                         # Python's own descriptors do not outlive
                                         # exec; 3 and 4, set by dup2, do.
                                         close_fds=False)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        return self

    def _read(self):
        buffer = b""
        while True:
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                break
            buffer += chunk
            while b"\0" in buffer:
                raw, buffer = buffer.split(b"\0", 1)
                message = json.loads(raw)
                with self.cond:
                    if "id" in message:
                        self.answers[message["id"]] = message
                    else:
                        self.events.append(message)
                    self.cond.notify_all()
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    closed = False

    def send(self, method, params=None, session=None, timeout=60):
        with self.cond:
            self.next_id += 1
            ident = self.next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        with self.cond:
            if not self.cond.wait_for(lambda: ident in self.answers or self.closed, timeout):
                raise ProtocolError("%s: no answer in %d s" % (method, timeout))
            if ident not in self.answers:
                raise ProtocolError("%s: the browser ended" % method)
            answer = self.answers.pop(ident)
        if "error" in answer:
            raise ProtocolError("%s: %s" % (method, answer["error"]))
        return answer.get("result", {})

    def open(self, url, no_serial=False, before=()):
        """A new tab at `url`; no_serial: a browser without Web Serial; before: scripts run
        in the page before its own."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})[
            "sessionId"]
        page = Page(self, session, target)
        page.call("Page.enable")
        page.call("Runtime.enable")
        for source in (["delete Navigator.prototype.serial;"] if no_serial else []) + list(before):
            page.call("Page.addScriptToEvaluateOnNewDocument", {"source": source})
        page.call("Page.navigate", {"url": url})

        def loaded():
            try:
                return page.evaluate("location.href !== 'about:blank' && "
                                     "document.readyState === 'complete'")
            except ProtocolError:  # between the two documents
                return False

        if not wait_until(loaded, 60, step=0.05):
            raise AssertionError("%s did not load" % url)
        return page

    def renderer_cpu_seconds(self):
        """User and system CPU time of all the browser's renderer processes so far."""
        return self._cpu_seconds(pid for pid in descendants(self.proc.pid)
                                 if self._is_renderer(pid))

    def cpu_seconds(self):
        """CPU time of the browser and all its processes so far."""
        return self._cpu_seconds([self.proc.pid] + descendants(self.proc.pid))

    @staticmethod
    def _is_renderer(pid):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                return b"--type=renderer" in f.read()
        except OSError:
            return False

    @staticmethod
    def _cpu_seconds(pids):
        total = 0.0
        for pid in pids:
            try:
                total += proc_cpu_seconds(pid)
            except OSError:  # ended meanwhile
                continue
        return total

    def __exit__(self, *exc):
        try:
            self.send("Browser.close", timeout=10)
        except (ProtocolError, OSError):
            pass
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.to_browser, self.from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.profile, ignore_errors=True)


# The canvas as RGB bytes, base64: what the program drew, pixel for pixel.
CANVAS_RGB = """(() => {
  const c = document.getElementById('canvas');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let s = '';
  for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
  return c.width + ' ' + c.height + ' ' + btoa(s);
})()"""


class Page:
    def __init__(self, browser, session, target):
        self.browser = browser
        self.session = session
        self.target = target

    def call(self, method, params=None, timeout=60):
        return self.browser.send(method, params, self.session, timeout)

    def evaluate(self, expression, timeout=60):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, timeout)
        if "exceptionDetails" in result:
            raise ProtocolError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def state(self):
        return self.evaluate("document.getElementById('status')?.dataset.state")

    def status_text(self):
        return self.evaluate("document.getElementById('status')?.textContent")

    def output(self):
        return self.evaluate("document.getElementById('output')?.textContent") or ""

    def wait_for(self, predicate, timeout=30, what="the condition"):
        if not wait_until(predicate, timeout, step=0.05):
            raise AssertionError("%s not met in %d s; status %r, output %r"
                                 % (what, timeout, self.status_text(), self.output()))

    def wait_for_state(self, state, timeout=30):
        self.wait_for(lambda: self.state() == state, timeout, "status %r" % state)

    def wait_for_output(self, text, timeout=30):
        self.wait_for(lambda: text in self.output(), timeout, "output %r" % text)

    def exceptions(self):
        """The page's uncaught exceptions so far."""
        with self.browser.cond:
            return [e["params"]["exceptionDetails"] for e in self.browser.events
                    if e.get("sessionId") == self.session
                    and e.get("method") == "Runtime.exceptionThrown"]

    def box_of(self, element_id):
        r = self.evaluate("(() => { const r = document.getElementById(%s)"
                          ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height];"
                          " })()" % json.dumps(element_id))
        return r

    def _mouse(self, x, y):
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            params = {"type": kind, "x": x, "y": y}
            if kind != "mouseMoved":
                params.update(button="left", clickCount=1)
            self.call("Input.dispatchMouseEvent", params)

    def click_element(self, element_id):
        left, top, width, height = self.box_of(element_id)
        self._mouse(left + width / 2, top + height / 2)

    def click_canvas(self, x, y):
        """A click on the panel at window pixel (x, y)."""
        left, top, _, _ = self.box_of("canvas")
        self._mouse(left + x, top + y)

    def close(self):
        if self.target is not None:
            self.browser.send("Target.closeTarget", {"targetId": self.target})
            self.target = None

    def key(self, name, code, hold=0.3):
        """A key held for `hold` s where the focus is (the panel's loop looks at the keyboard
        state once a turn)."""
        self.call("Input.dispatchKeyEvent", {"type": "rawKeyDown", "key": name, "code": name,
                                             "windowsVirtualKeyCode": code,
                                             "nativeVirtualKeyCode": code})
        time.sleep(hold)
        self.call("Input.dispatchKeyEvent", {"type": "keyUp", "key": name, "code": name,
                                             "windowsVirtualKeyCode": code,
                                             "nativeVirtualKeyCode": code})

    def canvas(self):
        """The canvas's pixels as an Image (pvtest's: pixel, crop)."""
        width, height, data = self.evaluate(CANVAS_RGB).split(" ", 2)
        header = b"P6\n%d %d\n255\n" % (int(width), int(height))
        return Image(header + base64.b64decode(data))

    def screenshot_png(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
