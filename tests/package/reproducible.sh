#!/usr/bin/env bash
# The reproducibility check of one release and architecture, as ctest runs it (tests/whole;
# the first build is the suite's fixture, scripts/package): its source package built a
# second time by reprotest in a fresh copy of the root, with everything varied that it can
# vary there (scripts/package --vary says what: clock, build path, kernel, ASLR,
# environment, PATH, home, host and domain name, file order, locale, time zone, umask,
# user, and ours, the cores and job count), must give the same bytes in every .deb, the debug
# symbols' included. When they differ, diffoscope's report says where.
# Ends with a line "N passed, N failed" (one comparison each .deb).
# reproducible.sh RELEASE ARCH
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
. tests/package/built.sh reproducible.sh "$@"
first=$out
second=$first/second/$arch   # within the release's own package folder
rm -rf "$second"
built "*_$arch.deb"
debs=("${found[@]}")
dsc=("$first"/pinvista_*.dsc)
scripts/package --release "$release" --arch "$arch" --vary --source "${dsc[0]}" --out "$second" >/dev/null
passed=0
failed=0
for deb in "${debs[@]}"; do
  name=$(basename "$deb")
  if cmp -s "$deb" "$second/$name"; then
    echo "same bytes: $name ($(sha256sum <"$deb" | cut -c1-16))"
    passed=$((passed + 1))
  else
    echo "DIFFERENT: $name (first build $first, second $second)"
    if [ -f "$second/$name" ]; then
      timeout 600 diffoscope --text - --max-report-size 200000 "$deb" "$second/$name" || true
    else
      echo "the second build made no $name"
    fi
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
