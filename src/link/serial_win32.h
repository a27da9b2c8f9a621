// The Win32 communications back-end's port and settings (serial_win32.cpp), named by
// serial.h. The handle is kept as void* so that this header needs no <windows.h>.
#pragma once

using SerialPort = void*;  // a Win32 HANDLE

extern void* hSerial;  // HANDLE; the device control block and time-outs stay in the .cpp
