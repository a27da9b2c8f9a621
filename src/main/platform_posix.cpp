// The Linux build's console and mode line.
#include "platform.h"

#include <cstdio>

void console_setup()
{
    // Line by line also into a pipe or a log, so a watcher sees each line as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

void print_mode_line()
{
    std::puts("MODO LINUX");
}
