#!/usr/bin/env python3
"""pinvista's APT repository (scripts/repository) as a publisher makes it and a user adds it:
its folder and signatures, and apt in clean roots of Debian 12 and 13 (scripts/debian-root
test RELEASE) taking it from a web server on the loopback, with the key and the deb822
sources file as the README gives them: each release installs its own build, apt refuses a
tampered Release and an unknown key, a newer version comes with apt upgrade, and a Debian 12
system upgraded to 13 as its release notes say ends with Debian 13's build, which runs.

Two versions without a second build: the real build of each release is the repository's
current state; its previous state (tests/repository/previous) holds the same package
repacked with a version one below, ~debNNu0.

Keys are made for the run in a temporary GNUPGHOME: the publisher's, and a stranger's.

Usage: tests/repository/suite.sh [CLASS...]   (root; suite.sh takes sudo for a user)
Environment: PV_DEBIAN_CACHE, PV_DEBIAN_MIRROR (scripts/debian-root). Ends with a line
"N passed, N failed".
"""

import functools
import glob
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

import debianfacts

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPTS = os.path.join(REPO, "scripts")
RELEASES = debianfacts.releases()
VERSION = re.match(r"pinvista \(([^)]*)\)",
                   open(os.path.join(REPO, "debian/changelog")).readline()).group(1)
NATIVE = debianfacts.own_arch()
WORK = tempfile.mkdtemp(prefix="pinvista-repository-test.")


def run(*args, check=True, **kw):
    """args run; stdout and stderr together in .output."""
    p = subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True, **kw)
    p.output = p.stdout
    if check and p.returncode != 0:
        raise AssertionError("%s: status %d\n%s" % (" ".join(args), p.returncode, p.output))
    return p


def shell_value(name):
    """A value scripts/lib/common.sh sets (the cache's folders), as the scripts see it."""
    return run("bash", "-c", '. "$0" && echo "$%s"' % name,
               os.path.join(SCRIPTS, "lib/common.sh")).stdout.strip()


ARCHIVES = shell_value("pv_archives")
ARCHIVES_LOCK = shell_value("pv_archives_lock")
ARCHIVES_KEEP = shell_value("pv_archives_keep")


def release_version(release, revision=1):
    return "%s~deb%su%d" % (VERSION, RELEASES[release], revision)


def built_changes():
    """Every .changes scripts/package left, by release; each release's native one there."""
    found = {}
    for release in RELEASES:
        out = run(os.path.join(SCRIPTS, "package"), "--print-out", "--release", release).stdout.strip()
        found[release] = sorted(glob.glob(os.path.join(out, "pinvista_%s_*.changes"
                                                       % release_version(release))))
        native = os.path.join(out, "pinvista_%s_%s.changes" % (release_version(release), NATIVE))
        if native not in found[release]:
            raise RuntimeError("no %s: scripts/package --release %s first" % (native, release))
    return found


def native_changes(release):
    return [c for c in CHANGES[release] if c.endswith("_%s.changes" % NATIVE)][0]


class Keys:
    """A GNUPGHOME of the run's own with two signing keys: the publisher's and a stranger's."""

    def __init__(self):
        self.home = os.path.join(WORK, "gnupg")
        os.mkdir(self.home, 0o700)
        self.env = dict(os.environ, GNUPGHOME=self.home)
        self.fingerprint = {}
        self.public = {}
        for name in ("publisher", "stranger"):
            uid = "pinvista %s <%s@pinvista.invalid>" % (name, name)
            run("gpg", "--batch", "--quiet", "--passphrase", "", "--quick-gen-key", uid,
                "ed25519", "sign", "1d", env=self.env)
            colons = run("gpg", "--batch", "--with-colons", "--list-keys", uid, env=self.env).stdout
            self.fingerprint[name] = re.search(r"^fpr:+([0-9A-F]{40}):", colons, re.M).group(1)
            self.public[name] = os.path.join(WORK, name + ".asc")
            with open(self.public[name], "w") as f:
                f.write(run("gpg", "--batch", "--armor", "--export", uid, env=self.env).stdout)

    def close(self):
        run("gpgconf", "--kill", "all", env=self.env, check=False)


