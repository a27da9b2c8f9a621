#!/usr/bin/env python3
"""The Debian package as a user meets it: its control data and files, its debug symbols'
package, apt resolving it against a clean package set of its release, and its programs
unpacked (dpkg-deb -x) and run from an unrelated folder under Xvfb. Installing, running
and purging it are the autopkgtests' (debian/tests) and piuparts'; lintian, the release's
own, is scripts/lintian's (tests/whole: lintian_RELEASE_ARCH).

Usage: tests/package/test_package.py DEB    (tests/package/suite.sh runs this)
Environment: PINVISTA_BUILD (a build folder of the tree, for the harness's reference
pictures), PYTHONPATH including tests/harness; PINVISTA_CHANGES, the .changes beside DEB;
PINVISTA_OTHER_RELEASE set when DEB is of another Debian release than the machine's (its
programs do not run on this machine's libraries: the checks that run them are left out,
unless they run emulated). Ends with a line "N passed, N failed".

A package of another architecture (the Raspberry Pi's) runs under qemu-user:
PINVISTA_EMULATOR ("qemu-aarch64 -L ROOT") runs its programs, which in the unpacked tree
are put behind a wrapper of that name so that the package's own launchers run them;
PINVISTA_APT_CONFIG is the apt configuration of that architecture's clean package set;
PINVISTA_NATIVE_DEB is this machine's package of the same release, whose files it must
have.
"""

import email.utils
import gzip
import os
import posixpath
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

import debianfacts

from pvtest import (BUILD, REPO, Board, Program, WindowTestCase, assert_demo_runs,
                    assert_no_sound_device_end, assert_shows, mapped_libraries, click_button,
                    box_shows, button_state, no_sound_device_runs, sdl12_compat_dir,
                    sdl12_file_folder, sdl12_is_compat, start_lines, wait_until)

DEB = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.environ.get("PINVISTA_DEB", "")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
# The font's package: fonts-dejavu-mono where Debian has it (13 on), fonts-dejavu-core before.
FONT_DEPENDS = "fonts-dejavu-mono | fonts-dejavu-core"
FONT_PACKAGE = debianfacts.font_package(os.environ.get("PINVISTA_RELEASE"))
APPSTREAM_ID = "io.github.pinvista.pinvista"
# AppStream 1.0 (Debian 13) warns of a component without a homepage; the project has no
# site, so it names none (nor does debian/control), and that one warning is expected there.
NO_HOMEPAGE = ": url-homepage-missing"
# sdl12-compat's folder: its own on Debian 12, the system's library folder on Debian 13.
COMPAT_DIR = os.environ.get("PINVISTA_SDL12_COMPAT_DIR") or sdl12_compat_dir()
EMULATOR = os.environ.get("PINVISTA_EMULATOR", "").split()
APT_CONFIG = os.environ.get("PINVISTA_APT_CONFIG")
NATIVE_DEB = os.environ.get("PINVISTA_NATIVE_DEB")
CHANGES = os.environ.get("PINVISTA_CHANGES") or re.sub(r"\.deb$", ".changes", DEB)
# A package of another release runs here only emulated, in the root it was built in.
RUNS_HERE = bool(EMULATOR) or not os.environ.get("PINVISTA_OTHER_RELEASE")
PROGRAMS = ["pinvista", "pinvista-board"]  # the package's two ELF programs
RELEASE = os.environ.get("PINVISTA_RELEASE") or debianfacts.own_release()
# The changelog's version with the release's suffix: each release's build a version of its own.
with open(os.path.join(REPO, "debian/changelog")) as f:
    VERSION = re.match(r"pinvista \(([^)]*)\)", f.readline()).group(1) + "~deb%su1" % (
        debianfacts.releases()[RELEASE])
