#!/usr/bin/env bash
# hardening-check (devscripts) on every ELF file the packages of one release and
# architecture ship for that architecture, as ctest runs it (tests/whole; the packages are
# the suite's fixture, scripts/package): position-independent, stack protector, fortified
# libc functions, read-only relocations and immediate binding, all "yes".
# Not checked: the firmware (the board's AVR code, for which none of these exist), the
# debug-symbol files (sections of debug information, no code), and control-flow
# integrity: hardening-check looks only for the x86 IBT/SHSTK property, which Debian 12's
# dpkg-buildflags does not ask for (no -fcf-protection), other architectures have no such
# property, and on Debian 13 the link ends without it though every compile has
# -fcf-protection (some input to the link lacks it). Stack-clash protection it reports
# as "unknown" where it cannot tell, which does not fail.
# Ends with a line "N passed, N failed" (one file each).
# hardening-check.sh RELEASE ARCH
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
. tests/package/built.sh hardening-check.sh "$@"
built "*_$arch.deb"
debs=("${found[@]}")
case $arch in  # readelf's name of the architecture's machine
  amd64) machine='Advanced Micro Devices X86-64' ;;
  arm64) machine='AArch64' ;;
  armhf) machine='ARM' ;;
  *) echo "hardening-check.sh: no machine name for $arch" >&2; exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$work"; done
passed=0
failed=0
while IFS= read -r -d '' file; do
  case $file in "$work"/usr/lib/debug/*) continue ;; esac
  [ "$(od -An -c -N4 "$file" | tr -d ' ')" = 177ELF ] || continue
  readelf -h "$file" | grep -q "^ *Machine: *$machine\$" || continue
  if hardening-check --nocfprotection "$file" >"$work/report" 2>&1; then
    echo "hardened: ${file#"$work"}"
    passed=$((passed + 1))
  else
    echo "NOT HARDENED: ${file#"$work"}"
    sed "s|$work||" "$work/report"
    failed=$((failed + 1))
  fi
done < <(find "$work" -type f -print0 | sort -z)
[ $((passed + failed)) -gt 0 ] || { echo "hardening-check.sh: no $arch ELF file in ${debs[*]}" >&2; failed=1; }
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