def make_repository(keys, out, changes, key="publisher", check=True):
    return run(os.path.join(SCRIPTS, "repository"), "--key", keys.fingerprint[key],
               "--out", out, *changes, env=keys.env, check=check)


class Server:
    """The repositories' folder over HTTP on the loopback, as a static web server has it."""

    def __init__(self, folder):
        handler = functools.partial(Quiet, directory=folder)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Root:
    """A copy of the clean testbed root of a release; apt there takes the machine's
    download folder and gives its new downloads back (Debian's, not ours)."""

    def __init__(self, release, name):
        tarball = run(os.path.join(SCRIPTS, "debian-root"), "test", release).stdout.splitlines()[-1]
        self.release = release
        self.name = "repository-%s-%s" % (name, release)
        self.path = tempfile.mkdtemp(prefix=self.name + ".", dir=WORK)
        run(os.path.join(SCRIPTS, "lib/unpack-root"), tarball, self.path)
        self.base = set(self.debs())
        self.sync("in")

    def debs(self):
        """The .deb file names of what is installed."""
        return run(sys.executable, os.path.join(SCRIPTS, "lib/installed"),
                   self.path + "/var/lib/dpkg/status", "--debs").stdout.split()

    def sync(self, direction):
        run(os.path.join(SCRIPTS, "lib/archives-sync"), direction, ARCHIVES, self.path, ARCHIVES_LOCK)

    def run(self, *args, net=True, check=True):
        return run(os.path.join(SCRIPTS, "lib/in-root"), *(["--net"] if net else []), self.path, *args,
                   check=check)

    def apt(self, *args, check=True, tool="apt-get"):
        # apt itself deletes what it downloaded once installed: kept, for the shared folder.
        return self.run("env", "DEBIAN_FRONTEND=noninteractive", tool, "-q", "-y",
                        "-o", "APT::Keep-Downloaded-Packages=true",
                        "-o", "Dpkg::Options::=--force-confdef",
                        "-o", "Dpkg::Options::=--force-confold", *args, check=check)

    def write(self, path, text):
        with open(self.path + path, "w") as f:
            f.write(text)

    def add_repository(self, url, keyring, suite=None):
        """The README's two files: the key in /etc/apt/keyrings, the deb822 sources file."""
        shutil.copyfile(keyring, self.path + "/etc/apt/keyrings/pinvista.asc")
        os.chmod(self.path + "/etc/apt/keyrings/pinvista.asc", 0o644)
        self.write("/etc/apt/sources.list.d/pinvista.sources",
                   "Types: deb deb-src\nURIs: %s\nSuites: %s\nComponents: main\n"
                   "Signed-By: /etc/apt/keyrings/pinvista.asc\n" % (url, suite or self.release))

    def forget_repository(self):
        """Its package lists gone, as on a machine that never had it."""
        for f in glob.glob(self.path + "/var/lib/apt/lists/127.0.0.1*"):
            os.remove(f)

    def installed(self, package="pinvista"):
        """The installed version of package, or None."""
        p = run("dpkg-query", "--admindir", self.path + "/var/lib/dpkg", "-W",
                "-f", "${db:Status-Status} ${Version}", package, check=False)
        state, _, version = p.stdout.partition(" ")
        return version if p.returncode == 0 and state == "installed" else None

    def close(self):
        # Our own packages stay out of the shared folder; Debian's go back, and what this
        # root installed beyond its tarball is named for the next run
        # (scripts/lib/archives-prune keeps it).
        for f in glob.glob(self.path + "/var/cache/apt/archives/pinvista*.deb"):
            os.remove(f)
        self.sync("out")
        os.makedirs(ARCHIVES_KEEP, exist_ok=True)
        with open(os.path.join(ARCHIVES_KEEP, self.name), "w") as f:
            f.write("".join(d + "\n" for d in sorted(set(self.debs()) - self.base)
                            if not d.startswith("pinvista")))
        shutil.rmtree(self.path)


