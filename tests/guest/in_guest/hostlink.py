"""The guest's cases asking the host (tests/guest/host/console.py) on the console, which
the run script gives them as fd 3: a line "@@PV N WORDS..." out, "@@PV N JSON" back.
Lines starting "NOTE " are figures for the record, shown by the host."""

import json
import os
import unittest

_channel = None
_asked = 0
# The host's log entries per answer: the host's side (tests/guest/host/console.py) takes
# it from here, a file both sides have (the job disk holds this folder's files).
PAGE = 40


def _opened():
    """fd 3, opened on the first request: the host's side imports this module for PAGE."""
    global _channel
    if _channel is None and os.path.exists("/proc/self/fd/3"):
        _channel = (os.fdopen(3, "r", buffering=1), os.fdopen(os.dup(3), "w", buffering=1))
    return _channel


def host(*words):
    """Asks the host and returns its answer (JSON)."""
    global _asked
    channel = _opened()
    if channel is None:
        raise unittest.SkipTest("no host channel (fd 3)")
    _asked += 1
    channel[1].write("@@PV %d %s\n" % (_asked, " ".join(words)))
    channel[1].flush()
    prefix = "@@PV %d " % _asked
    while True:
        line = channel[0].readline()
        if not line:
            raise AssertionError("the host went away")
        line = line.strip()
        if line.startswith(prefix):
            answer = json.loads(line[len(prefix):])
            if isinstance(answer, dict) and "error" in answer:
                raise AssertionError("host: %s" % answer["error"])
            return answer


def note(text):
    print("NOTE " + text, flush=True)


def board_log(board, since=0):
    """The board's log entries from the `since`th on: [index, board ms, kind, text]."""
    entries = []
    while True:
        part = host("log", str(board), str(since))
        entries += part
        if len(part) < PAGE:
            return entries
        since = part[-1][0] + 1


def log_count(board):
    return host("count", str(board))


def board_pins(board, command):
    host("board", str(board), command)
