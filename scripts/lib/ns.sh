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

# pv_in_ns UNSHARE-FLAG... -- COMMAND...: COMMAND in new namespaces (with --pid, --fork
# and --kill-child). It runs in the background and is waited for, so that a signal to the
# script runs its trap at once (bash holds traps while a foreground command runs): the
# trap kills it (pv_ns_traps). If the script is killed outright, the kernel kills it
# (setpriv --pdeathsig). Either way its pid namespace ends, and with it its mounts.
pv_ns_pid=""
pv_in_ns() {
  local flags=() status=0
  while [ "$1" != -- ]; do flags+=("$1"); shift; done
  shift
  setpriv --pdeathsig KILL unshare --pid --fork --kill-child "${flags[@]}" "$@" &
  pv_ns_pid=$!
  wait "$pv_ns_pid" || status=$?
  pv_ns_pid=""
  return "$status"
}
pv_ns_stop() {  # kills the namespace pv_in_ns runs, if any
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
