"""The Windows installer (build-win/pinvista-win-setup.exe) under wine, each class in a
fresh prefix of its own whose SERIALCOMM lists the ports the class names (never a real
one: COM1 is listed as the PC's own port, and no COM link but the test's board exists);
and the exe's icon, version information and manifest, read back from the built file."""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

from pvtest import CAPTION, REPO, Board, Display, Program, command_lines, lamps_lit, wait_until
from winetest import PROGRAM, WIN_BUILD, Wine, windows_status

SETUP = os.path.join(WIN_BUILD, "pinvista-win-setup.exe")
STAGE = os.path.join(WIN_BUILD, "zip", "pinvista-win")   # the zip's files, as installed
ASSETS = os.path.join(REPO, "assets")
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\pinvista"
SERIALCOMM = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"
PARALLEL_PORTS = r"HKLM\HARDWARE\DEVICEMAP\PARALLEL PORTS"
LINK = "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/pinvista.lnk"
FOLDER = "C:\\Programme Über Alles\\pin vista"   # spaces and a letter beyond ASCII


def project_version():
    with open(os.path.join(REPO, "CMakeLists.txt")) as f:
        return re.search(r"project\(pinvista VERSION ([0-9.]+)", f.read()).group(1)


def windows_path(unix_path):
    return "Z:" + unix_path.replace("/", "\\")


def read_link(path):
    """The strings of a shell link (.lnk, [MS-SHLLINK]) that it holds: its description,
    working folder, arguments and icon."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"L\0\0\0", "not a shell link: " + path
    flags, = struct.unpack_from("<I", data, 20)
    pos = 76
    if flags & 0x1:  # a target ID list
        size, = struct.unpack_from("<H", data, pos)
        pos += 2 + size
    if flags & 0x2:  # link info
        size, = struct.unpack_from("<I", data, pos)
        pos += size
    wide = flags & 0x80
    link = {}
    for bit, key in ((0x4, "description"), (0x8, "relative_path"), (0x10, "working_dir"),
                     (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count, = struct.unpack_from("<H", data, pos)
            size = count * 2 if wide else count
            text = data[pos + 2:pos + 2 + size].decode("utf-16-le" if wide else "latin-1")
            link[key] = text.rstrip("\0")
            pos += 2 + size
    return link


def wine_programs():
    """The command lines of the Windows programs running under wine."""
    return [b" ".join(argv).decode("utf-8", "replace").strip()
            for _, argv in command_lines() if argv and re.search(rb"\.exe$", argv[0], re.I)]


def files_under(folder):
    """Every file below folder, as paths relative to it."""
    return {os.path.relpath(os.path.join(d, name), folder)
            for d, _, names in os.walk(folder) for name in names}


display = None


def setUpModule():
    global display
    display = Display().__enter__()


def tearDownModule():
    display.__exit__(None, None, None)


class PrefixCase(unittest.TestCase):
    """A fresh wine prefix for the class, its SERIALCOMM holding PORTS alone."""
    PORTS = {}

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(SETUP):
            raise AssertionError(SETUP + " missing: scripts/build-win makes it")
        cls.wine = Wine(display, prefix=os.path.join(WIN_BUILD, "wineprefix-" + cls.__name__))
        cls.wine.__enter__()
        try:
            # Wine's serial driver makes SERIALCOMM, a volatile key, when the mount manager
            # starts, which wineboot does not wait for; until then a value cannot be added
            # (no lasting key can be made below HARDWARE). The parallel ports' key is made
            # next, once every serial port is in.
            if not wait_until(lambda: cls.reg("query", PARALLEL_PORTS).returncode == 0, 120, 0.5):
                raise AssertionError("wine's mount manager made no " + PARALLEL_PORTS)
            cls.reg("delete", SERIALCOMM, "/va", "/f", check=True)
            for device, port in cls.PORTS.items():
                cls.reg("add", SERIALCOMM, "/v", device, "/d", port, "/f", check=True)
            listed = cls.serialcomm()
            if listed != cls.PORTS:
                raise AssertionError("SERIALCOMM holds %r, not %r" % (listed, cls.PORTS))
        except BaseException:
            cls.wine.__exit__(None, None, None)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.wine.__exit__(None, None, None)

    @classmethod
    def reg(cls, *args, check=False):
        proc = subprocess.run(["wine", "reg"] + list(args), env=cls.wine.env, timeout=60,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if check and proc.returncode != 0:
            raise AssertionError("wine reg %s: status %d, %s" % (
                " ".join(args), proc.returncode, proc.stderr.decode("utf-8", "replace").strip()))
        return proc

    @classmethod
    def serialcomm(cls):
        """The ports SERIALCOMM lists, as {device: port}."""
        text = cls.reg("query", SERIALCOMM, check=True).stdout.decode("utf-8", "replace")
        return dict(re.findall(r"^\s+(\S+)\s+REG_SZ\s+(\S+)\s*$", text, re.M))

    def path(self, *parts):
        return os.path.join(self.wine.prefix, *parts)

    def key(self, name=UNINSTALL_KEY):
        """A registry key's values (strings and numbers), or None when there is no key."""
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "key.reg")
            if self.reg("export", name, windows_path(out), "/y").returncode != 0:
                return None
            with open(out, "rb") as f:
                text = f.read().decode("utf-16").replace("\r\n", "\n")
        values = {}
        for name, value in re.findall(r'^"((?:[^"\\]|\\.)*)"=(.*)$', text, re.M):
            if value.startswith("dword:"):
                values[name] = int(value[6:], 16)
            else:
                values[name] = re.sub(r"\\(.)", r"\1", value[1:-1])
        return values

    def setup(self, *args):
        """The installer run as an administrator types it at a command prompt (NSIS wants
        /D= last and unquoted: cmd passes it on as typed); its status and standard error."""
        line = " ".join([windows_path(SETUP)] + list(args))
        proc = self.cmd(line)
        err = proc.stderr.decode("utf-8", "replace")
        # cmd says it cannot recognize a command whose file it found when creating its
        # process failed (status 9009, of which wine keeps the low byte); seen under wine
        # on a loaded machine. Once more, said in the log.
        if windows_status(proc.returncode) == 9009 & 0xFF and "Can't recognize" in err:
            print("test_installer: wine could not start the setup (%s); once more" % err.strip(),
                  file=sys.stderr, flush=True)
            proc = self.cmd(line)
            err = proc.stderr.decode("utf-8", "replace")
        status = windows_status(proc.returncode)
        if status != 0 and not err:
            # The setup says why on standard error; with nothing there, what wine ran.
            err = "(nothing on stderr; wine's programs then: %s)" % wine_programs()
        return status, err

    def cmd(self, line):
        return subprocess.run(["wine", "cmd", "/c", line], env=self.wine.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=180)

    def listing(self):
        """Every folder and file of the prefix, but for wine's own registry files (always
        there, rewritten at will) and the COM links the tests make."""
        found = set()
        for d, dirs, names in os.walk(self.wine.prefix):
            rel = os.path.relpath(d, self.wine.prefix)
            if rel == "dosdevices":
                dirs[:] = []
                continue
            for name in dirs + names:
                if rel == "." and name.endswith(".reg"):
                    continue
                found.add(os.path.normpath(os.path.join(rel, name)))
        return found

    def installed(self, folder=FOLDER):
        return self.path("drive_c", *folder[3:].split("\\"))

    @staticmethod
    def is_open(path):
        """Whether a process (wine's server, for a file a wine program holds) has PATH open."""
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                fds = os.listdir("/proc/%s/fd" % pid)
            except OSError:
                continue
            for fd in fds:
                try:
                    if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == path:
                        return True
                except OSError:
                    pass
        return False


