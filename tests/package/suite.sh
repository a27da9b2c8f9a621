#!/usr/bin/env bash
# The package suite of one architecture, as ctest runs it (tests/whole registers it; the
# package itself comes from scripts/package, run by the suite's fixture). The package is
# tested as a user meets it (test_package.py): contents, lintian, apt on a clean package
# set, the unpacked programs run from another folder under Xvfb, and as root a real
# install, run and purge. Ends with a line "N passed, N failed"; exits non-zero on a failure.
# suite.sh ARCH, ARCH another than the machine's (arm64, armhf: the Raspberry Pi): the
# cross-built package, its programs and unit tests run under qemu-user in the sysroot it
# was built against, apt on that architecture's clean package set (docs/raspberry-pi.md
# says what emulation cannot show).
# Environment (from the registry): PINVISTA_BUILD (the normal build, whose pictures the
# harness takes as reference), PV_PYTHON, PYTHONPATH.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
arch=${1:?usage: tests/package/suite.sh ARCH}
native=$(dpkg --print-architecture)
deb_of() {  # deb_of ARCH: the package scripts/package made for ARCH (it keeps one)
  local debs=("$root"/build-pkg/pinvista_*_"$1".deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] ||
    { echo "tests/package/suite.sh: no single build-pkg/pinvista_*_$1.deb (scripts/package${2:+ --arch $1})" >&2; exit 1; }
  echo "${debs[0]}"
}
if [ "$arch" = "$native" ]; then
  exec "$PV_PYTHON" tests/package/test_package.py "$(deb_of "$arch")"
fi

native_deb=$(deb_of "$native")
deb=$(deb_of "$arch" cross)
sysroot=$(scripts/sysroot "$arch" | tail -n 1)
case $arch in
  arm64) qemu=qemu-aarch64 ;;
  armhf) qemu=qemu-arm ;;
esac
multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
# sdl12-compat by its path on this machine: qemu-arm's loader skips a library folder it
# finds only below -L (qemu-aarch64's does not), and every emulated program opens host
# paths as they are.

# The unit tests of the package's own build, each case under the emulator (ctest runs it
# through the toolchain's CMAKE_CROSSCOMPILING_EMULATOR). Left out, with the reason:
skipped=(
  # qemu 7.2 has no TIOCGEXCL ioctl: the test reads the port's exclusive mode with it
  SerialExclusive.PortIsThisProcesssAloneUntilClosed
  # death tests: gtest re-executes the test program, which needs a binfmt handler
  SerialExclusive.HeldByAnotherProgramEndsWithStatus255
  SerialExclusive.PlainFileIsLockedSoASecondRunOnItIsRefused
)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
unit_status=0
(cd "build-pkg-$arch" && ctest --output-on-failure -j"$(nproc)" \
  -E "^($(IFS='|'; echo "${skipped[*]//./\\.}"))\$") >"$log" 2>&1 || unit_status=$?
summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
[ -n "$summary" ] || { cat "$log"; echo "tests/package/suite.sh: no unit test summary" >&2; exit 1; }
unit_failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$summary")
unit_passed=$(( $(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary") - unit_failed ))
[ "$unit_status" -eq 0 ] || [ "$unit_failed" -gt 0 ] || unit_failed=1
[ "$unit_failed" -eq 0 ] || sed -n '/tests passed/,$p;/Failure\|FAILED/p' "$log"
echo "unit tests of the $arch build under $qemu: $unit_passed passed, $unit_failed failed;" \
  "left out: ${skipped[*]}"

package_status=0
PINVISTA_SDL12_COMPAT_DIR="$sysroot/usr/lib/$multiarch/sdl12-compat" \
  PINVISTA_EMULATOR="$qemu -L $sysroot" PINVISTA_NATIVE_DEB="$native_deb" \
  PINVISTA_APT_CONFIG="$(dirname "$sysroot")/apt/apt.conf" \
  "$PV_PYTHON" tests/package/test_package.py "$deb" 2>&1 | tee "$log" || package_status=$?
line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1 || echo "0 passed, 1 failed")
passed=$(( unit_passed + $(sed -E 's/^([0-9]+) passed.*/\1/' <<<"$line") ))
failed=$(( unit_failed + $(sed -E 's/^[0-9]+ passed, ([0-9]+) failed.*/\1/' <<<"$line") ))
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$package_status" -eq 0 ]
