// pinvista-board: a virtual Arduino Uno for pinvista. Runs the board firmware in a
// simulated ATmega328P, offers its serial line as a pseudo-terminal, and drives its pins.
//
//   pinvista-board [--script FILE] [--link PATH] [--firmware ELF] [--log FILE]
//
// Prints "READY <pty>" on stdout once the firmware is up. Pins follow the script
// ("<ms> <port> <value>" lines), else a built-in demo; stdin lines "<port> <value>" set a
// port at once. Ends on SIGTERM, SIGINT or SIGHUP, or when its parent dies; status 0,
// 1 if the firmware stops, 2 for a bad command line or set-up failure.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <vector>

#include "board.h"
#include "host_tick.h"
#include "line_log.h"
#include "pin_plan.h"
#include "pty_link.h"

#ifndef PINVISTA_BOARD_ELF
#define PINVISTA_BOARD_ELF "firmware/pinvista_board.elf"
#endif

namespace {

constexpr uint64_t READY_AFTER_MS = 1000;  // READY anyway if the receiver never comes on

struct Options {
  const char* script = nullptr;
  const char* link = nullptr;
  const char* firmware = PINVISTA_BOARD_ELF;
  const char* log = nullptr;
};

void usage() {
  std::fprintf(stderr,
               "usage: pinvista-board [--script FILE] [--link PATH] [--firmware ELF] "
               "[--log FILE]\n");
}

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char** slot = nullptr;
    if (!std::strcmp(arg, "--script")) slot = &o.script;
    else if (!std::strcmp(arg, "--link")) slot = &o.link;
    else if (!std::strcmp(arg, "--firmware")) slot = &o.firmware;
    else if (!std::strcmp(arg, "--log")) slot = &o.log;
    if (!slot || i + 1 >= argc) return false;
    *slot = argv[++i];
  }
  return true;
}

void on_signal(int) { host_request_stop(); }

void on_board_byte(uint8_t byte) {
  pty_write(byte);
  line_log_byte(LOG_OUT, byte, board_ms());
}

int fail(const std::string& message) {
  std::fprintf(stderr, "pinvista-board: %s\n", message.c_str());
  pty_close();
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    usage();
    return 2;
  }
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  struct sigaction sa {};
  sa.sa_handler = on_signal;  // no SA_RESTART: a signal ends the tick's wait at once
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // Started in the background of an interactive shell, a read of the terminal would stop
  // the whole board; ignored, the read fails and stdin is simply no longer read.
  std::signal(SIGTTIN, SIG_IGN);

  std::string error;
  std::vector<PinChange> script;
  if (options.script && !load_pin_script(options.script, script, error)) return fail(error);
  if (!board_load(options.firmware, error)) return fail(error);
  if (!pty_open(error)) return fail(error);
  if (options.link && !pty_link(options.link, error)) return fail(error);
  if (options.log && !line_log_open(options.log, error)) return fail(error);
  board_on_output(on_board_byte);
  host_start(std::move(script), options.script == nullptr);

  bool ready = false;
  bool running = true;
  while (!host_stop_requested() && (running = board_run_step())) {
    if (!ready && (board_uart_ready() || board_ms() >= READY_AFTER_MS)) {
      std::printf("READY %s\n", pty_name());
      std::fflush(stdout);
      ready = true;
    }
  }
  if (!running) std::fprintf(stderr, "pinvista-board: the firmware stopped\n");
  pty_close();
  line_log_close();
  return running ? 0 : 1;
}
