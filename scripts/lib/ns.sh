# Sourced after common.sh: private namespaces for the scripts' mounts, so that no mount
# outlives the run, whatever ends it.

pv_ns_probe() {  # pv_ns_probe WHAT [HINT]: exits unless private mount namespaces can be made
  local probe
  # A root whose / is not a mount point (a plain chroot) cannot have them.
  probe=$(unshare --mount --propagation private true 2>&1) && return 0
  pv_log "this machine cannot make the private mount namespaces $1 ($probe)."
  pv_log "In a chroot, make its / a mount point first (mount --bind ROOT ROOT)${2:+, $2}."
  exit 1
}

# pv_stoppable COMMAND...: COMMAND in the background, waited for, so that a signal to the
# script runs its trap at once (bash holds traps while a foreground command runs): the trap
# kills it (pv_ns_traps).
pv_ns_pid=""
pv_stoppable() {
  local status=0
  "$@" &
  pv_ns_pid=$!
  wait "$pv_ns_pid" || status=$?
  pv_ns_pid=""
  return "$status"
}
# pv_in_ns UNSHARE-FLAG... -- COMMAND...: COMMAND in new namespaces (with --pid, --fork
# and --kill-child), stoppable (pv_stoppable). If the script is killed outright, the
# kernel kills it (setpriv --pdeathsig). Either way its pid namespace ends, and with it
# its mounts.
pv_in_ns() {
  local flags=()
  while [ "$1" != -- ]; do flags+=("$1"); shift; done
  shift
  pv_stoppable setpriv --pdeathsig KILL unshare --pid --fork --kill-child "${flags[@]}" "$@"
}
pv_ns_stop() {  # kills what pv_stoppable runs (pv_in_ns's namespace), if any
  if [ -n "$pv_ns_pid" ] && kill -0 "$pv_ns_pid" 2>/dev/null; then
    kill -KILL "$pv_ns_pid" 2>/dev/null || true
    wait "$pv_ns_pid" 2>/dev/null || true
  fi
}
pv_ns_traps() {  # pv_ns_traps [CLEANUP]: on every exit the namespace ends, then CLEANUP runs
  trap "pv_ns_stop; ${1:-:}" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}

# pv_with_subids FILE FIRST COMMAND...: COMMAND with 65536 subordinate ids from FIRST
# for root, in /etc/subuid and /etc/subgid of a private mount namespace (FILE holds them;
# the machine's files are left alone): newuidmap then maps them for it.
pv_with_subids() {
  local file=$1
  echo "root:$2:65536" >"$file"
  shift 2
  unshare --mount --propagation private sh -c \
    'mount --bind "$0" /etc/subuid && mount --bind "$0" /etc/subgid && exec "$@"' "$file" "$@"
}

# pv_with_qemu_user DIR ARCH COMMAND...: COMMAND as root of a user namespace that maps the
# ids 0-65535 onto themselves (pv_with_subids), with a binfmt_misc of its own (Linux 6.7
# or later) in which qemu-user runs the programs of the Debian architecture ARCH: this
# machine's handlers stay as they are. qemu-user-static's program alone is unpacked into
# DIR from its package (installing it would register its handlers machine-wide). Needs
# apt.sh (pv_fetch_deb).
pv_with_qemu_user() {
  local dir=$1 qemu deb magic mask
  qemu=$(pv_qemu_arch "$2") || return 1
  shift 2
  deb=$(pv_fetch_deb qemu-user-static) || return 1
  mkdir -p "$dir"
  dpkg-deb -x "$deb" "$dir/qemu"
  magic=$(sed -n 's/^magic //p' "$dir/qemu/usr/share/binfmts/qemu-$qemu")
  mask=$(sed -n 's/^mask //p' "$dir/qemu/usr/share/binfmts/qemu-$qemu")
  # F: the kernel opens qemu now, so the namespace's programs find it whatever their root.
  pv_with_subids "$dir/subid" 0 unshare --user --map-users=0,0,65536 --map-groups=0,0,65536 \
    --mount --pid --fork --mount-proc sh -c '
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc ||
      { echo "no binfmt_misc of our own in a user namespace (needs Linux 6.7 or later)" >&2; exit 1; }
    printf "%s" "$0" >/proc/sys/fs/binfmt_misc/register && exec "$@"' \
    ":pv-$qemu:M::$magic:$mask:$dir/qemu/usr/bin/qemu-$qemu-static:F" "$@"
}
