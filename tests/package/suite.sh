#!/usr/bin/env bash
# The package suite of one release and architecture, as ctest runs it (tests/whole
# registers it; the packages come from scripts/package, run by the suite's fixtures). The
# package is tested as a user meets it (test_package.py): its control data and files,
# apt on a clean package set of its release, and its programs unpacked and run from
# another folder under Xvfb. Ends with a
# line "N passed, N failed"; exits non-zero on a failure.
# suite.sh RELEASE ARCH. ARCH another than the machine's (arm64, armhf: the Raspberry Pi):
# its programs run under qemu-user in a copy of the root the package was built in, which
# holds that architecture's libraries, and apt resolves it against that root's package
# lists of its architecture (docs/raspberry-pi.md says what emulation cannot show). A
# package of the machine's architecture but another release runs on no library of this
# machine: its programs are left to that release's autopkgtests.
# Environment (from the registry): PINVISTA_BUILD (the normal build, whose pictures the
# harness takes as reference), PV_PYTHON, PYTHONPATH.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
release=${1:?usage: tests/package/suite.sh RELEASE ARCH}
arch=${2:?usage: tests/package/suite.sh RELEASE ARCH}
pv_name=tests/package/suite.sh
. scripts/lib/common.sh
. scripts/lib/apt.sh
native=$pv_native
out=$(scripts/package --print-out --release "$release" --arch "$arch")
deb_of() {  # deb_of ARCH: the package scripts/package made for ARCH (it keeps one)
  local debs=("$out"/pinvista_*_"$1".deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] ||
    { pv_log "no single $out/pinvista_*_$1.deb (scripts/package --release $release --arch $1)" >&2; exit 1; }
  echo "${debs[0]}"
}
deb=$(deb_of "$arch")
export PINVISTA_CHANGES=${deb%.deb}.changes PINVISTA_RELEASE=$release
[ "$release" = "$pv_own_release" ] || export PINVISTA_OTHER_RELEASE=1
if [ "$arch" = "$native" ]; then
  exec "$PV_PYTHON" tests/package/test_package.py "$deb"
fi

# Another architecture: a copy of its build root to run in (the root's own files as they
# are; the mounts and chroot of a build are not needed to read them).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tarball=$(scripts/debian-root build "$release" "$arch" | tail -n 1)
emulroot=$work/root
scripts/lib/unpack-root "$tarball" "$emulroot"
multiarch=$(pv_arch_triplet "$arch")
# Absolute links point into the machine's own tree: made relative, they point into this one.
find "$emulroot" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$emulroot$target")" "$link"
done
# apt of that architecture alone, on the root's package lists and an empty status.
pv_apt_conf "$work/apt/apt.conf" "$work/apt" "$arch" "$emulroot"
# sdl12-compat of that architecture, beside the root's SDL 1.2, for the second audio run.
(cd "$work" && APT_CONFIG=$work/apt/apt.conf apt-get download -qq "libsdl1.2-compat:$arch" >/dev/null 2>&1 &&
  dpkg-deb -x libsdl1.2-compat_*.deb "$emulroot") ||
  pv_log "no libsdl1.2-compat for $arch; the sdl12-compat run is left out" >&2
compat=$emulroot/usr/lib/$multiarch/sdl12-compat
[ -e "$compat/libSDL-1.2.so.0" ] || compat=""
qemu=qemu-$(pv_qemu_arch "$arch")
# The emulator of the package's own release, from that root (its cross build's unit tests
# ran on it): Debian 12's qemu 7.2 runs Debian 13's arm64 virtual board so slowly that it
# never answers. It runs by its usual name; a dynamically linked one (Debian 12's) through
# the root's own loader and libraries.
if [ -x "$emulroot/usr/bin/$qemu" ]; then
  interp=$(readelf -l "$emulroot/usr/bin/$qemu" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
  own_multiarch=$(pv_arch_triplet "$native")
  loader=()
  [ -z "$interp" ] || loader=("$emulroot$interp" --library-path
                              "$emulroot/usr/lib/$own_multiarch:$emulroot/lib/$own_multiarch")
  mkdir -p "$work/bin"
  printf '#!/bin/sh\nexec %s "$@"\n' "${loader[*]} $emulroot/usr/bin/$qemu" >"$work/bin/$qemu"
  chmod +x "$work/bin/$qemu"
  export PATH=$work/bin:$PATH
fi
echo "emulator: $("$qemu" --version | head -n 1)"
PINVISTA_SDL12_COMPAT_DIR="$compat" PINVISTA_EMULATOR="$qemu -L $emulroot" \
  PINVISTA_NATIVE_DEB="$(deb_of "$native")" PINVISTA_APT_CONFIG="$work/apt/apt.conf" \
  "$PV_PYTHON" tests/package/test_package.py "$deb"
