// pinvista-board: a virtual Arduino Uno for pinvista. Runs the board firmware in a
// simulated ATmega328P, offers its serial line as a pseudo-terminal, and drives its pins.
//
//   pinvista-board [--script FILE] [--link PATH] [--firmware FILE] [--bootloader HEX]
//                  [--log FILE]
//
// Every option may be given more than once; the last one counts (a wrapper puts its
// defaults first and the user's options after). Prints "READY <pty>" on stdout once the
// firmware is up. Pins follow the script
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
#include "flash.h"
#include "host_tick.h"
#include "line_log.h"
#include "pin_plan.h"
#include "pty_link.h"

#ifndef PINVISTA_BOARD_ELF
#define PINVISTA_BOARD_ELF "firmware/pinvista_board.elf"
#endif
#ifndef PINVISTA_BOOTLOADER_HEX
#define PINVISTA_BOOTLOADER_HEX "firmware/optiboot_atmega328.hex"
#endif

namespace {

constexpr uint64_t READY_AFTER_MS = 1000;  // READY anyway if the receiver never comes on

struct Options {
  const char* script = nullptr;
  const char* link = nullptr;
  const char* firmware = PINVISTA_BOARD_ELF;
  const char* bootloader = PINVISTA_BOOTLOADER_HEX;
  const char* log = nullptr;
};

void usage() {
  std::fprintf(stderr,
               "usage: pinvista-board [--script FILE] [--link PATH] [--firmware HEX|ELF] "
               "[--bootloader HEX] [--log FILE]\n");
}

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char** slot = nullptr;
    if (!std::strcmp(arg, "--script")) slot = &o.script;
    else if (!std::strcmp(arg, "--link")) slot = &o.link;
    else if (!std::strcmp(arg, "--firmware")) slot = &o.firmware;
    else if (!std::strcmp(arg, "--bootloader")) slot = &o.bootloader;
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

// The Uno's flash as shipped with our firmware: the sketch in the application section,
// the bootloader in the boot section.
bool make_flash(const Options& o, FlashImage& image, std::string& error) {
  image = flash_erased();
  FlashRange used;
  if (!flash_read("firmware", o.firmware, image, used, error)) return false;
  if (used.high > BOOT_START) {
    error = std::string("firmware ") + o.firmware +
            ": the sketch reaches into the bootloader's section (it ends at byte " +
            std::to_string(used.high) + "; an Uno's sketch must end by byte " +
            std::to_string(BOOT_START) + ")";
    return false;
  }
  if (!flash_read("bootloader", o.bootloader, image, used, error)) return false;
  if (used.low < BOOT_START) {
    error = std::string("bootloader ") + o.bootloader +
            ": a bootloader must lie in the last 512 bytes of the flash (0x7E00 to 0x7FFF)";
    return false;
  }
  return true;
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
  FlashImage image;
  if (!make_flash(options, image, error)) return fail(error);
  if (!board_load(image, error)) return fail(error);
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
