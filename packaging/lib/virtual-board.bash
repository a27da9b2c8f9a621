# The virtual board started for a panel: sourced by pinvista-demo (installed beside the
# programs, in lib/pinvista) and by scripts/run (from the source tree), each with its own
# board program and its own name in the message.
#
#   start_board NAME BOARD [OPTION...]
#
# starts BOARD (pinvista-board) with the options, from the current folder, so that files
# they name are taken from where the user stands; its standard input stays this shell's,
# so lines typed here reach the board. Waits for the board's "READY <pty>" line and sets
# `pty` to the board's pseudo-terminal and `board` to its process. A board that ends
# before that line (a bad option, pin script or firmware file; it says why on stderr):
# "NAME: the virtual board did not start" on stderr, exit status 1. The board is ended
# when the shell exits, and on Ctrl-C, SIGTERM and SIGHUP (exit status 130).

board=
stop_board() {
  if [ -n "$board" ]; then
    kill "$board" 2>/dev/null || true
    wait "$board" 2>/dev/null || true
  fi
}

start_board() {
  local name=$1 from_board word rest
  shift
  trap stop_board EXIT
  trap 'exit 130' INT TERM HUP
  # The board's standard output comes back on a pipe, read line by line until READY: no
  # file to poll, and no wait longer than the board takes. Its standard input is given
  # explicitly, as an asynchronous command would otherwise get /dev/null.
  exec {from_board}< <(exec "$@" <&0)
  board=$!
  pty=
  while read -r -u "$from_board" word rest; do
    if [ "$word" = READY ]; then
      pty=$rest
      break
    fi
  done
  if [ -z "$pty" ]; then
    echo "$name: the virtual board did not start" >&2
    exit 1
  fi
}
