// The Web Serial back-end's port (serial_web.cpp), named by serial.h.
#pragma once

using SerialPort = int;  // the page's number for the port it opened, -1 before

extern int webport;