def setUpModule():
    global KEYS, CHANGES, SERVED, SERVER
    # Cleanups, not tearDownModule: they run when the set-up fails half way too.
    unittest.addModuleCleanup(shutil.rmtree, WORK, ignore_errors=True)
    KEYS = Keys()
    unittest.addModuleCleanup(KEYS.close)
    CHANGES = built_changes()
    SERVED = os.path.join(WORK, "served")
    os.mkdir(SERVED)
    previous = os.path.join(SERVED, "previous")
    run(os.path.join(REPO, "tests/repository/previous"), "--key", KEYS.fingerprint["publisher"],
        "--out", previous, *[native_changes(r) for r in RELEASES], env=KEYS.env)
    make_repository(KEYS, os.path.join(SERVED, "current"), sum(CHANGES.values(), []))
    publish_earlier(previous, os.path.join(SERVED, "current"))
    SERVER = Server(SERVED)
    unittest.addModuleCleanup(SERVER.close)


def files_of(folder):
    for top, _, names in os.walk(folder):
        for name in names:
            yield os.path.join(top, name)


def publish_earlier(earlier, later):
    """Dates every file of the state `earlier` a day before the oldest file of `later`, as
    two publications made apart are. A web server dates a file to the second
    (Last-Modified), and apt, asking If-Modified-Since, keeps its lists of a file that is
    not newer than theirs: two states made within one second would look the same to it."""
    when = min(os.lstat(f).st_mtime for f in files_of(later)) - 86400
    for f in files_of(earlier):
        os.utime(f, (when, when), follow_symlinks=False)


def serve(name, state):
    """The folder SERVED/name shows `state` (current or previous) from now on."""
    link = os.path.join(SERVED, name)
    run("ln", "-sfn", state, link + ".new")
    os.replace(link + ".new", link)


def tampered(name, edit):
    """A copy of the current repository, edit(dists folder of bookworm) applied."""
    folder = os.path.join(SERVED, name)
    shutil.copytree(os.path.join(SERVED, "current"), folder, symlinks=True)
    edit(os.path.join(folder, "dists/bookworm"))
    return name


def change_label(path):
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace("Label: pinvista", "Label: pinvistA", 1))


