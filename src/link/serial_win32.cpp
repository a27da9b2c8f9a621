// The serial line on a Win32 COM port, for the Windows build.
//
// Interface (serial.h): Inirs232 opens MODEMDEVICE, sets 9600 8N1 and short time-outs,
// then greets the board; every failure is only printed and the program runs on with
// hSerial invalid, so each later read and write prints its own failure line.
// A port that fails the way a removed COM port does (a USB adapter unplugged) is also said
// once on stderr, with the system's reason, besides those failure lines.
#include "link/serial.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

const char MODEMDEVICEdefault[] = "COM3";
const char* MODEMDEVICE = MODEMDEVICEdefault;

HANDLE hSerial = INVALID_HANDLE_VALUE;
DCB dcbSerialParams;
COMMTIMEOUTS time_out;

namespace {
constexpr DWORD READ_INTERVAL_MS = 20;
constexpr DWORD READ_PER_BYTE_MS = 2;
constexpr DWORD READ_CONSTANT_MS = 50;  // a one-byte read gives up after 2 + 50 ms
constexpr DWORD WRITE_PER_BYTE_MS = 2;
constexpr DWORD WRITE_CONSTANT_MS = 50;
constexpr char GREETING[] = "LUMO43\n";

bool removal_said = false;

// The errors of an open COM port whose device is gone: usbser.sys and the common USB
// adapters' drivers give access denied, bad command, general failure, not connected or
// removed; a read in progress is aborted; wine gives "not ready" for a hung-up terminal.
bool means_removed(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED: return true;
    default: return false;
    }
}

// Once, for a port that was open (a port that never opened fails with an invalid handle).
void say_if_removed(SerialPort port, DWORD error)
{
    if (removal_said || port == INVALID_HANDLE_VALUE || !means_removed(error)) {
        return;
    }
    removal_said = true;
    char reason[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   reason, sizeof reason, nullptr);
    // The system's text ends with a full stop and a line end.
    for (size_t n = std::strlen(reason); n > 0 && std::strchr(" .\r\n", reason[n - 1]); --n) {
        reason[n - 1] = 0;
    }
    std::fprintf(stderr,
                 "pinvista: lost %s: %s (error %lu); the board was unplugged or ended, so the "
                 "window keeps its last values; plug it back in and start pinvista again\n",
                 MODEMDEVICE, reason, static_cast<unsigned long>(error));
    std::fflush(stderr);
}
}  // namespace

int Inirs232()
{
    removal_said = false;
    hSerial = CreateFileA(MODEMDEVICE, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    if (hSerial == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            std::printf("PUERTO NO EXISTE !! \n");
            return 0;
        }
        // Any other refusal: no message of its own, the greeting's write failure says it.
    } else {
        dcbSerialParams = {};
        dcbSerialParams.DCBlength = sizeof(dcbSerialParams);
        if (!GetCommState(hSerial, &dcbSerialParams)) {
            std::printf("Error get Status!!\n");
            return 0;
        }
        // Only the line format changes; flow control and the rest stay as the port was.
        dcbSerialParams.BaudRate = CBR_9600;
        dcbSerialParams.ByteSize = 8;
        dcbSerialParams.StopBits = ONESTOPBIT;
        dcbSerialParams.Parity = NOPARITY;
        if (!SetCommState(hSerial, &dcbSerialParams)) {
            CloseHandle(hSerial);
            hSerial = INVALID_HANDLE_VALUE;
            std::printf("Error get Status2!!\n");
            return 0;
        }
        time_out = {};
        time_out.ReadIntervalTimeout = READ_INTERVAL_MS;
        time_out.ReadTotalTimeoutMultiplier = READ_PER_BYTE_MS;
        time_out.ReadTotalTimeoutConstant = READ_CONSTANT_MS;
        time_out.WriteTotalTimeoutMultiplier = WRITE_PER_BYTE_MS;
        time_out.WriteTotalTimeoutConstant = WRITE_CONSTANT_MS;
        if (!SetCommTimeouts(hSerial, &time_out)) {
            std::printf("Error SetCommTimeouts \n");
        }
    }
    // The whole greeting with its line end, so the board sees one complete line.
    WriteSerie(hSerial, GREETING, sizeof(GREETING) - 1);
    return 0;
}

void WriteSerie(SerialPort port, const char* bytes, int count)
{
    DWORD written = 0;
    if (!WriteFile(port, bytes, static_cast<DWORD>(count), &written, nullptr)) {
        const DWORD error = GetLastError();
        std::printf("Error mandado Bytes %u   \n", static_cast<unsigned>(written));
        say_if_removed(port, error);
    }
}

int ReadSerie(SerialPort port, char* buffer, int count)
{
    DWORD got = 0;
    if (!ReadFile(port, buffer, static_cast<DWORD>(count), &got, nullptr)) {
        const DWORD error = GetLastError();
        std::printf("Error leyendo Bytes %u \n", static_cast<unsigned>(got));
        say_if_removed(port, error);
        return -1;
    }
    if (got == 0) {
        return -2;  // the read time-out ran out with nothing on the line
    }
    return static_cast<int>(got);
}

void PurgeSerie(SerialPort port)
{
    PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
}

void CloseSerie(SerialPort port)
{
    CloseHandle(port);
}

SerialPort& serial_port()
{
    return hSerial;
}

bool serial_lost()
{
    return removal_said;
}
