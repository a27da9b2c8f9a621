// What the entry function does differently on each system, picked by the build:
// platform_posix.cpp and platform_win32.cpp.
//
// console_setup(): before anything is printed (Win32: reopen stdout/stderr onto "CON"
// unless standard output is already a file or a pipe; POSIX: nothing).
// print_mode_line(): "MODO LINUX" (POSIX) or, after a 100 ms pause, "MODO WINDOWS" (Win32).
#pragma once

void console_setup();
void print_mode_line();
