#!/usr/bin/env bash
# piuparts' upgrade test from the APT repository's previous state to this build, for one
# release: scripts/piuparts RELEASE CHANGES PREVIOUS, where PREVIOUS is the repository of
# the same package one revision lower (tests/repository/previous), signed by a key made
# for the run in a temporary GNUPGHOME. Ends with "N passed, N failed" (scripts/piuparts').
# piuparts-upgrade.sh RELEASE. Needs root (scripts/piuparts); another user's run takes sudo.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
pv_name=tests/repository/piuparts-upgrade.sh
. "$top/scripts/lib/common.sh"
release=${1:?usage: tests/repository/piuparts-upgrade.sh RELEASE}
pv_sudo "piuparts" "piuparts in a clean root (chroot, mounts)" -- "$0" "$@"
out=$("$top/scripts/package" --print-out --release "$release")
changes=("$out"/pinvista_*_"$pv_native".changes)
[ -f "${changes[0]}" ] || { pv_log "no $out/pinvista_*_$pv_native.changes: scripts/package --release $release first"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/pinvista-piuparts-upgrade.XXXXXX")
export GNUPGHOME=$work/gnupg
trap 'gpgconf --kill all 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-gen-key 'pinvista test <test@pinvista.invalid>' ed25519 sign 1d
key=$(gpg --batch --no-auto-check-trustdb --with-colons --list-keys | sed -n 's/^fpr:*\([0-9A-F]\{40\}\):.*/\1/p' | head -n 1)
"$top/tests/repository/previous" --key "$key" --out "$work/previous" "${changes[0]}" >/dev/null
"$top/scripts/piuparts" "$release" "${changes[0]}" "$work/previous"
