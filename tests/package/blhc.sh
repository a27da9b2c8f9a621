#!/usr/bin/env bash
# blhc on the build log of one release and architecture, as ctest runs it (tests/whole;
# the build is the suite's fixture, scripts/package, which keeps the log as
# pinvista_VERSION_ARCH.build beside the packages): every compiler and linker line of the
# host's compilers must carry the hardening flags dpkg-buildflags gives (debian/rules:
# hardening=+all), and the build must be verbose enough to show them.
# Ends with a line "N passed, N failed" (one log).
# blhc.sh RELEASE ARCH
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
. tests/package/built.sh blhc.sh "$@"
built "pinvista_*_$arch.build"
logs=("${found[@]}")
# The firmware's lines, and only those: avr-gcc and avr-g++ build for the board's
# ATmega328P, which has no stack protector, no fortified libc, no PIE and no ELF loader
# for relro or bindnow, so the host's hardening flags do not apply to them. blhc anchors
# the pattern at both ends of each command (it splits "cd DIR && CC ..." at the &&).
firmware='\s*(\S+/)?avr-g(cc|\+\+)\s.*'
status=0
blhc --ignore-line "$firmware" "${logs[0]}" || status=$?
if [ "$status" -eq 0 ]; then
  echo "blhc: no missing hardening flags in $(basename "${logs[0]}")"
  echo "1 passed, 0 failed"
else
  echo "blhc: exit $status on ${logs[0]}"
  echo "0 passed, 1 failed"
  exit 1
fi