# Every file the package installs (symlinks included), below /.
FILES = {
    "usr/bin/pinvista", "usr/bin/pinvista-board", "usr/bin/pinvista-demo",
    "usr/lib/pinvista/pinvista", "usr/lib/pinvista/pinvista-board",
    "usr/lib/pinvista/virtual-board.bash",
    "usr/share/pinvista/pvista2.jpg", "usr/share/pinvista/pvista1.png",
    "usr/share/pinvista/lumo.ttf", "usr/share/pinvista/pit.wav",
    "usr/share/pinvista/firmware/pinvista_board.elf",
    "usr/share/pinvista/firmware/pinvista_board.hex",
    "usr/share/pinvista/firmware/optiboot_atmega328.hex",
    "usr/share/pinvista/firmware/pinvista_board/pinvista_board.ino",
    "usr/share/applications/io.github.pinvista.pinvista.desktop",
    "usr/share/metainfo/io.github.pinvista.pinvista.metainfo.xml",
    "usr/share/icons/hicolor/48x48/apps/pinvista.png",
    "usr/share/icons/hicolor/64x64/apps/pinvista.png",
    "usr/share/icons/hicolor/128x128/apps/pinvista.png",
    "usr/share/icons/hicolor/256x256/apps/pinvista.png",
    "usr/share/icons/hicolor/scalable/apps/pinvista.svg",
    "usr/share/man/man1/pinvista.1.gz", "usr/share/man/man1/pinvista-board.1.gz",
    "usr/share/man/man1/pinvista-demo.1.gz",
    "usr/share/doc/pinvista/copyright", "usr/share/doc/pinvista/changelog.Debian.gz",
    "usr/share/doc/pinvista/README.md.gz",
    "usr/share/lintian/overrides/pinvista",
}
# Libraries the programs link, whose packages dpkg-shlibdeps must have found.
LIBRARY_PACKAGES = ["libc6", "libsdl1.2debian", "libsdl-image1.2", "libsdl-ttf2.0-0",
                    "libsdl-mixer1.2", "libsimavr2", "libstdc++6"]
REPLIES = [(b"PORTB=42\r\nPORTC=37\r\nPORTD=128\r\n",
            {"Dig9", "Dig11", "Dig13", "An0", "An2", "An5", "Dig7"},
            ["PORTB=42", "PORTC=37", "PORTD=128"]),
           (b"PORTB=1\r\nPORTC=0\r\nPORTD=12\r\n", {"Dig8", "Dig2", "Dig3"},
            ["PORTB=1", "PORTC=0", "PORTD=12"])]


def run(*args, **kw):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **kw)


def unpack(target):
    subprocess.run(["dpkg-deb", "-x", DEB, target], check=True)


def binary(root, name):
    """The file of the unpacked program `name` that really runs."""
    path = os.path.join(root, "usr/lib/pinvista", name)
    return path + ".target" if EMULATOR else path


def unpack_to_run(target):
    """The package unpacked to run its programs: the font its relative link points to is
    put where it points, in the tree (as the font's package would put it on a system);
    under emulation each program is moved to NAME.target and NAME becomes a wrapper that
    runs it under the emulator (argv[0] as the launchers give it), as a binfmt handler
    would, so the launchers run unchanged."""
    unpack(target)
    font = os.path.join(target, FONT.lstrip("/"))
    os.makedirs(os.path.dirname(font), exist_ok=True)
    os.symlink(os.path.realpath(FONT), font)
    for name in PROGRAMS if EMULATOR else []:
        path = os.path.join(target, "usr/lib/pinvista", name)
        os.rename(path, binary(target, name))
        with open(path, "w") as f:
            f.write("#!/bin/sh\nexec %s -0 %s %s \"$@\"\n" % (
                " ".join(EMULATOR), name, binary(target, name)))
        os.chmod(path, 0o755)


