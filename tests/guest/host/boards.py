"""The virtual boards behind the guest's lines: the harness's VirtualBoard (the real
firmware in pinvista-board, its traffic log), with no client of ours (qemu opens the pty),
run from PINVISTA_BUILD as the rest of this suite is."""

import os

from boardrig import VirtualBoard


class GuestLineBoard(VirtualBoard):
    """A VirtualBoard whose pinvista-board is BUILD's, and whose log entries carry their
    place in the log (the guest pages through them by it)."""

    def __init__(self, build):
        super().__init__(client=False)
        self.argv[0] = os.path.join(build, "pinvista-board")

    def entries(self, since=0, count=None):
        """[index, board ms, kind, text] of the log's finished lines from `since` on."""
        found = self.log_entries()[since:]
        if count is not None:
            found = found[:count]
        return [[since + i, ms, kind, text] for i, (ms, kind, text) in enumerate(found)]
