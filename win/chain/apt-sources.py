#!/usr/bin/env python3
"""Prints a one-line-style apt list of deb-src entries of Debian 12 (bookworm, its updates
and security suites) on the Debian mirrors that this system's own apt configuration uses
(deb entries of /etc/apt/sources.list and /etc/apt/sources.list.d/*.list|*.sources), on
whatever release the system runs: the Windows chain builds the same sources on each.
With --release NAME, that release's suites instead. The system's files are only read."""
import glob
import os
import re
import sys

args = sys.argv[1:]
RELEASE = "bookworm"
if args[:1] == ["--release"] and len(args) > 1:
    RELEASE, args = args[1], args[2:]
ETC = args[0] if args else "/etc/apt"


# The chain's sources: Debian 12's, from the archive and from its security archive.
SUITES = {"": [RELEASE, RELEASE + "-updates"], "-security": [RELEASE + "-security"]}
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"


def debian_uri(uri):
    # Only Debian's own archive serves the source packages we need; other repositories
    # would only make the private update fail.
    return re.search(r"/debian(-security)?/?$", uri) is not None


def from_list(path):
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            m = re.match(r"^deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s*(.*)$", line)
            if m and debian_uri(m.group(2)):
                out.append(m.group(2))
    return out


def from_sources(path):
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for stanza in re.split(r"\n\s*\n", text):
        fields = {}
        key = None
        for raw in stanza.splitlines():
            if raw.startswith("#"):
                continue
            if raw[:1] in (" ", "\t") and key:
                fields[key] += " " + raw.strip()
                continue
            if ":" in raw:
                key, value = raw.split(":", 1)
                key = key.strip().lower()
                fields[key] = value.strip()
        if "deb" not in fields.get("types", "").split():
            continue
        if fields.get("enabled", "yes").lower() == "no":
            continue
        out += [uri for uri in fields.get("uris", "").split() if debian_uri(uri)]
    return out


entries = []
main_list = os.path.join(ETC, "sources.list")
if os.path.exists(main_list):
    entries += from_list(main_list)
for path in sorted(glob.glob(os.path.join(ETC, "sources.list.d", "*.list"))):
    entries += from_list(path)
for path in sorted(glob.glob(os.path.join(ETC, "sources.list.d", "*.sources"))):
    entries += from_sources(path)

if not entries:
    sys.exit("no Debian deb entries found in " + ETC)
# A list that names only the main archive (a debootstrap'd root, say): its security
# archive beside it.
if not any(u.rstrip("/").endswith("-security") for u in entries):
    entries += [re.sub(r"/debian/?$", "/debian-security", u) for u in entries]
opts = "[signed-by=%s] " % KEYRING if os.path.exists(KEYRING) else ""
seen = set()
for uri in entries:
    uri = uri.rstrip("/")
    security = uri.endswith("-security")
    for suite in SUITES["-security" if security else ""]:
        line = "deb-src %s%s %s main" % (opts, uri, suite)
        if line not in seen:
            seen.add(line)
            print(line)
