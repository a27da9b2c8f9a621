// pinvista-board: a virtual Arduino Uno for pinvista. Runs the board firmware in a
// simulated ATmega328P, offers its serial line as a pseudo-terminal, and drives its pins.
//
//   pinvista-board [--script FILE] [--link PATH] [--firmware FILE] [--bootloader HEX]
//                  [--blank] [--flash FILE] [--no-reset] [--log FILE]
//
// Every option may be given more than once; the last one counts (a wrapper puts its
// defaults first and the user's options after). Prints "READY <pty>" on stdout once the
// firmware is up. Pins follow the script ("<ms> <port> <value>" lines), else a built-in
// demo; stdin lines "<port> <value>" set a port at once. A program opening the port
// resets the board, as on an Uno, unless --no-reset. Ends on SIGTERM, SIGINT or SIGHUP,
// or when its parent dies; status 0, 1 if the firmware stops under --no-reset (nothing
// can start it again), 2 for a bad command line or a file it cannot use (with a message
// naming it). --help and --version answer on stdout.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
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
#ifndef PINVISTA_VERSION
#define PINVISTA_VERSION "unknown"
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
    const char* flash = nullptr;  // the flash persists in this file
    bool blank = false;           // only the bootloader in flash
    bool no_reset = false;        // opening the port does not reset the board
};

constexpr char USAGE[] = "usage: pinvista-board [--script FILE] [--link PATH] [--firmware HEX|ELF] "
                         "[--bootloader HEX] [--blank] [--flash FILE] [--no-reset] [--log FILE]\n";

void usage()
{
    std::fputs(USAGE, stderr);
}

// --help or --version as the only argument: answered on stdout; true if it was one.
bool info_option(int argc, char** argv)
{
    if (argc != 2) return false;
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("pinvista-board %s\n", PINVISTA_VERSION);
        return true;
    }
    if (std::strcmp(argv[1], "--help")) return false;
    std::fputs(USAGE, stdout);
    std::fputs("A virtual Arduino Uno running the pinvista firmware: prints \"READY <pty>\" and\n"
               "serves its serial line on that pseudo-terminal. Lines \"<port> <value>\" on\n"
               "stdin set a port. See man pinvista-board.\n",
               stdout);
    return true;
}

bool parse_options(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char** slot = nullptr;
        if (!std::strcmp(arg, "--blank")) {
            o.blank = true;
            continue;
        }
        if (!std::strcmp(arg, "--no-reset")) {
            o.no_reset = true;
            continue;
        }
        if (!std::strcmp(arg, "--script"))
            slot = &o.script;
        else if (!std::strcmp(arg, "--flash"))
            slot = &o.flash;
        else if (!std::strcmp(arg, "--link"))
            slot = &o.link;
        else if (!std::strcmp(arg, "--firmware"))
            slot = &o.firmware;
        else if (!std::strcmp(arg, "--bootloader"))
            slot = &o.bootloader;
        else if (!std::strcmp(arg, "--log"))
            slot = &o.log;
        if (!slot || i + 1 >= argc) return false;
        *slot = argv[++i];
    }
    return true;
}

void on_signal(int)
{
    host_request_stop();
}

void on_board_byte(uint8_t byte)
{
    pty_write(byte);
    line_log_byte(LOG_OUT, byte, board_ms());
}

const char* g_flash_file = nullptr;
FlashImage g_flash_saved{};
bool g_no_reset = false;

// Writes the flash file when the flash has changed since it was last written.
void save_flash()
{
    if (!g_flash_file) return;
    FlashImage now = board_flash();
    if (now == g_flash_saved) return;
    std::string error;
    if (!flash_write_hex(g_flash_file, now, error))
        std::fprintf(stderr, "pinvista-board: %s\n", error.c_str());
    else
        g_flash_saved = now;
}

void on_note(const char* kind, const std::string& text)
{
    line_log_note(kind, text, board_ms());
    // A programming session ends with a reset (Optiboot's watchdog start of the sketch).
    if (!std::strcmp(kind, "reset")) save_flash();
    if (!std::strcmp(kind, "stop") && !g_no_reset)
        std::fprintf(stderr,
                     "pinvista-board: the program stopped at %llu ms: %s; opening the "
                     "port resets the board\n",
                     static_cast<unsigned long long>(board_ms()), text.c_str());
    if (!std::strcmp(kind, "stop") && g_no_reset)
        std::fprintf(stderr, "pinvista-board: the firmware stopped: %s\n", text.c_str());
}

// The Uno's flash as shipped: the sketch in the application section (none with --blank),
// the bootloader in the boot section.
bool make_flash(const Options& o, FlashImage& image, std::string& error)
{
    image = flash_erased();
    FlashRange used;
    if (!o.blank && !flash_read("firmware", o.firmware, image, used, error)) return false;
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

// With --flash FILE: the flash as FILE keeps it, or, the first time, as made above (and
// FILE written at once).
bool load_flash(const Options& o, FlashImage& image, std::string& error)
{
    if (!o.flash) return make_flash(o, image, error);
    if (access(o.flash, F_OK) == 0) {
        image = flash_erased();
        FlashRange used;
        if (!flash_read("flash file", o.flash, image, used, error)) return false;
    } else {
        if (!make_flash(o, image, error) || !flash_write_hex(o.flash, image, error)) return false;
    }
    g_flash_file = o.flash;
    g_flash_saved = image;
    return true;
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "pinvista-board: %s\n", message.c_str());
    pty_close();
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (info_option(argc, argv)) return 0;
    Options options;
    if (!parse_options(argc, argv, options)) {
        usage();
        return 2;
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction sa = {};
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
    if (!load_flash(options, image, error)) return fail(error);
    if (options.log && !line_log_open(options.log, error)) return fail(error);
    g_no_reset = options.no_reset;
    board_on_note(on_note);
    board_on_output(on_board_byte);
    if (!board_load(image, error)) return fail(error);
    if (!pty_open(error)) return fail(error);
    if (options.link && !pty_link(options.link, error)) return fail(error);
    host_start(std::move(script), options.script == nullptr, !options.no_reset);

    bool ready = false;
    bool running = true;
    while (!host_stop_requested()) {
        // A program that stops waits for a reset; under --no-reset none can come.
        if (!board_step() && options.no_reset) {
            running = false;
            break;
        }
        if (!ready && (board_uart_ready() || board_ms() >= READY_AFTER_MS)) {
            std::printf("READY %s\n", pty_name());
            std::fflush(stdout);
            ready = true;
        }
    }
    save_flash();
    pty_close();
    line_log_close();
    return running ? 0 : 1;
}
