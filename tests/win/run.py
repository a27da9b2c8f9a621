"""Runs the Windows build's tests (test_compat, test_wine) and ends with the line
"N passed, N failed" (", N skipped" when some were skipped); exit status 1 on any failure.
Usage, from tests/win with the harness on the path (scripts/test-win does this):
    PYTHONPATH=../harness python3 run.py [module ...]"""
import sys
import unittest

import winetest

names = sys.argv[1:] or ["test_compat", "test_wine"]
suite = unittest.defaultTestLoader.loadTestsFromNames(names)
result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
# A rare crash of wine's own skips its case (winetest.WINE_CRASH); a frequent one is a fault.
crashes = sum(1 for _, reason in result.skipped if reason == winetest.WINE_CRASH)
if crashes > winetest.WINE_CRASHES_ALLOWED:
    print("wine crashed in %d cases, more than the %d allowed" % (crashes,
                                                                 winetest.WINE_CRASHES_ALLOWED))
    failed += 1
# A test method with failing sub-tests counts once per failing sub-test.
failed_tests = {id(t) for t, _ in result.failures + result.errors}
passed = result.testsRun - len(result.skipped) - len(failed_tests)
line = "%d passed, %d failed" % (passed, failed)
if result.skipped:
    line += ", %d skipped" % len(result.skipped)
print(line)
sys.exit(1 if failed else 0)
