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
// sound_messages_hold() / sound_messages_release(): around SDL's start-up. POSIX: ALSA's
// own messages (its "ALSA lib ..." lines on stderr) are kept meanwhile, and printed at the
// release as ALSA would have printed them, unless ALSA has no sound card at all: then
// every one of them only says, at length, that there is none, and they are dropped.
// Win32: nothing.
#pragma once

void console_setup();
void print_mode_line();
void end_signals_setup();
bool end_signal_seen();
bool display_available();
void sound_messages_hold();
void sound_messages_release();
