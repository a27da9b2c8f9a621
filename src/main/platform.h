// What the entry function does differently on each system, picked by the build:
// platform_posix.cpp and platform_win32.cpp.
//
// console_setup(): before anything is printed (Win32: reopen stdout/stderr onto "CON"
// unless standard output is already a file or a pipe; POSIX: nothing).
// print_mode_line(): "MODO LINUX" (POSIX) or, after a 100 ms pause, "MODO WINDOWS" (Win32).
// end_signals_setup(): POSIX: SIGHUP, SIGQUIT, SIGINT and SIGTERM only mark the end of the
// run, which end_signal_seen() reports, so the loop ends it normally and frees the port
// (a closed terminal, Ctrl-\ in one); Win32: nothing.
// display_available(): POSIX: false when no X display is named and SDL_VIDEODRIVER is
// unset, where SDL would draw the window as text in the terminal; Win32: true.
#pragma once

void console_setup();
void print_mode_line();
void end_signals_setup();
bool end_signal_seen();
bool display_available();
