"""The guest's second disk (ext4, read-only in the guest, mounted at /job): the local
archive, the package, the guest side (tests/guest/in_guest: its run script, which the
guest's init starts, the cases, the relay) with the harness (pvtest.py) beside it, the
runner's options, and the package's autopkgtests with the part of the source they use."""

import glob
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
GUEST_SIDE = os.path.join(os.path.dirname(HERE), "in_guest")
NO_CACHE = shutil.ignore_patterns("__pycache__")


def package_folder(release, arch):
    """Where scripts/package puts the packages of RELEASE and ARCH, as it says itself."""
    asked = subprocess.run([os.path.join(REPO, "scripts", "package"), "--print-out",
                            "--release", release, "--arch", arch], cwd=REPO,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=120)
    if asked.returncode == 0 and asked.stdout.strip():
        return asked.stdout.strip().splitlines()[-1]
    raise RuntimeError("scripts/package --print-out: status %d: %s"
                       % (asked.returncode, asked.stderr.strip()))


def newest_package(folder, arch):
    found = sorted(glob.glob(os.path.join(folder, "pinvista_*_%s.deb" % arch)))
    return found[-1] if found else None


def make_job_disk(job, deb, image_path, runner_args):
    """Writes `job` (the archive already in job/archive) into the ext4 image at image_path.
    runner_args: the guest runner's options (its case order, a pattern), one a line."""
    shutil.copy(deb, job)
    for name in os.listdir(GUEST_SIDE):
        if name != "__pycache__":
            shutil.copy(os.path.join(GUEST_SIDE, name), job)
    shutil.copy(os.path.join(REPO, "tests", "harness", "pvtest.py"), job)
    with open(os.path.join(job, "runner-args"), "w") as f:
        f.write("".join(a + "\n" for a in runner_args))
    shutil.copytree(os.path.join(REPO, "debian", "tests"),
                    os.path.join(job, "src", "debian", "tests"), ignore=NO_CACHE)
    shutil.copytree(os.path.join(REPO, "tests", "harness"),
                    os.path.join(job, "src", "tests", "harness"), ignore=NO_CACHE)
    size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(job) for f in fs)
    subprocess.run(["mkfs.ext4", "-q", "-F", "-L", "pvjob", "-d", job, image_path,
                    "%dM" % (size // 2**20 + 64)], check=True, stdout=subprocess.DEVNULL)