class Contents(unittest.TestCase):
    def test_control_fields_and_files(self):
        field = lambda name: run("dpkg-deb", "-f", DEB, name).stdout.strip()
        self.assertEqual(field("Package"), "pinvista")
        self.assertEqual(field("Version"), VERSION)
        self.assertEqual(os.path.basename(DEB), "pinvista_%s_%s.deb" % (VERSION, field("Architecture")))
        depends = field("Depends").split(", ")
        for package in LIBRARY_PACKAGES:
            self.assertIn(package, [d.split()[0] for d in depends])
        self.assertIn(FONT_DEPENDS, depends)
        # Only the sources whose licences the firmware carries: the Arduino core and
        # Optiboot, both arduino-core-avr's.
        self.assertRegex(field("Built-Using"), r"^arduino-core-avr \(= [^ ,()]+\)$")

        listing = run("dpkg-deb", "--contents", DEB).stdout.splitlines()
        files = {}
        for line in listing:
            mode, owner, _, _, _, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if not mode.startswith("d"):
                files[path[2:].split(" -> ")[0]] = (mode, path)
        self.assertEqual(set(files), FILES)
        link = files["usr/share/pinvista/lumo.ttf"][1].split(" -> ")[1]
        self.assertFalse(link.startswith("/"), link)  # relative, as policy 10.5 wants
        self.assertEqual(posixpath.normpath(posixpath.join("/usr/share/pinvista", link)), FONT)
        for name in ("usr/bin/pinvista", "usr/lib/pinvista/pinvista"):
            self.assertEqual(files[name][0], "-rwxr-xr-x", name)

    def test_copyright_is_machine_readable_and_names_both_licences(self):
        with tempfile.TemporaryDirectory() as root:
            unpack(root)
            with open(os.path.join(root, "usr/share/doc/pinvista/copyright")) as f:
                text = f.read()
            with gzip.open(os.path.join(root, "usr/share/doc/pinvista/changelog.Debian.gz"), "rt") as f:
                self.assertEqual(f.readline(), "pinvista (%s) %s; urgency=medium\n" % (VERSION, RELEASE))
        self.assertTrue(text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        paragraphs = [p for p in text.split("\n\n") if p.strip()]
        licences = {p.split("\n")[0] for p in paragraphs if p.startswith("License:")}
        self.assertIn("License: GPL-3+", licences)
        self.assertIn("License: bitstream-vera", licences)
        main = next(p for p in paragraphs if p.startswith("Files: *\n"))
        self.assertIn("License: GPL-3+", main)

    @unittest.skipUnless(NATIVE_DEB and os.path.realpath(NATIVE_DEB) != os.path.realpath(DEB),
                         "no package of another architecture to compare with")
    def test_same_files_as_this_machines_package(self):
        """The same files as the machine's own package, and all but the two programs the
        same bytes: firmware, bootloader, launchers, data, pages."""
        with tempfile.TemporaryDirectory() as here, tempfile.TemporaryDirectory() as native:
            unpack(here)
            subprocess.run(["dpkg-deb", "-x", NATIVE_DEB, native], check=True)
            def tree(root):
                return {os.path.relpath(os.path.join(d, f), root)
                        for d, _, files in os.walk(root) for f in files}
            self.assertEqual(tree(here), tree(native))
            for path in sorted(tree(here)):
                a, b = os.path.join(here, path), os.path.join(native, path)
                if os.path.islink(a):
                    self.assertEqual(os.readlink(a), os.readlink(b), path)
                    continue
                with open(a, "rb") as fa, open(b, "rb") as fb:
                    da, db = fa.read(), fb.read()
                if path in ("usr/lib/pinvista/" + n for n in PROGRAMS):
                    self.assertTrue(da.startswith(b"\x7fELF"), path)
                    self.assertNotEqual(da, db, path)
                else:
                    self.assertEqual(da, db, path)

    def test_source_package_is_quilt_with_the_upstream_tarball_from_git(self):
        """The .changes carries the source package: a 3.0 (quilt) .dsc of this version,
        its Debian part, and the upstream tarball that git archive makes (the whole tree
        under pinvista-UPSTREAM/ but debian/, the Debian part's), the same bytes each time
        it is made."""
        folder = os.path.dirname(CHANGES)
        with open(CHANGES) as f:
            names = {line.split()[-1] for line in f.read().split("Files:")[1].splitlines()
                     if line.startswith(" ")}
        upstream = VERSION.split("-")[0]
        orig = "pinvista_%s.orig.tar.xz" % upstream
        self.assertLessEqual({"pinvista_%s.dsc" % VERSION, "pinvista_%s.debian.tar.xz" % VERSION,
                              orig}, names)
        with open(os.path.join(folder, "pinvista_%s.dsc" % VERSION)) as f:
            dsc = f.read()
        self.assertRegex(dsc, r"(?m)^Format: 3\.0 \(quilt\)$")
        self.assertRegex(dsc, r"(?m)^Version: %s$" % re.escape(VERSION))
        listing = run("tar", "-tJf", os.path.join(folder, orig)).stdout.splitlines()
        self.assertTrue(all(n.startswith("pinvista-%s/" % upstream) for n in listing))
        for name in ("CMakeLists.txt", "src/main/main.cpp"):
            self.assertIn("pinvista-%s/%s" % (upstream, name), listing)
        self.assertFalse([n for n in listing if n.startswith("pinvista-%s/debian/" % upstream)])
        with tempfile.TemporaryDirectory() as out:
            made = [os.path.join(out, n) for n in ("a.tar.xz", "b.tar.xz")]
            for path in made:
                subprocess.run([os.path.join(REPO, "scripts/lib/upstream-tarball"), path], check=True)
            with open(made[0], "rb") as a, open(made[1], "rb") as b:
                self.assertEqual(a.read(), b.read())

    def test_debug_symbols_are_in_the_dbgsym_package(self):
        """The two programs are stripped, and pinvista-dbgsym holds their debug
        information under their build ids, where gdb and debuginfod look for it."""
        dbgsym = os.path.join(os.path.dirname(DEB), os.path.basename(DEB).replace(
            "pinvista_", "pinvista-dbgsym_", 1))
        self.assertTrue(os.path.isfile(dbgsym), dbgsym)
        self.assertEqual(run("dpkg-deb", "-f", dbgsym, "Depends").stdout.strip(),
                         "pinvista (= %s)" % VERSION)
        with tempfile.TemporaryDirectory() as root:
            unpack(root)
            subprocess.run(["dpkg-deb", "-x", dbgsym, root], check=True)
            for name in PROGRAMS:
                with self.subTest(name):
                    path = os.path.join(root, "usr/lib/pinvista", name)
                    sections = run("readelf", "-S", "-W", path).stdout
                    self.assertNotIn(".debug_info", sections)
                    notes = run("readelf", "-n", path).stdout
                    build_id = re.search(r"Build ID: ([0-9a-f]+)", notes).group(1)
                    debug = os.path.join(root, "usr/lib/debug/.build-id", build_id[:2],
                                         build_id[2:] + ".debug")
                    self.assertIn(".debug_info", run("readelf", "-S", "-W", debug).stdout)

    def test_desktop_entry_and_manual_pages(self):
        with tempfile.TemporaryDirectory() as root:
            unpack(root)
            desktop = os.path.join(root, "usr/share/applications/%s.desktop" % APPSTREAM_ID)
            check = run("desktop-file-validate", desktop)
            self.assertEqual((check.returncode, check.stdout), (0, ""))
            with open(desktop) as f:
                entry = f.read()
            self.assertIn("\nExec=pinvista-demo\n", entry)
            self.assertIn("\nIcon=pinvista\n", entry)
            pages = {"pinvista": ["OPTIONS", "SERIAL LINE", "EXIT STATUS", "FILES", "dialout",
                                  "9600 baud", "255"],
                     "pinvista-board": ["OPTIONS", "PIN SCRIPTS", "EXIT STATUS", "FILES",
                                        "--script", "--bootloader"],
                     "pinvista-demo": ["OPTIONS", "EXIT STATUS", "--script"]}
            for page, words in pages.items():
                with self.subTest(page):
                    path = os.path.join(root, "usr/share/man/man1/%s.1.gz" % page)
                    shown = subprocess.run(["man", "--warnings", "-l", path],
                                           env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8",
                                                    MAN_KEEP_FORMATTING="", PAGER="cat"),
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           text=True)
                    self.assertEqual((shown.returncode, shown.stderr), (0, ""))
                    # Joined again where man hyphenated, and spaced evenly.
                    text = re.sub(r"\u2010\n\s*", "", shown.stdout).replace("\u2010", "-")
                    text = " ".join(text.split())
                    for word in words:
                        self.assertIn(word, text)
            # The README as the source tree has it, compressed as Debian keeps documents.
            with gzip.open(os.path.join(root, "usr/share/doc/pinvista/README.md.gz")) as f, \
                    open(os.path.join(REPO, "README.md"), "rb") as readme:
                self.assertEqual(f.read(), readme.read())

    @unittest.skipUnless(RUNS_HERE, "this machine's apt lists are of another release")
    def test_apt_resolves_it_on_a_clean_package_set(self):
        # An empty dpkg status: apt must find every dependency, and theirs, in the archive
        # (another architecture's: its own apt configuration and lists).
        env = dict(os.environ, APT_CONFIG=APT_CONFIG) if APT_CONFIG else None
        lists = run("apt-config", "shell", "L", "Dir::State::Lists/d",
                    env=env).stdout.strip()[3:-1]  # L='/var/lib/apt/lists/'
        if not any(n.endswith("_Packages") or "_Packages." in n for n in os.listdir(lists)):
            self.skipTest("no apt package lists (apt-get update)")
        with tempfile.NamedTemporaryFile() as empty:
            sim = run("apt-get", "install", "--simulate", "--no-install-recommends",
                      "-o", "Dir::State::status=" + empty.name, DEB, env=env)
        self.assertEqual(sim.returncode, 0, sim.stdout)
        self.assertIn("Inst pinvista ", sim.stdout)
        for package in LIBRARY_PACKAGES + [FONT_PACKAGE]:
            self.assertIn("Inst %s " % package, sim.stdout)


