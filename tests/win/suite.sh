#!/usr/bin/env bash
# The Windows build's tests, as ctest runs them (tests/whole registers them; the Windows
# build itself comes from scripts/build-win, run by the suite's fixture): our SDL_ttf/
# SDL_image layer against the real libraries on Linux, then pinvista-win.exe and its
# serial back-end under wine on pseudo-terminals, in a real window under Xvfb.
# suite.sh [MODULE...] (default: test_compat test_wine). Ends with "N passed, N failed";
# exits non-zero on any failure.
# Environment (from the registry): PINVISTA_BUILD (the Linux build: its sprite sheet and
# text painter are what the Windows window is judged against, and its virtual board stands
# in for an Arduino), PV_PYTHON, PYTHONPATH.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
jobs=${PV_JOBS:-$(nproc)}
cmake --build build-win -j"$jobs" --target pv_win_serial_probe >/dev/null

# The layer built for Linux, with the sanitizers, beside probes on the real libraries.
compat=$top/build-win-compat
cmake -S tests/win/compat -B "$compat" -DCMAKE_BUILD_TYPE=Debug -DPVC_SANITIZE=ON >/dev/null
cmake --build "$compat" -j"$jobs" >/dev/null

export PV_COMPAT_BUILD=$compat PINVISTA_WIN_BUILD=$top/build-win
cd tests/win
exec "$PV_PYTHON" run.py "$@"
