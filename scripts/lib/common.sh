# Sourced by the packaging, guest and Debian 13 scripts: their messages, Debian's facts
# (facts.sh), the cache and mirror they share, the archive's date, running as root through
# sudo, and locks.
# The script sets pv_name (its messages' prefix) before sourcing this file.
# Environment: PV_DEBIAN_CACHE (default ~/.cache/pinvista-debian), PV_DEBIAN_MIRROR
# (default http://deb.debian.org/debian).

pv_log() { echo "${pv_name:-pinvista}: $*" >&2; }

pv_cache=${PV_DEBIAN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pinvista-debian}
pv_mirror=${PV_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# The one download folder of every root, testbed and guest this machine makes: a pool
# file's name carries its package, version and architecture, so releases and
# architectures share it. Writers take pv_archives_lock (apt refuses a cache another holds).
pv_archives=$pv_cache/archives
pv_archives_lock=$pv_cache/archives.lock
# A user that takes files from the folder again on later runs names them, one a line, in
# a list of its own here (scripts/lib/archives-prune keeps those after a whole run).
pv_archives_keep=$pv_cache/archives.keep
. "$(dirname "${BASH_SOURCE[0]}")/facts.sh"
pv_native=$(pv_own_arch)
pv_own_release=$(pv_own_release)

pv_release_stamp() {  # pv_release_stamp RELEASE: the date of RELEASE's InRelease; empty offline
  "${PV_PYTHON:-python3}" - "$pv_mirror" "$1" <<'EOF' 2>/dev/null || true
import email.utils, sys, urllib.request
with urllib.request.urlopen("%s/dists/%s/InRelease" % (sys.argv[1], sys.argv[2]), timeout=60) as f:
    for line in f.read().decode("utf-8", "replace").splitlines():
        if line.startswith("Date:"):
            print(email.utils.parsedate_to_datetime(line[5:].strip()).strftime("%Y%m%dT%H%M%SZ"))
            break
EOF
}

pv_package_out() {  # pv_package_out ROOT RELEASE: the folder scripts/package's files land in
  if [ "$2" = "$pv_own_release" ]; then echo "$1/build-pkg"; else echo "$1/build-pkg/$2"; fi
}
pv_repository_out() { echo "$1/build-pkg/repository"; }  # ROOT: scripts/repository's folder

# pv_sudo NEED DOING [VAR=VALUE...] -- COMMAND...: as root, returns at once; as another
# user, says "sudo: DOING" and runs COMMAND under sudo with the cache, the mirror and the
# VARs passed, then exits with its status ("NEED needs root" when there is no sudo).
pv_sudo() {
  [ "$(id -u)" -ne 0 ] || return 0
  local need=$1 doing=$2 vars=()
  shift 2
  while [ "$1" != -- ]; do vars+=("$1"); shift; done
  shift
  command -v sudo >/dev/null || { pv_log "$need needs root: run as root, or install sudo"; exit 1; }
  pv_log "sudo: $doing"
  exec sudo env PV_DEBIAN_CACHE="$pv_cache" PV_DEBIAN_MIRROR="$pv_mirror" \
    ${PV_DEBIAN13_CACHE:+PV_DEBIAN13_CACHE="$PV_DEBIAN13_CACHE"} ${vars[@]+"${vars[@]}"} "$@"
}

# pv_lock VAR FILE WHAT: holds the lock FILE on a descriptor kept in VAR; when another holds
# it, says "waiting for WHAT", waits, and returns 1 (the other may have done the work).
pv_lock() {
  local -n fd_=$1
  mkdir -p "$(dirname "$2")"
  exec {fd_}>"$2"
  flock -n "$fd_" && return 0
  pv_log "waiting for $3"
  flock "$fd_"
  return 1
}
pv_unlock() { local -n fd_=$1; exec {fd_}>&-; }
