"""The Windows media-library chain (win/chain/build-chain) under a parallel make must not
depend on the order the make happens to pick. SDL and SDL_mixer write their objects into a
`build` folder that their makefiles make in a rule of its own; here a mkdir first on PATH
(slow-mkdir) waits 3 s before it makes either folder, so a rule that writes there without
waiting for that rule runs first and fails, on every run, at JOBS=64.

Builds the whole chain from an empty cache of its own (a few minutes, the sources fetched
again); `scripts/test --chain-order` runs it. PV_CHAIN names another build-chain to test
(an older recipe, say); the default is this tree's.
"""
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


class ChainOrder(unittest.TestCase):
    def test_build_folders_made_late(self):
        real_mkdir = shutil.which("mkdir")
        with tempfile.TemporaryDirectory(prefix="pvchain-") as tmp:
            bindir = os.path.join(tmp, "bin")
            os.mkdir(bindir)
            os.symlink(SHIM, os.path.join(bindir, "mkdir"))
            cache = os.path.join(tmp, "cache")
            log = os.path.join(tmp, "waits.log")
            patterns = {name: os.path.join(cache, "work.*", "src-" + name, "build")
                        for name in LATE_FOLDERS}
            env = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"],
                       PV_WIN_CACHE=cache, JOBS="64",
                       PV_SLOW_MKDIR=":".join(patterns.values()),
                       PV_SLOW_MKDIR_SECONDS="3", PV_SLOW_MKDIR_LOG=log,
                       PV_REAL_MKDIR=real_mkdir)
            proc = subprocess.run([CHAIN], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, timeout=3600)
            out = proc.stdout
            self.assertEqual(proc.returncode, 0,
                             "build-chain failed:\n" + "\n".join(out.splitlines()[-45:]))
            prefix = out.strip().splitlines()[-1]
            self.assertEqual(os.path.dirname(prefix), cache)
            for product in PRODUCTS:
                with self.subTest(product=product):
                    self.assertTrue(os.path.exists(os.path.join(prefix, product)))
            self.assertTrue(glob.glob(os.path.join(prefix, "bin", "SDL_mixer*.dll")))
            # The test only proves something if the folders really were made late.
            with open(log, encoding="utf-8") as f:
                waits = f.read()
            for name in LATE_FOLDERS:
                with self.subTest(late_folder=name):
                    self.assertIn("/src-%s/build" % name, waits)


if __name__ == "__main__":
    unittest.main(verbosity=2)
