// The termios back-end's port and settings (serial_posix.cpp), named by serial.h.
#pragma once

#include <termios.h>

using SerialPort = int;  // a file descriptor

extern int fd;
extern struct termios newtermios;
