#!/usr/bin/env python3
"""Adds up a scripts/test run from ctest's JUnit report, and keeps each entry's output.

    tally.py JUNIT WHOLE SETUP LOGDIR

WHOLE and SETUP list, one a line, the entries labelled whole (suites that count their own
cases: their last summary line is taken) and setup (fixtures: they count only when they
fail). Every other entry is one case. An entry that did not run because its fixture failed
counts as one failure. Prints the whole suites' and fixtures' times, longest first, and
ends with "tests: N passed, M failed". Each entry's output goes to LOGDIR/NAME.log.
"""

import os
import re
import sys
import xml.etree.ElementTree as ET

# A suite's own closing line: ours and the wine runner's, the guest suite's, ctest's.
OURS = re.compile(r"^(?:tests: )?(\d+) passed, (\d+) failed")
CTEST = re.compile(r"tests passed, (\d+) tests? failed out of (\d+)")


def counts(output):
    """The last closing line's (passed, failed) in a suite's output, or None."""
    found = None
    for line in output.splitlines():
        mine = OURS.match(line.strip())
        if mine:
            found = (int(mine.group(1)), int(mine.group(2)))
            continue
        theirs = CTEST.search(line)
        if theirs:
            failed, total = int(theirs.group(1)), int(theirs.group(2))
            found = (total - failed, failed)
    return found


def names(path):
    with open(path) as f:
        return {line.strip() for line in f if line.strip()}


def main(junit, whole_list, setup_list, logdir):
    whole, setup = names(whole_list), names(setup_list)
    os.makedirs(logdir, exist_ok=True)
    passed = failed = 0
    times = []
    for case in ET.parse(junit).getroot().iter("testcase"):
        name, status = case.get("name"), case.get("status")
        if status == "disabled":
            continue
        out = case.findtext("system-out") or ""
        with open(os.path.join(logdir, name + ".log"), "w") as f:
            f.write(out)
        ok = status == "run"
        if name in whole or name in setup:
            times.append((float(case.get("time") or 0), name, "passed" if ok else status))
        if name in whole:
            found = counts(out)
            if found:
                passed += found[0]
                failed += found[1]
            # A suite that failed without a failure counted (it stopped before its
            # summary, or did not run at all): one failure.
            if not ok and (not found or found[1] == 0):
                failed += 1
        elif name in setup:
            failed += 0 if ok else 1
        elif ok:
            passed += 1
        else:
            failed += 1
    if times:
        print("time of each long step (s), longest first:")
        for seconds, name, state in sorted(times, reverse=True):
            print("  %7.1f  %s%s" % (seconds, name, "" if state == "passed" else "  (%s)" % state))
    print("tests: %d passed, %d failed" % (passed, failed))


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: tally.py JUNIT WHOLE SETUP LOGDIR")
    main(*sys.argv[1:])