class Resources(unittest.TestCase):
    """The built exe's resources, as Explorer and its Properties page read them."""

    def resource(self, kind, raw=False):
        return subprocess.run(["wrestool", "-x", "-t", str(kind)] + (["--raw"] if raw else []) + [PROGRAM], check=True,
                              stdout=subprocess.PIPE, timeout=60).stdout

    def test_icon_is_the_linux_icons_picture_at_four_sizes(self):
        with tempfile.TemporaryDirectory() as tmp:
            ico = os.path.join(tmp, "pinvista.ico")
            with open(ico, "wb") as f:
                f.write(self.resource(14))  # the icon group, as an .ico
            listed = subprocess.run(["icotool", "-l", ico], check=True, stdout=subprocess.PIPE,
                                    text=True).stdout
            sizes = sorted(int(w) for w in re.findall(r"--width=(\d+)", listed))
            self.assertEqual(sizes, [16, 32, 48, 256], listed)
            subprocess.run(["icotool", "-x", "-o", tmp, ico], check=True)
            for size in sizes:
                with self.subTest(size=size):
                    got = [n for n in os.listdir(tmp) if "_%dx%dx" % (size, size) in n]
                    self.assertEqual(len(got), 1, os.listdir(tmp))
                    pixels = [subprocess.run(["convert", p, "-depth", "8", "rgba:-"], check=True,
                                             stdout=subprocess.PIPE).stdout
                              for p in (os.path.join(tmp, got[0]),
                                        os.path.join(ASSETS, "pinvista-%d.png" % size))]
                    self.assertEqual(len(pixels[0]), size * size * 4)
                    # The colour of a wholly transparent pixel is not kept: not compared.
                    seen = [[p[i:i + 4] if p[i + 3] else b"\0" * 4 for i in range(0, len(p), 4)]
                            for p in pixels]
                    self.assertTrue(seen[0] == seen[1], "not assets/pinvista-%d.png" % size)

    def test_version_information_has_the_projects_version(self):
        data = self.resource(16, raw=True)
        version = project_version()
        major, minor, patch = (int(n) for n in version.split("."))
        fixed = data.index(struct.pack("<I", 0xFEEF04BD))
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", data, fixed + 8)
        self.assertEqual((file_ms, file_ls), ((major << 16) | minor, patch << 16))
        self.assertEqual((product_ms, product_ls), (file_ms, file_ls))
        text = data.decode("utf-16-le", "replace")
        strings = dict(re.findall(r"([A-Za-z]+)\x00+([^\x00]+)\x00", text))
        self.assertEqual(strings.get("ProductName"), "pinvista")
        self.assertEqual(strings.get("FileVersion"), version)
        self.assertEqual(strings.get("ProductVersion"), version)
        self.assertEqual(strings.get("OriginalFilename"), "pinvista-win.exe")
        self.assertIn("GNU GPL version 3 or later", strings.get("LegalCopyright", ""))
        self.assertTrue(strings.get("FileDescription"))

    def test_manifest_asks_for_no_elevation(self):
        manifest = self.resource(24, raw=True).decode("utf-8")
        self.assertIn('level="asInvoker"', manifest)
        self.assertIn('version="%s.0"' % project_version(), manifest)
        self.assertNotIn("dpiAware", manifest.split("-->", 1)[1])


