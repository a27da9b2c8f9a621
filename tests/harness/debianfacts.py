"""Debian's facts for the Python tests: the reader of scripts/lib/debian-facts (the
releases and architectures the project builds for, and how the machine's own are found)."""

import os
import subprocess

FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                    "scripts", "lib", "debian-facts")


def facts(kind):
    """The fields after KIND of each line of KIND, a list each, in the file's order."""
    with open(FILE) as f:
        lines = [line.split() for line in f if not line.startswith("#")]
    return [fields[1:] for fields in lines if fields and fields[0] == kind]


def fact(kind, key, default=None):
    """The fields after KEY of the line of KIND whose first field is KEY (default if none)."""
    found = [fields[1:] for fields in facts(kind) if fields[0] == key]
    return found[0] if found else default


def releases():
    """Codename -> number ("12"), oldest first."""
    return {name: number for name, number in facts("release")}


def qemu_arch(arch):
    """qemu's name of the Debian architecture ARCH (x86_64, aarch64, arm)."""
    return fact("arch", arch)[1]


def font_package(release):
    """The package that has DejaVu Sans Mono on RELEASE."""
    return fact("font-package", release, ["fonts-dejavu-mono"])[0]


def own_release():
    """The machine's own release, empty when it names none."""
    path, field = facts("own-release")[0]
    return subprocess.run(["sh", "-c", '. "$1" && eval "echo \\"\\${$2:-}\\""', "sh", path, field],
                          stdout=subprocess.PIPE, text=True, check=True).stdout.strip()


def own_arch():
    """The machine's own architecture."""
    return subprocess.run(facts("own-arch")[0], stdout=subprocess.PIPE, text=True,
                          check=True).stdout.strip()
