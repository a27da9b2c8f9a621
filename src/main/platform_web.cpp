// The web build's console, mode line, end signals, display check and sound messages: the
// page shows standard output and standard error itself, has no signals and always has its
// canvas, and the browser's audio prints nothing of its own.
#include "main/platform.h"

#include <cstdio>

void console_setup()
{
    // Line by line, so the page shows each line as it is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

void print_mode_line()
{
    std::puts("MODO WEB");
}

void end_signals_setup() {}

bool end_signal_seen()
{
    return false;
}

bool display_available()
{
    return true;
}

void sound_messages_hold() {}

void sound_messages_release() {}
