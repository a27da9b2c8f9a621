// pinvista: shows the live state of an Arduino board's I/O pins, polled over a serial line.
//
// The entry function: command line, start-up lines, the fixed start-up order, the main loop
// (pause, link phase, event phase) and the normal shutdown. Exit statuses: 0 normal end,
// 1 SDL could not start or there is no display (or a picture or the sound could not be
// read), 2 a data file could not be used, 3 a frame could not be shown, 255 the device could
// not be opened, 4 the recording's file (PINVISTA_RECORD) cannot be made. The fixed console
// texts go to stdout; the reason for a failure to stderr.
#include "link/protocol.h"
#include "link/serial.h"
#include "main/platform.h"
#include "main/start_state.h"
#include "panel/buttons.h"
#include "panel/media.h"
#include "panel/paint.h"
#include "record/recording.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef PINVISTA_VERSION
#define PINVISTA_VERSION "unknown"
#endif

namespace {

constexpr Uint32 LOOP_PAUSE_MS = 100;
constexpr int TITLE_X = 270;
constexpr int TITLE_Y = 1;

// "--help" and "--version" answer as the usual serial tools do, instead of being taken for
// a device name. True when the argument was one of them.
bool info_option(const char* arg)
{
    if (std::strcmp(arg, "--version") == 0) {
        std::printf("pinvista %s\n", PINVISTA_VERSION);
        return true;
    }
    if (std::strcmp(arg, "--help") != 0) {
        return false;
    }
    std::printf("usage: pinvista [DEVICE]\n"
                "Shows the pins of an Arduino Uno running the pinvista firmware, polled over\n"
                "the serial line DEVICE (default %s) at 9600 baud.\n"
                "PINVISTA_RECORD=FILE.vcd (or FILE.csv) records what the pins did; the\n"
                "installed pinvista command takes it as --record FILE before DEVICE.\n"
                "Escape or closing the window ends it. See man pinvista.\n",
                MODEMDEVICEdefault);
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    console_setup();
    if (argc == 2 && info_option(argv[1])) {
        return 0;
    }
    end_signals_setup();
    int quit = 0;
    int zboton = 0;  // as if button 0 were held: the first release repaints the panel
    Uint8* teclas = nullptr;

    // argv[0] can be missing when a caller execs with an empty argument list.
    std::printf("%s\n", argc > 0 && argv[0] ? argv[0] : "");
    if (argc == 2) {
        std::printf("%s\n", argv[1]);
        MODEMDEVICE = argv[1];
    } else {
        MODEMDEVICE = MODEMDEVICEdefault;
    }
    std::printf("Controlador Arduino mediante interfaz %s\n", MODEMDEVICE);

    // A recording asked for outside the command line, which keeps its one device; a file
    // that cannot take it is refused before the port is touched.
    const char* record_path = std::getenv("PINVISTA_RECORD");
    if (record_path && *record_path &&
        !record_open(record_path, MODEMDEVICE, "pinvista " PINVISTA_VERSION)) {
        std::fflush(stdout);
        return RECORD_EXIT_STATUS;
    }

    Inirs232();

    reset_start_state();  // fills the widget tables; the rest already holds its start values

    if (!display_available()) {
        std::fputs("pinvista: no display: set DISPLAY or run from a desktop\n", stderr);
        return 1;
    }
    sound_messages_hold();  // while SDL looks for a sound device
    const int started = init();
    sound_messages_release();
    if (!started) {
        std::fflush(stdout);
        std::fprintf(stderr, "pinvista: SDL could not start: %s\n", SDL_GetError());
        if (sound_failed()) {
            std::fputs("pinvista: to run without sound (no sound device, as in a virtual "
                       "machine or over SSH), set SDL's silent audio driver: "
                       "SDL_AUDIODRIVER=dummy pinvista DEVICE\n",
                       stderr);
        }
        return 1;
    }
    if (!load_files()) {
        return 2;
    }

    apply_surface(0, 0, background, screen);
    message = TTF_RenderText_Solid(font, "ARDUINO", textColor);
    apply_surface(TITLE_X, TITLE_Y, message, screen);
    PaintBotones();
    PaintLuces();
    PaintEntradas();
    if (show_frame() == -1) {
        std::fprintf(stderr, "pinvista: the window cannot be shown: %s\n", SDL_GetError());
        return 3;
    }

    print_mode_line();
    StartHandshake();
    play_sound();
    ContadorI = 0;

    while (quit == 0) {
        SDL_Delay(LOOP_PAUSE_MS);
        LinkPhase();
        while (SDL_PollEvent(&event)) {
            teclas = SDL_GetKeyState(nullptr);
            if (teclas[SDLK_ESCAPE]) {
                quit = 1;
            }
            if (event.type == SDL_QUIT) {
                quit = 1;
            }
            if (event.type == SDL_MOUSEBUTTONDOWN && PressHandling(zboton) == -1) {
                return 3;
            }
            if (event.type == SDL_MOUSEBUTTONUP && ReleaseHandling(zboton) == -1) {
                return 3;
            }
        }
        // SIGHUP, SIGQUIT, SIGINT or SIGTERM: the same end as closing the window.
        if (end_signal_seen()) {
            quit = 1;
        }
    }

    record_close();
    clean_up();
    CloseSerie(serial_port());
    return 0;
}
