// The serial line to the board.
//
// Interface: Inirs232() opens and configures MODEMDEVICE at 9600 8N1; WriteSerie and
// ReadSerie move bytes; PurgeSerie drops what the driver holds (Win32 only); CloseSerie
// closes. serial_port() is the port in use (`fd` on POSIX, `hSerial` on Win32, `webport`
// in the browser).
// Owns: MODEMDEVICE and the back-end's handle and settings.
//
// Three back-ends live behind this header and the build picks one: serial_posix.cpp
// (termios), serial_win32.cpp (Win32 communications) and serial_web.cpp (Web Serial, in the
// browser). Each declares its own state and its SerialPort type in a header of its own
// (serial_posix.h, serial_win32.h, serial_web.h), which the build names in PV_SERIAL_HEADER.
//
// A device that goes away in mid-run (a USB adapter unplugged, the virtual board ended) is
// said once on stderr ("pinvista: lost DEVICE: ..."); the port stays open until CloseSerie
// and is never reopened. POSIX and Web Serial: from then on ReadSerie returns 0 and
// WriteSerie does nothing, without touching the port. Win32: each read and write still
// prints its own failure line, as for any failure.
#pragma once

#include PV_SERIAL_HEADER  // the back-end's SerialPort and state

extern const char* MODEMDEVICE;  // set by main before Inirs232
extern const char MODEMDEVICEdefault[];

// POSIX: 0 when configured, -1 when a flush or applying the settings failed (the port is
// still made non-blocking); ends the process with status 255 when the device cannot be
// opened or another process holds it (the port is then this process's alone until it is
// closed or the process ends). Win32: always 0, failures are printed. Web Serial: waits for
// the port the user grants the page, 0 once it is open; ends the process with status 255
// when the browser has no Web Serial.
int Inirs232();

// One write of `count` bytes; nothing comes back to the caller.
void WriteSerie(SerialPort port, const char* bytes, int count);

// One read of up to `count` bytes: > 0 bytes read; anything else means nothing more for now.
int ReadSerie(SerialPort port, char* buffer, int count);

// Win32: PurgeComm of both directions. POSIX has no such step (its flushes are in Inirs232).
void PurgeSerie(SerialPort port);

void CloseSerie(SerialPort port);

// The port opened by Inirs232.
SerialPort& serial_port();

// True once the device has been found gone (said on stderr as above).
bool serial_lost();
