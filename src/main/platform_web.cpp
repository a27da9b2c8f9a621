// The web build's console and mode line: the page shows standard output and standard error
// itself. (Its end signals, display check and sound messages: platform_no_signals.cpp.)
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
