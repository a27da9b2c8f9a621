// Drives the Win32 serial back-end (src/link/serial_win32.cpp) on its own, under wine, for
// what a whole-program run cannot show.
//
//   serial_probe dcb PORT        the port's device-control block as GetCommState gives it
//                                before Inirs232, and the one Inirs232 wrote back: lines
//                                "field before written"
//   serial_probe wait PORT N     N one-byte reads with nothing arriving: "read RESULT MS"
//   serial_probe echo PORT N     reads N bytes as they come, writes them back in one
//                                WriteSerie, prints "got HEX"
//   serial_probe twice PORT      opens the port unshared as Inirs232 does, then once more
//                                while it is held: "first RESULT", "second RESULT", each
//                                "open" or "error CODE" (GetLastError)
#include "link/serial.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern DCB dcbSerialParams;

namespace {

double now_ms()
{
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return 1000.0 * static_cast<double>(t.QuadPart) / static_cast<double>(freq.QuadPart);
}

// A list of names, not code: kept as written.
// clang-format off
#define DCB_FIELDS(X)                                                                   \
    X(DCBlength) X(BaudRate) X(fBinary) X(fParity) X(fOutxCtsFlow) X(fOutxDsrFlow)     \
    X(fDtrControl) X(fDsrSensitivity) X(fTXContinueOnXoff) X(fOutX) X(fInX)           \
    X(fErrorChar) X(fNull) X(fRtsControl) X(fAbortOnError) X(XonLim) X(XoffLim)       \
    X(ByteSize) X(Parity) X(StopBits) X(XonChar) X(XoffChar) X(ErrorChar) X(EofChar)  \
    X(EvtChar)
// clang-format on

int dcb(const char* port)
{
    HANDLE h =
        CreateFileA(port, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DCB before = {};
    before.DCBlength = sizeof(before);
    if (h == INVALID_HANDLE_VALUE || !GetCommState(h, &before)) {
        std::printf("cannot read the port's settings\n");
        return 1;
    }
    CloseHandle(h);
    MODEMDEVICE = port;
    Inirs232();
#define PRINT(f)                                                          \
    std::printf("%s %lu %lu\n", #f, static_cast<unsigned long>(before.f), \
                static_cast<unsigned long>(dcbSerialParams.f));
    DCB_FIELDS(PRINT)
#undef PRINT
    CloseSerie(serial_port());
    return 0;
}

int wait(const char* port, int n)
{
    MODEMDEVICE = port;
    Inirs232();
    for (int i = 0; i < n; ++i) {
        char byte = 0;
        const double start = now_ms();
        const int rc = ReadSerie(serial_port(), &byte, 1);
        std::printf("read %d %.1f\n", rc, now_ms() - start);
    }
    CloseSerie(serial_port());
    return 0;
}

int echo(const char* port, int n)
{
    MODEMDEVICE = port;
    Inirs232();
    std::printf("ready\n");
    std::fflush(stdout);
    std::string got;
    const double give_up = now_ms() + 20000;
    while (static_cast<int>(got.size()) < n && now_ms() < give_up) {
        char byte = 0;
        if (ReadSerie(serial_port(), &byte, 1) > 0) {
            got.push_back(byte);
        }
    }
    WriteSerie(serial_port(), got.data(), static_cast<int>(got.size()));
    std::printf("got ");
    for (unsigned char c : got) std::printf("%02x", c);
    std::printf("\n");
    CloseSerie(serial_port());
    return 0;
}

HANDLE open_unshared(const char* port)
{
    return CreateFileA(port, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

void print_open(const char* which, HANDLE h)
{
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("%s error %lu\n", which, static_cast<unsigned long>(GetLastError()));
    } else {
        std::printf("%s open\n", which);
    }
}

int twice(const char* port)
{
    HANDLE first = open_unshared(port);
    print_open("first", first);
    HANDLE second = open_unshared(port);
    print_open("second", second);
    for (HANDLE h : {first, second}) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 3 && std::strcmp(argv[1], "dcb") == 0) return dcb(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "wait") == 0) return wait(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "echo") == 0) return echo(argv[2], std::atoi(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "twice") == 0) return twice(argv[2]);
    std::fprintf(stderr, "usage: serial_probe dcb PORT | wait PORT N | echo PORT N | twice PORT\n");
    return 2;
}