class Folder(unittest.TestCase):
    """The folder scripts/repository makes: what a static web server publishes."""

    def test_releases_architectures_sources_and_key(self):
        current = os.path.join(SERVED, "current")
        for release, changes in CHANGES.items():
            dists = os.path.join(current, "dists", release)
            with open(os.path.join(dists, "Release")) as f:
                fields = f.read()
            self.assertIn("Codename: %s\n" % release, fields)
            self.assertIn("Architectures: %s\n" % " ".join(a for a, *_ in debianfacts.facts("arch")),
                          fields)
            for c in changes:
                arch = re.search(r"_([a-z0-9]+)\.changes$", c).group(1)
                with open(os.path.join(dists, "main/binary-%s/Packages" % arch)) as f:
                    packages = f.read()
                self.assertRegex(packages, r"(?m)^Package: pinvista\n(.+\n)*Version: %s\n"
                                 % re.escape(release_version(release)))
                deb = re.search(r"(?m)^Filename: (.*pinvista_.*\.deb)$", packages).group(1)
                self.assertTrue(os.path.isfile(os.path.join(current, deb)), deb)
            sources = run("zcat", os.path.join(dists, "main/source/Sources.gz")).stdout
            self.assertIn("Version: %s\n" % release_version(release), sources)
            # Both signatures verify with the published key alone.
            keyring = os.path.join(WORK, "published.gpg")
            run("gpg", "--batch", "--yes", "--dearmor", "-o", keyring, os.path.join(current, "pinvista.asc"))
            run("gpgv", "--keyring", keyring, os.path.join(dists, "InRelease"))
            run("gpgv", "--keyring", keyring, os.path.join(dists, "Release.gpg"),
                os.path.join(dists, "Release"))
        # The key file is the public half only.
        shown = run("gpg", "--batch", "--show-keys", "--with-colons",
                    os.path.join(current, "pinvista.asc")).stdout
        self.assertIn(KEYS.fingerprint["publisher"], shown)
        self.assertFalse(re.search(r"(?m)^(sec|ssb):", shown), shown)
        for name in os.listdir(current):
            self.assertIn(name, {"dists", "pool", "pinvista.asc"}, "reprepro's state is published")

    def test_bad_input_is_refused_and_the_published_folder_kept(self):
        out = os.path.join(WORK, "refusals")
        native = native_changes("bookworm")
        make_repository(KEYS, out, [native])
        before = run("find", out, "-printf", "%P %s\n").stdout
        wrong = os.path.join(WORK, "wrong.changes")
        with open(native) as f:
            text = f.read()
        with open(wrong, "w") as f:
            f.write(text.replace("Distribution: bookworm", "Distribution: sid"))
        other = os.path.join(WORK, "not-a-repository")
        os.mkdir(other)
        with open(os.path.join(other, "notes.txt"), "w") as f:
            f.write("kept\n")
        *older, newest = RELEASES
        cases = [
            (["--key", "ABCDEF12", native], "full fingerprint"),
            (["--key", "0" * 40, native], "no secret key"),
            (["--key", KEYS.fingerprint["publisher"], os.path.join(WORK, "none.changes")], "no "),
            (["--key", KEYS.fingerprint["publisher"], wrong],
             "Distribution 'sid', not %s or %s" % (", ".join(older), newest)),
            ([native], "usage"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                p = run(os.path.join(SCRIPTS, "repository"), "--out", out, *args, env=KEYS.env, check=False)
                self.assertNotEqual(p.returncode, 0, p.output)
                self.assertIn(message, p.output)
                self.assertEqual(run("find", out, "-printf", "%P %s\n").stdout, before)
        # A folder of something else is never replaced.
        p = make_repository(KEYS, other, [native], check=False)
        self.assertNotEqual(p.returncode, 0, p.output)
        self.assertIn("other than a repository", p.output)
        self.assertEqual(os.listdir(other), ["notes.txt"])


class Refused(unittest.TestCase):
    """apt on Debian 12 refuses the repository when its Release is not the publisher's, and
    installs nothing from it; the same root then takes the true one (so the refusals were
    the signatures', not the server's)."""

    def test_tampered_release_and_unknown_key(self):
        root = Root("bookworm", "refused")
        self.addCleanup(root.close)
        long_id = KEYS.fingerprint["publisher"][-16:]
        cases = [
            ("tampered InRelease", tampered("tampered-inrelease",
                                            lambda d: change_label(d + "/InRelease")),
             KEYS.public["publisher"], "BADSIG " + long_id),
            ("tampered Release, no InRelease", tampered("tampered-release", lambda d: (
                os.remove(d + "/InRelease"), change_label(d + "/Release"))),
             KEYS.public["publisher"], "BADSIG " + long_id),
            ("signatures removed", tampered("unsigned", lambda d: (
                os.remove(d + "/InRelease"), os.remove(d + "/Release.gpg"))),
             KEYS.public["publisher"], "is not signed"),
            ("signed by an unknown key", "current", KEYS.public["stranger"], "NO_PUBKEY " + long_id),
        ]
        for name, folder, keyring, message in cases:
            with self.subTest(name):
                root.forget_repository()
                root.add_repository("%s/%s" % (SERVER.url, folder), keyring)
                update = root.apt("update", check=False)
                self.assertNotEqual(update.returncode, 0, update.output)
                self.assertIn(message, update.output)
                self.assertRegex(update.output, r"E: The repository '%s/%s bookworm (In)?Release' is not signed"
                                 % (re.escape(SERVER.url), folder))
                install = root.apt("install", "pinvista", check=False)
                self.assertNotEqual(install.returncode, 0, install.output)
                self.assertIsNone(root.installed(), install.output)
                self.assertFalse(glob.glob(root.path + "/var/lib/apt/lists/127.0.0.1*"))
        root.forget_repository()
        root.add_repository(SERVER.url + "/current", KEYS.public["publisher"])
        root.apt("update")


class Installs(unittest.TestCase):
    """Debian 12 and 13 each install their own release's build from the repository, and
    its source package."""

    def test_each_release_its_own_build(self):
        for release in RELEASES:
            with self.subTest(release):
                root = Root(release, "install")
                self.addCleanup(root.close)
                root.add_repository(SERVER.url + "/current", KEYS.public["publisher"])
                root.apt("update")
                root.apt("install", "pinvista")
                self.assertEqual(root.installed(), release_version(release))
                self.assertIn(release_version(release).split("-")[0],
                              root.run("pinvista", "--version").output)
                source = root.run("sh", "-c", "cd /tmp && apt-get source -q --download-only pinvista")
                self.assertTrue(os.path.isfile("%s/tmp/pinvista_%s.dsc"
                                               % (root.path, release_version(release))), source.output)


class Upgrades(unittest.TestCase):
    """In one Debian 12 root, in order: a newer version in the repository comes with apt
    upgrade; then Debian 12 upgraded to 13 as its release notes say takes Debian 13's
    build, and its window shows the lamps of a board."""

    @classmethod
    def setUpClass(cls):
        cls.root = Root("bookworm", "upgrade")
        serve("live", "previous")
        cls.root.add_repository(SERVER.url + "/live", KEYS.public["publisher"])

    @classmethod
    def tearDownClass(cls):
        cls.root.close()

    def test_1_newer_version_by_apt_upgrade(self):
        root = self.root
        root.apt("update")
        root.apt("install", "pinvista")
        self.assertEqual(root.installed(), release_version("bookworm", 0))
        serve("live", "current")
        root.apt("update")
        upgrade = root.apt("upgrade")
        self.assertIn("1 upgraded", upgrade.output)
        self.assertEqual(root.installed(), release_version("bookworm"))

    def test_2_debian_12_to_13(self):
        root = self.root
        if root.installed() != release_version("bookworm"):
            self.skipTest("the apt upgrade before failed")
        # The sources switched to trixie, Debian's and ours, then the release notes' steps.
        # Debian 13's package lists are those of its testbed root (the same archive state,
        # its key): apt update then fetches only the InRelease files.
        for path in ("/etc/apt/sources.list", "/etc/apt/sources.list.d/pinvista.sources"):
            with open(root.path + path) as f:
                text = f.read()
            root.write(path, text.replace("bookworm", "trixie"))
        trixie = run(os.path.join(SCRIPTS, "debian-root"), "test", "trixie").stdout.splitlines()[-1]
        run("tar", "--zstd", "-C", root.path, "--wildcards", "-xf", trixie,
            "./var/lib/apt/lists/deb.debian.org_*")
        root.apt("update", tool="apt")
        root.apt("upgrade", "--without-new-pkgs", tool="apt")
        root.apt("full-upgrade", tool="apt")
        with open(root.path + "/etc/debian_version") as f:
            self.assertRegex(f.read(), r"^13\.")
        self.assertEqual(root.installed(), release_version("trixie"))
        # Its window on a board: the autopkgtest's panel check (debian/tests/panel) with
        # that test's own dependencies, from a copy of the tests and their harness.
        with open(os.path.join(REPO, "debian/tests/control")) as f:
            stanza = re.search(r"(?m)^Tests: panel\nDepends: (.*)$", f.read()).group(1)
        depends = [d.strip() for d in stanza.split(",") if d.strip() != "pinvista"]
        root.apt("install", *depends)
        for part in ("debian/tests", "tests/harness"):
            shutil.copytree(os.path.join(REPO, part), root.path + "/root/pinvista/" + part)
        panel = root.run("sh", "-c", "cd /root/pinvista && debian/tests/panel", net=False, check=False)
        sys.stdout.write(panel.output)
        self.assertEqual(panel.returncode, 0, panel.output)


if __name__ == "__main__":
    names = ["__main__." + n for n in sys.argv[1:]]
    suite = (unittest.defaultTestLoader.loadTestsFromNames(names) if names
             else unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__]))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    failed = len(result.failures) + len(result.errors)
    print("%d passed, %d failed" % (max(0, result.testsRun - failed - len(result.skipped)), failed))
    sys.exit(0 if result.wasSuccessful() else 1)