def changelog_releases(root):
    """(upstream version, date of its first entry) of each version in the package's
    changelog, newest first."""
    doc = os.path.join(root, "usr/share/doc/pinvista")
    name = next(n for n in ("changelog.Debian.gz", "changelog.gz")
                if os.path.exists(os.path.join(doc, n)))
    with gzip.open(os.path.join(doc, name), "rt") as f:
        text = f.read()
    releases = []
    for version, date in re.findall(r"^pinvista \(([^)]+)\).*?^ -- .*?>  (.+)$", text,
                                    re.M | re.S):
        upstream = version.split(":")[-1].rsplit("-", 1)[0]
        day = email.utils.parsedate_to_datetime(date).date().isoformat()
        if releases and releases[-1][0] == upstream:
            releases[-1] = (upstream, day)  # an older entry of the same version
        else:
            releases.append((upstream, day))
    return releases


class AppStream(unittest.TestCase):
    """What software centres take from the package: the metainfo, valid without a warning,
    and composed from the installed files as the archive's generator does."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pinvista-appstream-")
        self.addCleanup(shutil.rmtree, self.root)
        unpack(self.root)
        self.metainfo = os.path.join(self.root, "usr/share/metainfo",
                                     APPSTREAM_ID + ".metainfo.xml")

    def test_metainfo_is_valid_and_says_what_the_package_has(self):
        check = run("appstreamcli", "validate", "--pedantic", "--no-net", "--no-color",
                    self.metainfo)
        issues = [l for l in check.stdout.splitlines() if re.match(r"\s*[EW]: ", l)
                  and not l.endswith(NO_HOMEPAGE)]
        self.assertEqual(issues, [], check.stdout)
        component = ET.parse(self.metainfo).getroot()
        self.assertEqual(component.findtext("id"), APPSTREAM_ID)
        launchable = component.findtext("launchable")
        self.assertTrue(os.path.isfile(os.path.join(self.root, "usr/share/applications",
                                                    launchable)), launchable)
        self.assertEqual(sorted(b.text for b in component.iter("binary")),
                         sorted(os.listdir(os.path.join(self.root, "usr/bin"))))
        self.assertEqual([(r.get("version"), r.get("date")) for r in component.iter("release")],
                         changelog_releases(self.root))

    def test_composed_from_the_installed_files_with_its_icon(self):
        out = os.path.join(self.root, "out")
        compose = run("appstreamcli", "compose", "--no-net", "--no-color", "--print-report=full",
                      "--origin=pinvista", "--result-root=" + out, self.root)
        self.assertEqual(compose.returncode, 0, compose.stdout)
        self.assertEqual([l for l in compose.stdout.splitlines()
                          if re.match(r"\s*[EW]: ", l) and not l.endswith(NO_HOMEPAGE)], [],
                         compose.stdout)
        catalog = next(os.path.join(d, f) for d, _, files in os.walk(out) for f in files
                       if f == "pinvista.xml.gz")
        with gzip.open(catalog) as f:
            components = ET.parse(f).getroot().findall("component")
        self.assertEqual([c.findtext("id") for c in components], [APPSTREAM_ID])
        icons = {(i.get("type"), i.get("width")): i.text for i in components[0].iter("icon")}
        self.assertEqual(icons.get(("stock", None)), "pinvista")
        for size in ("64", "128"):
            name = icons.get(("cached", size))
            self.assertIsNotNone(name, icons)
            cached = os.path.join(os.path.dirname(os.path.dirname(catalog)), "icons",
                                  "pinvista", "%sx%s" % (size, size), name)
            self.assertTrue(os.path.isfile(cached), cached)


@unittest.skipUnless(RUNS_HERE, "a package of another release: its autopkgtests run it")
class Unpacked(WindowTestCase):
    """The package unpacked into a folder of its own, run from another folder."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pinvista-root-")
        self.elsewhere = tempfile.mkdtemp(prefix="pinvista-user-")
        self.addCleanup(shutil.rmtree, self.root)
        self.addCleanup(shutil.rmtree, self.elsewhere)
        unpack_to_run(self.root)

    def test_panel_on_a_board_named_by_a_relative_path(self):
        panel_on_a_fake_board(self, os.path.join(self.root, "usr/bin/pinvista"),
                              self.elsewhere)

    def test_disk_audio_file_stays_in_the_users_folder(self):
        """SDL_AUDIODRIVER=disk makes SDL write the sound to sdlaudio.raw in the working
        directory, which for the program is its data folder (read-only when installed):
        the file must come where the user is, with either SDL 1.2 (sdl12-compat writes
        it at 44100 Hz, classic SDL 1.2 at 22050 Hz)."""
        raw = os.path.join(self.elsewhere, "sdlaudio.raw")
        runs = [("the system's SDL 1.2", {})]
        if COMPAT_DIR:
            runs.append(("sdl12-compat", {"LD_LIBRARY_PATH": COMPAT_DIR}))
        for name, env in runs:
            with self.subTest(name), Board() as board:
                env = dict(env, SDL_AUDIODRIVER="disk")
                with Program(os.path.relpath(board.path, self.elsewhere), display=self.display,
                             cwd=self.elsewhere, env=env,
                             program=os.path.join(self.root, "usr/bin/pinvista")) as prog:
                    prog.wait_for_output("MODO LINUX\n")
                    sdl = [p for p in mapped_libraries(prog.proc.pid)
                           if os.path.basename(p).startswith("libSDL-1.2.so")]
                    self.assertEqual(len(sdl), 1, sdl)
                    if env.get("LD_LIBRARY_PATH"):
                        self.assertTrue(sdl12_is_compat(sdl[0]), sdl)
                        self.assertEqual(os.path.dirname(os.path.realpath(sdl[0])),
                                         sdl12_file_folder(COMPAT_DIR))
                    self.assertTrue(wait_until(lambda: os.path.isfile(raw)
                                               and os.path.getsize(raw) > 0, 10))
                    prog.key("Escape")
                    self.assertEqual(prog.wait(), 0)
                self.assertFalse(os.path.lexists(
                    os.path.join(self.root, "usr/share/pinvista/sdlaudio.raw")))
                os.remove(raw)

    def test_no_sound_device_ends_saying_how_to_run_without_sound(self):
        with Board() as board:
            head = start_lines("pinvista", board.path, device=board.path)
            for name, env in no_sound_device_runs(self.elsewhere, COMPAT_DIR):
                with self.subTest(name):
                    ran = subprocess.run([os.path.join(self.root, "usr/bin/pinvista"), board.path],
                                         cwd=self.elsewhere, env=dict(self.display.env(), **env),
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, timeout=60)
                    assert_no_sound_device_end(self, ran.returncode, ran.stdout, ran.stderr,
                                               head)

    def test_the_users_options_come_last(self):
        """The board's wrapper puts the installed firmware first, so a --firmware given
        wins; the demo hands its options to the board and says when it did not start."""
        bin_dir = os.path.join(self.root, "usr/bin")
        board = run(os.path.join(bin_dir, "pinvista-board"), "--firmware", "no-such.elf",
                    cwd=self.elsewhere, stdin=subprocess.DEVNULL, timeout=30)
        self.assertEqual(board.returncode, 2, board.stdout)
        self.assertIn("no-such.elf", board.stdout)
        demo = run(os.path.join(bin_dir, "pinvista-demo"), "--script", "no-such.txt",
                   cwd=self.elsewhere, stdin=subprocess.DEVNULL, timeout=30)
        self.assertEqual(demo.returncode, 1, demo.stdout)
        self.assertIn("no-such.txt", demo.stdout)
        self.assertIn("pinvista-demo: the virtual board did not start", demo.stdout)

    def test_demo_shows_the_virtual_boards_pins(self):
        board_binary = binary(self.root, "pinvista-board")
        prog = Program(display=self.display, cwd=self.elsewhere,
                       program=os.path.join(self.root, "usr/bin/pinvista-demo")).__enter__()
        self.addCleanup(prog.__exit__, None, None, None)
        # The picture is kept in the build folder, named for the package: the suites of
        # each release and architecture run side by side.
        picture = os.path.join(BUILD, "pinvista-demo-%s.png" % os.path.basename(DEB)[:-4])
        assert_demo_runs(self, prog, board_binary, emulated=bool(EMULATOR),
                         screenshot=picture if os.path.isdir(BUILD) else None)


