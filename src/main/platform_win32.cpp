// The Windows build's console and mode line.
//
// console_setup(): when standard output is neither a file nor a pipe (a console, or no
// handle at all), stdout and then stderr are reopened onto the console device "CON";
// a redirected output is left where it points, since reopening it would lose it.
// print_mode_line(): a 100 ms pause, then "MODO WINDOWS".
#include "main/platform.h"

#include <SDL.h>
#include <windows.h>

#include <cstdio>

namespace {
constexpr Uint32 MODE_LINE_PAUSE_MS = 100;

bool stdout_is_redirected()
{
    const DWORD type = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE));
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}
}  // namespace

void console_setup()
{
    if (!stdout_is_redirected()) {
        [[maybe_unused]] FILE* out = std::freopen("CON", "w", stdout);
        [[maybe_unused]] FILE* err = std::freopen("CON", "w", stderr);
    }
    // The C runtime has no line buffering: unbuffered, so each line is seen as it happens.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void print_mode_line()
{
    SDL_Delay(MODE_LINE_PAUSE_MS);
    std::printf("MODO WINDOWS\n");
}
