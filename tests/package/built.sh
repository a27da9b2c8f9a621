# Sourced by the checks of what scripts/package built (blhc.sh, hardening-check.sh,
# reproducible.sh), in the repository's top folder, with the check's name and its own
# arguments, RELEASE ARCH: sets release, arch and out, the package folder of that release
# and architecture. `built GLOB` sets found to the files of out that match GLOB, or ends
# the check with a message naming the command that makes them.
check=$1
release=${2:?usage: tests/package/$check RELEASE ARCH}
arch=${3:?usage: tests/package/$check RELEASE ARCH}
out=$(scripts/package --print-out --release "$release" --arch "$arch")
built() {
  # shellcheck disable=SC2206  # GLOB is a pattern, expanded here
  found=("$out"/$1)
  [ -f "${found[0]}" ] || {
    echo "$check: no $out/$1 (scripts/package --release $release --arch $arch)" >&2
    exit 1
  }
}