class InstallOpenRemove(PrefixCase):
    maxDiff = None
    """An install, the panel started from its Start menu entry, a second install over it,
    and the uninstall, in one prefix: an Uno's USB port and the PC's own COM1 listed."""
    PORTS = {"\\Device\\Serial0": "COM1", "\\Device\\USBSER000": "COM7"}

    def assert_installed(self, port_argument, port, extra=()):
        folder = self.installed()
        self.assertEqual(files_under(folder), files_under(STAGE) | {"uninstall.exe"} | set(extra))
        with open(os.path.join(folder, "pinvista-win.exe"), "rb") as a, \
                open(os.path.join(STAGE, "pinvista-win.exe"), "rb") as b:
            self.assertTrue(a.read() == b.read(), "the installed exe is not the zip's")
        programs = os.path.dirname(self.path(LINK))
        self.assertEqual([n for n in os.listdir(programs) if "pinvista" in n], ["pinvista.lnk"])
        link = read_link(self.path(LINK))
        self.assertEqual(link.get("arguments"), port_argument)
        self.assertEqual(link.get("working_dir"), FOLDER)
        self.assertEqual(link.get("icon"), FOLDER + "\\pinvista-win.exe")
        key = self.key()
        self.assertIsNotNone(key, "no Uninstall key")
        size = sum(os.path.getsize(os.path.join(folder, f)) for f in files_under(folder))
        self.assertAlmostEqual(key.pop("EstimatedSize"), size / 1024, delta=size / 1024 * 0.1)
        self.assertEqual(key, {
            "DisplayName": "pinvista", "DisplayVersion": project_version(),
            "Publisher": "The pinvista developers",
            "DisplayIcon": FOLDER + "\\pinvista-win.exe,0", "InstallLocation": FOLDER,
            "UninstallString": '"%s\\uninstall.exe"' % FOLDER,
            "QuietUninstallString": '"%s\\uninstall.exe" /S' % FOLDER,
            "Port": port, "NoModify": 1, "NoRepair": 1})

    def open_from_link(self, com):
        """The panel started as the Start menu starts it (the shell opens the link; the
        test stands in another folder), on a board at COM<com>: its lamps light."""
        board = Board().__enter__()
        self.addCleanup(board.close)
        self.wine.map_com(com, board.path)
        self.addCleanup(self.wine.map_com, com, None)
        prog = Program("start", "/unix", self.path(LINK), program="wine", display=display,
                       env=self.wine.env, cwd=tempfile.gettempdir()).__enter__()
        self.addCleanup(prog.__exit__, None, None, None)
        # Replies after the first poll are read (those before it go with the purge).
        self.assertTrue(wait_until(lambda: any(c == b"IPORTB" for _, c in board.commands()), 30),
                        "no poll on COM%d: %r" % (com, board.received))
        board.send(b"PORTC=63\r\n")
        lit = {"An%d" % i for i in range(6)}
        shot = prog.wait_for_screen(lambda s: lamps_lit(s) == lit, timeout=20)
        self.assertEqual(lamps_lit(shot), lit)
        prog.key("Escape")
        gone = lambda: not subprocess.run(["xdotool", "search", "--name", "^%s$" % CAPTION],
                                          env=prog.env, stdout=subprocess.PIPE).stdout.strip()
        self.assertTrue(wait_until(gone, 30), "the window stayed after Escape")

    def test_install_open_reinstall_uninstall(self):
        before = self.listing()
        status, err = self.setup("/S", "/D=" + FOLDER)
        self.assertEqual(status, 0, err)
        # The Uno's port, not the PC's own COM1.
        self.assert_installed("COM7", "COM7")
        self.open_from_link(7)

        # Again over it, with another port; a file of the user's in the folder.
        notes = os.path.join(self.installed(), "my notes.txt")
        with open(notes, "w") as f:
            f.write("mine\n")
        status, err = self.setup("/S", "/PORT=COM12", "/D=" + FOLDER)
        self.assertEqual(status, 0, err)
        self.assert_installed("\\\\.\\COM12", "COM12", extra={"my notes.txt"})

        # The uninstall as "Apps & features" runs it silently. Its launcher returns at once
        # (it runs a copy of itself from the temp folder): done when the key is gone, the
        # last thing it removes.
        # (The command, as the key holds it, is checked above; run here by its Unix path,
        # as wine would quote its quotes on the way to cmd.)
        # Until the launcher has ended, its file cannot be deleted; on a busy machine the
        # copy gets there first. As here: the file is held for some 8 s (cmd's input
        # redirection opens it without delete sharing; ping waits), well within the time
        # the copy keeps trying, while the copy runs. (Named from the folder it is in:
        # wine's cmd finds no file by a path with a letter beyond ASCII in a redirection.)
        held = subprocess.Popen(["wine", "cmd", "/c",
                                 "ping -n 9 -w 500 127.0.0.1 >nul <uninstall.exe"],
                                cwd=self.installed(), env=self.wine.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(held.wait, 60)
        self.addCleanup(held.kill)
        self.assertTrue(wait_until(lambda: self.is_open(
            os.path.join(self.installed(), "uninstall.exe")), 30))
        proc = subprocess.run(["wine", os.path.join(self.installed(), "uninstall.exe"), "/S"],
                              env=self.wine.env, timeout=120,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(windows_status(proc.returncode), 0, proc.stderr)
        self.assertTrue(wait_until(lambda: self.key() is None, 60), "the Uninstall key stayed")
        # Every file it installed, the link and the key are gone; the user's file stays,
        # and with it its folder. The uninstaller's own copy in the temp folder goes at the
        # next start of Windows, as it asked (wineboot -r: what a restart does).
        self.assertEqual(files_under(self.installed()), {"my notes.txt"})
        temp = [p for p in self.listing() - before if "Temp" in p.split(os.sep)]
        self.assertTrue(temp and all(p.split(os.sep)[-1].startswith(("~nsu", "Un")) for p in temp),
                        temp)
        subprocess.run(["wineboot", "-r"], env=self.wine.env, timeout=120, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Its file goes; wine leaves the empty folder it was in (Windows removes it too).
        added = self.listing() - before
        left = {p for p in added if p in temp and os.path.isdir(self.path(p))
                and not os.listdir(self.path(p))}
        folders = {os.path.join("drive_c", "Programme Über Alles"),
                   os.path.join("drive_c", "Programme Über Alles", "pin vista")}
        self.assertEqual(added - folders - left, {os.path.relpath(notes, self.wine.prefix)})
        self.assertEqual(before - self.listing(), set())


class Failures(PrefixCase):
    """Installs that cannot be done end with status 2 and their reason, and change nothing;
    with only the PC's own COM1 listed, the entry opens COM3."""
    PORTS = {"\\Device\\Serial0": "COM1"}

    def test_failed_installs_leave_nothing(self):
        with open(self.path("drive_c", "a file"), "w") as f:
            f.write("not a folder\n")
        os.symlink("/proc", self.path("dosdevices", "r:"))  # a drive no one may write to
        self.addCleanup(os.remove, self.path("dosdevices", "r:"))
        cases = [(("/S", "/D=C:\\a file\\pin vista"),
                  "cannot install into C:\\a file\\pin vista: it cannot be made a folder"),
                 (("/S", "/D=R:\\pin vista"), "cannot write to R:\\pin vista"),
                 (("/S", "/PORT=COM0", "/D=" + FOLDER), "/PORT=COM0: not a port name")]
        before, key = self.listing(), self.key()
        for args, message in cases:
            with self.subTest(args=args):
                status, err = self.setup(*args)
                self.assertEqual(status, 2, err)
                self.assertIn("pinvista setup: " + message, err)
                self.assertEqual(self.listing(), before)
                self.assertEqual(self.key(), key)

    def test_default_port_is_com3(self):
        status, err = self.setup("/S", "/D=C:\\pinvista")
        self.assertEqual(status, 0, err)
        self.assertEqual(read_link(self.path(LINK)).get("arguments"), "COM3")


if __name__ == "__main__":
    unittest.main()
