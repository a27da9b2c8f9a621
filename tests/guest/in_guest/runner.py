#!/usr/bin/env python3
"""The guest's runner, started as root by the run script once the package is installed:
pinvista as a user (pvuser, group dialout) meets it on the guest kernel's USB serial
drivers, with the harness (pvtest) beside it; the boards and the USB plugging are the
host's, asked for on the console (hostlink.py).

Every case in the test_*.py modules beside it runs, in the order asked
(by their names, as unittest sorts them, reversed, or shuffled: each case sets up what it
needs, so any order holds), or only those matching a -k pattern. Ends with
"tests: N passed, M failed", which the host reads.

    runner.py [--order names|reverse|shuffle] [-k PATTERN]...

Its options are the host's suite's too (tests/guest/suite.py), which takes them from here
and hands them on in runner-args."""

import argparse
import os
import random
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def add_options(parser):
    """The case order and the -k patterns, on this runner's command line or the host's."""
    parser.add_argument("--order", choices=("names", "reverse", "shuffle"), default="names")
    parser.add_argument("-k", dest="patterns", action="append", default=[])


def option_words(args):
    """The options add_options read into args, as words of this runner's command line."""
    return ["--order", args.order] + [word for p in args.patterns for word in ("-k", p)]


def flatten(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from flatten(item)
        else:
            yield item


def main():
    parser = argparse.ArgumentParser()
    add_options(parser)
    args = parser.parse_args()
    loader = unittest.TestLoader()
    loader.testNamePatterns = ["*%s*" % p for p in args.patterns] or None
    cases = list(flatten(loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)))
    if args.order == "reverse":
        cases.reverse()
    elif args.order == "shuffle":
        seed = random.randrange(1 << 16)
        print("cases: shuffled with seed %d" % seed, flush=True)
        random.Random(seed).shuffle(cases)
    print("cases: %s" % " ".join(case.id() for case in cases), flush=True)
    # Where the class changes between two cases, unittest's suite ends the one class and
    # sets the other up: a shuffled order costs more displays, nothing else.
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(
        unittest.TestSuite(cases))
    count = result.testsRun - len(result.skipped)
    bad = len(result.failures) + len(result.errors)
    print("tests: %d passed, %d failed" % (count - bad, bad), flush=True)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
