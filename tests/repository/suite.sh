#!/usr/bin/env bash
# The APT repository's suite (test_repository.py) as ctest runs it (tests/whole registers
# it; the packages and the testbed roots come from its fixtures). Its roots are entered
# by chroot, so it runs as root: another user's run takes sudo for it.
# suite.sh [CLASS...]: only those classes (Folder, Refused, Installs, Upgrades).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
pv_name=tests/repository/suite.sh
. "$top/scripts/lib/common.sh"
"$top/scripts/setup" package
pv_sudo "the repository's suite" "entering copies of the clean roots (chroot, mounts)" \
  PV_PYTHON="${PV_PYTHON:-python3}" -- "$0" "$@"
exec "${PV_PYTHON:-python3}" "$top/tests/repository/test_repository.py" "$@"
