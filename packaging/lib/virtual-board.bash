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
#
#   demo_sound NAME
#
# A demo on a machine with no sound device (most virtual machines, containers, WSL, an SSH
# session) runs silently rather than not at all: when the user has chosen no SDL audio
# driver and none of the devices SDL looks for is here, SDL_AUDIODRIVER=dummy is exported,
# with one line on stderr that says so. pinvista itself still ends when a driver it was
# given cannot start.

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

# Whether SDL can find a sound device: an ALSA playback device, OSS's /dev/dsp, a
# PulseAudio or PipeWire server's socket (or PULSE_SERVER naming a server), or an ALSA
# configuration of the user's or the system's own, which may send the sound anywhere.
has_sound_device() {
  local runtime=${XDG_RUNTIME_DIR:-/run/user/$(id -u)} f
  for f in /dev/snd/pcmC*D*p /dev/dsp; do
    [ -c "$f" ] && return 0
  done
  [ -z "${PULSE_SERVER:-}" ] || return 0
  for f in "${PULSE_RUNTIME_PATH:-$runtime/pulse}/native" "$runtime/pipewire-0" /run/pulse/native; do
    [ -S "$f" ] && return 0
  done
  for f in "${ALSA_CONFIG_PATH:-}" "${HOME:-}/.asoundrc" /etc/asound.conf; do
    [ -s "$f" ] && return 0
  done
  return 1
}

demo_sound() {
  # SDL 1.2 and SDL 2 read SDL_AUDIODRIVER, SDL 3 (under sdl12-compat) SDL_AUDIO_DRIVER.
  if [ -z "${SDL_AUDIODRIVER+set}${SDL_AUDIO_DRIVER+set}" ] && ! has_sound_device; then
    export SDL_AUDIODRIVER=dummy
    echo "$1: no sound device; the demo runs without sound (SDL_AUDIODRIVER=dummy)" >&2
  fi
}
