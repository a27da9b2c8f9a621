// The Linux build's console, mode line, end signals and display check.
#include "main/platform.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include <signal.h>

void console_setup()
{
    // Line by line also into a pipe or a log, so a watcher sees each line as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

void print_mode_line()
{
    std::puts("MODO LINUX");
}

namespace {
volatile std::sig_atomic_t end_signal = 0;
void on_end_signal(int)
{
    end_signal = 1;
}

bool set(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}
}  // namespace

void end_signals_setup()
{
    // Installed before SDL starts: SDL then leaves SIGINT and SIGTERM to these as well.
    struct sigaction action = {};
    action.sa_handler = on_end_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGHUP, SIGQUIT, SIGINT, SIGTERM}) {
        sigaction(s, &action, nullptr);
    }
}

bool end_signal_seen()
{
    return end_signal != 0;
}

bool display_available()
{
    return set("DISPLAY") || set("SDL_VIDEODRIVER");
}
