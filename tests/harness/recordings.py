"""Recordings read back as their users' tools read them: a VCD by sigrok-cli's VCD input
(what PulseView reads it with) and by GTKWave's vcd2fst and fst2vcd, a CSV by Python's csv;
and our own reading of a VCD's text. Standard library, sigrok-cli and gtkwave."""

import csv
import os
import re
import subprocess

from pvtest import read_text  # noqa: F401  (the recording tests take it from here)

LAMPS = ["An%d" % n for n in range(6)] + ["Dig%d" % n for n in range(2, 14)]
HEADER = "time_ms,port,value"


def read_csv(path):
    """The rows of a recording by Python's csv: (ms, port, value text)."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == HEADER.split(","), rows[0]
    for row in rows[1:]:
        assert len(row) == 3, row
    return [(int(ms), port, value) for ms, port, value in rows[1:]]


def parse_vcd(text):
    """Edges of a VCD's one-bit wires: [(ms, name, level)], the start values at time 0."""
    names, edges, now = {}, [], 0
    tokens = iter(text.split())
    for token in tokens:
        if token == "$var":
            kind, size, ident, name = next(tokens), next(tokens), next(tokens), next(tokens)
            if size == "1":
                names[ident] = name
        elif token.startswith("#"):
            now = int(token[1:])
        elif token[0] in "01xz" and token[1:] in names:
            edges.append((now, names[token[1:]], token[0]))
    return edges


def sigrok_edges(path):
    """The edges sigrok-cli's VCD input makes of the file, [(ms, name, level)]."""
    out = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", path, "-O", "csv"], check=True,
                         capture_output=True, text=True, timeout=60).stdout
    lines = [line for line in out.splitlines() if line and not line.startswith(";")]
    names = None
    edges, last = [], None
    sample = 0
    for line in lines:
        if line.startswith("META") or line.startswith("logic"):
            continue
        values = line.split(",")
        if names is None:
            names = re.search(r"; Channels \(\d+/\d+\): (.*)", out).group(1).split(", ")
        for i, v in enumerate(values):
            if last is None or last[i] != v:
                edges.append((sample, names[i], v))
        last = values
        sample += 1
    return edges


def gtkwave_edges(path, folder):
    """The edges of the file as GTKWave reads it: vcd2fst, then fst2vcd back to text."""
    fst = os.path.join(folder, "read.fst")
    subprocess.run(["vcd2fst", "-v", path, "-f", fst], check=True, capture_output=True,
                   timeout=60)
    text = subprocess.run(["fst2vcd", "-f", fst], check=True, capture_output=True, text=True,
                          timeout=60).stdout
    return parse_vcd(text)


def levels_over_time(edges):
    """The lamps lit after each time that changed any, in order, from time 0."""
    level, steps, times = {}, [], []
    for ms, name, value in edges:
        level[name] = value
        lit = {n for n in LAMPS if level.get(n) == "1"}
        if times and times[-1] == ms:
            steps[-1] = lit
        elif not steps or steps[-1] != lit:
            steps.append(lit)
            times.append(ms)
    # One instant may pass through several states; only where time moved on counts.
    return steps, times
