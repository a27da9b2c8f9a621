"""The local archive a guest installs from: the packages that `apt-get install ./DEB` takes
on the guest's image, for the image's architecture, downloaded by an apt of our own (its own
lists and configuration, the image's dpkg status; this machine's apt is not touched) and
indexed by dpkg-scanpackages. The guest has no network: this is all its apt sees."""

import fcntl
import glob
import os
import re
import shutil
import subprocess
import tempfile

MIRROR = os.environ.get("PV_DEBIAN_MIRROR", "http://deb.debian.org/debian")
APT_CONF = """Dir::Etc "{work}/etc/apt";
Dir::State "{work}/state";
Dir::State::status "{work}/dpkg/status";
Dir::Cache "{work}/cache";
Dir::Cache::archives "{archives}";
APT::Architecture "{arch}";
APT::Architectures {{ "{arch}"; }};
APT::Sandbox::User "root";
Acquire::Retries "3";
Debug::NoLocking "true";
"""


def local_archive(image, deb, arch, release, out, cache):
    """Fills `out` with the packages and a Packages index; returns how many packages.
    Downloads are kept in CACHE/archives, the download folder that every root and guest
    of this machine shares (a pool file's name carries its version and architecture),
    under its lock, CACHE/archives.lock, as the scripts take it."""
    work = tempfile.mkdtemp(prefix="pv-apt-")
    try:
        for d in ("etc/apt/apt.conf.d", "etc/apt/preferences.d", "etc/apt/sources.list.d",
                  "etc/apt/trusted.gpg.d", "state/lists/partial", "cache", "dpkg"):
            os.makedirs(os.path.join(work, d))
        shutil.copy(os.path.join(image, "status"), os.path.join(work, "dpkg/status"))
        archives = os.path.join(cache, "archives")
        os.makedirs(os.path.join(archives, "partial"), exist_ok=True)
        with open(os.path.join(work, "etc/apt/sources.list"), "w") as f:
            f.write("deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n"
                    % (MIRROR, release))
        config = os.path.join(work, "apt.conf")
        with open(config, "w") as f:
            f.write(APT_CONF.format(work=work, archives=archives, arch=arch))
        env = dict(os.environ, APT_CONFIG=config, DEBIAN_FRONTEND="noninteractive")
        apt = ["apt-get", "-q"]
        subprocess.run(apt + ["update"], env=env, check=True, stdout=subprocess.DEVNULL)
        # What the guest's apt will take: the same choice, from the same lists.
        plan = subprocess.run(apt + ["install", "-s", deb], env=env, check=True,
                              stdout=subprocess.PIPE, text=True).stdout
        wanted = [(name, version) for name, version
                  in re.findall(r"^Inst (\S+) \((\S+) ", plan, re.M) if name != "pinvista"]
        with open(os.path.join(cache, "archives.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)  # released when the file is closed
            subprocess.run(apt + ["install", "-y", "--download-only", deb], env=env,
                           check=True, stdout=subprocess.DEVNULL)
        os.makedirs(out)
        taken = []
        for name, version in wanted:
            # The folder holds every architecture's downloads: the guest's own, or all.
            pattern = "%s_%s_*.deb" % (name, version.replace(":", "%3a"))
            found = [path for path in glob.glob(os.path.join(archives, pattern))
                     if path.endswith(("_%s.deb" % arch, "_all.deb"))]
            if not found:
                raise RuntimeError("apt downloaded no %s" % pattern)
            shutil.copy(found[0], out)
            taken.append(os.path.basename(found[0]))
        # The next run takes them from the folder again (scripts/lib/archives-prune).
        keep = os.path.join(cache, "archives.keep")
        os.makedirs(keep, exist_ok=True)
        with open(os.path.join(keep, "guest-%s-%s" % (release, arch)), "w") as f:
            f.write("".join(name + "\n" for name in taken))
        with open(os.path.join(out, "Packages"), "w") as f:
            subprocess.run(["dpkg-scanpackages", "-m", "."], cwd=out, check=True, stdout=f,
                           stderr=subprocess.DEVNULL)
        return len(wanted)
    finally:
        shutil.rmtree(work, ignore_errors=True)
