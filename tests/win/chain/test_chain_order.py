"""The Windows media-library chain (win/chain/build-chain) must not depend on the order a
parallel make happens to pick, nor on which of two chains on one cache goes first.

SDL and SDL_mixer write their objects into a `build` folder that their makefiles make in a
rule of its own; here a mkdir first on PATH (slow-mkdir) waits 3 s before it makes either
folder, so a rule that writes there without waiting for that rule runs first and fails, on
every run, at JOBS=64.

Builds the whole chain once, from an empty cache of its own (about a minute on 15 cores,
the sources fetched again); `scripts/test --chain-order` runs it. PV_CHAIN names another
build-chain to test (an older recipe, say); the default is this tree's.

PV_CHAIN_SEED=1 (the whole run's entry, which runs before the Windows build): when the
machine's own cache has no prefix of this tree's chain yet, the chain is built there
instead, under the same slow mkdir; the Windows build then finds it built, so a run from
empty caches builds the chain once, not twice.
"""
import fcntl
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
CHAIN = os.environ.get("PV_CHAIN", os.path.join(REPO, "win", "chain", "build-chain"))
SHIM = os.path.join(HERE, "slow-mkdir")

# The trees whose `build` folder is made late: build-chain unpacks each source package
# into work.XXXXXX/src-<package> under its cache.
LATE_FOLDERS = ("libsdl1.2", "sdl-mixer1.2")
# What the finished prefix holds from those two steps.
PRODUCTS = ("lib/libSDL.dll.a", "lib/libSDLmain.a", "lib/libSDL_mixer.dll.a",
            "include/SDL/SDL_mixer.h", ".complete")


def tail(text, lines=45):
    return "\n".join(text.splitlines()[-lines:])


class ChainOrder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="pvchain-")
        tmp = cls.tmp.name
        bindir = os.path.join(tmp, "bin")
        os.mkdir(bindir)
        os.symlink(SHIM, os.path.join(bindir, "mkdir"))
        cls.cache = os.path.join(tmp, "cache")
        if os.environ.get("PV_CHAIN_SEED") == "1" and "PV_CHAIN" not in os.environ:
            # Where the machine's own chain is, as build-chain itself says.
            wanted = subprocess.run([CHAIN, "--print-prefix"], check=True, text=True,
                                    stdout=subprocess.PIPE).stdout.strip()
            if not os.path.exists(os.path.join(wanted, ".complete")):
                cls.cache = os.path.dirname(wanted)
                print("the machine's cache has no chain yet: built there (%s)" % wanted)
        cls.waits_log = os.path.join(tmp, "waits.log")
        patterns = [os.path.join(cls.cache, "work.*", "src-" + name, "build")
                    for name in LATE_FOLDERS]
        cls.env = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"],
                       PV_WIN_CACHE=cls.cache, JOBS="64",
                       PV_SLOW_MKDIR=":".join(patterns), PV_SLOW_MKDIR_SECONDS="3",
                       PV_SLOW_MKDIR_LOG=cls.waits_log, PV_REAL_MKDIR=shutil.which("mkdir"))
        cls.build = subprocess.run([CHAIN], env=cls.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, timeout=3600)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def built_prefix(self):
        self.assertEqual(self.build.returncode, 0,
                         "build-chain failed:\n" + tail(self.build.stdout))
        return self.build.stdout.strip().splitlines()[-1]

    def test_build_folders_made_late(self):
        prefix = self.built_prefix()
        self.assertEqual(os.path.dirname(prefix), self.cache)
        for product in PRODUCTS:
            with self.subTest(product=product):
                self.assertTrue(os.path.exists(os.path.join(prefix, product)))
        self.assertTrue(glob.glob(os.path.join(prefix, "bin", "SDL_mixer*.dll")))
        # The run only proves something if the folders really were made late.
        with open(self.waits_log, encoding="utf-8") as f:
            waits = f.read()
        for name in LATE_FOLDERS:
            with self.subTest(late_folder=name):
                self.assertIn("/src-%s/build" % name, waits)

    def test_second_chain_waits_then_reuses(self):
        # While another chain holds the cache, a second one waits; then it finds the
        # prefix complete and builds nothing.
        prefix = self.built_prefix()
        with open(os.path.join(self.cache, "lock"), "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            second = subprocess.Popen([CHAIN], env=self.env, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True)
            seen = []
            for line in second.stdout:   # the line comes before it blocks on the lock
                seen.append(line)
                if "waiting for another build-chain" in line:
                    break
            fcntl.flock(lock, fcntl.LOCK_UN)
        rest = second.communicate(timeout=600)[0]
        out = "".join(seen) + rest
        self.assertIn("waiting for another build-chain", out)
        self.assertEqual(second.returncode, 0, out)
        self.assertEqual(out.strip().splitlines()[-1], prefix)
        self.assertNotIn("building the Windows libraries", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
