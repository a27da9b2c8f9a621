#!/usr/bin/env python3
"""Prints a one-line-style apt list of deb-src entries for the Debian mirrors and suites
that this system's own apt configuration uses (deb entries of /etc/apt/sources.list and
/etc/apt/sources.list.d/*.list|*.sources). The system's files are only read."""
import glob
import os
import re
import sys

ETC = sys.argv[1] if len(sys.argv) > 1 else "/etc/apt"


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
                opts = m.group(1) or ""
                out.append(f"deb-src {opts}{m.group(2)} {m.group(3)} {m.group(4)}".strip())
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
        opts = ""
        if "signed-by" in fields and not fields["signed-by"].startswith("-----"):
            opts = f"[signed-by={fields['signed-by']}] "
        for uri in fields.get("uris", "").split():
            if not debian_uri(uri):
                continue
            for suite in fields.get("suites", "").split():
                out.append(f"deb-src {opts}{uri} {suite} {fields.get('components', '')}".strip())
    return out


entries = []
main_list = os.path.join(ETC, "sources.list")
if os.path.exists(main_list):
    entries += from_list(main_list)
for path in sorted(glob.glob(os.path.join(ETC, "sources.list.d", "*.list"))):
    entries += from_list(path)
for path in sorted(glob.glob(os.path.join(ETC, "sources.list.d", "*.sources"))):
    entries += from_sources(path)

seen = set()
for e in entries:
    if e not in seen:
        seen.add(e)
        print(e)
if not entries:
    sys.exit("no Debian deb entries found in " + ETC)