@unittest.skipUnless(EMULATOR[:1] == ["qemu-arm"], "the armhf package only")
class ArmV7(unittest.TestCase):
    """Debian's armhf is ARMv7: the Pi 2 and later run it, the Pi 1 and Zero (ARMv6,
    the ARM1176) do not, down to the loader: they die of an illegal instruction."""

    def test_runs_on_a_cortex_a7_and_not_on_an_arm1176(self):
        with tempfile.TemporaryDirectory() as root:
            unpack(root)
            env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
            for cpu, status in (("cortex-a7", 255), ("arm1176", -signal.SIGILL)):
                with self.subTest(cpu):
                    ran = run(EMULATOR[0], "-cpu", cpu, *EMULATOR[1:],
                              os.path.join(root, "usr/lib/pinvista/pinvista"), "/no-such-port",
                              env=env, cwd=os.path.join(root, "usr/share/pinvista"), timeout=60)
                    self.assertEqual(ran.returncode, status, ran.stdout)
                    if status == 255:
                        self.assertIn("Error puerto de comunicaciones", ran.stdout)


def panel_on_a_fake_board(test, program, folder):
    """pinvista at `program`, started in `folder` on a fake board named relative to it:
    its lines, its window, the lamps following the replies, ".3 S" setting 300 ms, Escape
    ending it with 0."""
    with Board() as board:
        device = os.path.relpath(board.path, folder)
        test.assertFalse(device.startswith("/"))
        prog = test.launch(device, cwd=folder, program=program)
        name = os.path.basename(program)
        test.assertEqual(prog.output, ("%s\n%s\nControlador Arduino mediante interfaz %s\n"
                                       "MODO LINUX\n" % (name, board.path, board.path)).encode())
        test.assertEqual(prog.window_size(), (640, 480))
        test.assertTrue(board.wait_for_commands(1, 10), "no start-up command")
        for data, lit, boxes in REPLIES:
            board.send(data)
            assert_shows(test, prog, lit, boxes, data)
        held, _, released = click_button(prog, ".3 S")
        test.assertEqual(button_state(held, ".3 S"), "pressed")
        test.assertTrue(box_shows(released, 3, "300 mS"))
        prog.key("Escape")
        test.assertEqual(prog.wait(), 0)


if __name__ == "__main__":
    if not os.path.isfile(DEB):
        sys.exit("usage: test_package.py DEB")
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    failed = len(result.failures) + len(result.errors)
    print("%d passed, %d failed" % (result.testsRun - failed - len(result.skipped), failed))
    sys.exit(1 if failed else 0)
