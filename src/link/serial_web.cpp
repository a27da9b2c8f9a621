// The serial line through the browser's Web Serial, for the web build.
//
// The page's glue (web/page.js, Module.pvSerial) holds the port: Inirs232 waits until the
// user has granted one (the Connect button; a port granted to the page before opens by
// itself) and it is open at 9600 8N1. The glue's reader fills a queue as bytes come, so
// ReadSerie returns at once, as a non-blocking POSIX read does: a byte, or -1 when none is
// waiting. Writes go out in order, one after the other.
//
// The port's disconnect, or the end or failure of its stream (the board unplugged), is
// said once on stderr, as the Linux build says it; from then on ReadSerie returns 0 and
// WriteSerie does nothing, so the panel keeps its last values and the loop idles on.
#include "link/serial.h"

#include <emscripten.h>

#include <array>
#include <cstdio>
#include <cstdlib>

const char MODEMDEVICEdefault[] = "Web Serial";
const char* MODEMDEVICE = MODEMDEVICEdefault;

int webport = -1;

namespace {

constexpr std::size_t REASON_CHARS = 256;

bool port_gone = false;

// The page's glue, reached from C. Each returns at once except open and close, which wait
// (asyncify) for the browser.
EM_ASYNC_JS(int, web_serial_open, (), { return await Module.pvSerial.open(); });
EM_JS(int, web_serial_read, (int port, char* buffer, int count),
      { return Module.pvSerial.read(port, HEAPU8, buffer, count); });
EM_JS(int, web_serial_write, (int port, const char* bytes, int count),
      { return Module.pvSerial.write(port, HEAPU8.slice(bytes, bytes + count)); });
EM_JS(void, web_serial_reason, (int port, char* text, int size),
      { stringToUTF8(Module.pvSerial.reason(port), text, size); });
EM_ASYNC_JS(void, web_serial_close, (int port), { await Module.pvSerial.close(port); });

// Once, when the glue has found the port gone.
void note_gone(SerialPort port)
{
    if (port_gone) {
        return;
    }
    port_gone = true;
    std::array<char, REASON_CHARS> reason{};
    web_serial_reason(port, reason.data(), static_cast<int>(reason.size()));
    std::fprintf(stderr,
                 "pinvista: lost %s: %s; the board was unplugged or ended, so the window keeps "
                 "its last values; plug it back in and start pinvista again\n",
                 MODEMDEVICE, reason.data());
}

}  // namespace

int Inirs232()
{
    port_gone = false;
    webport = web_serial_open();
    if (webport < 0) {
        std::puts("Error puerto de comunicaciones");
        std::fflush(stdout);
        std::fputs("pinvista: this browser has no Web Serial; open the page in Chrome or Edge "
                   "on a desktop\n",
                   stderr);
        std::exit(-1);
    }
    return 0;
}

void WriteSerie(SerialPort port, const char* bytes, int count)
{
    if (port_gone) {
        return;
    }
    if (web_serial_write(port, bytes, count) < 0) {
        note_gone(port);
    }
}

int ReadSerie(SerialPort port, char* buffer, int count)
{
    if (port_gone) {
        return 0;
    }
    const int got = web_serial_read(port, buffer, count);
    if (got == 0) {
        note_gone(port);
    }
    return got;
}

void PurgeSerie(SerialPort) {}

void CloseSerie(SerialPort port)
{
    web_serial_close(port);
}

SerialPort& serial_port()
{
    return webport;
}

bool serial_lost()
{
    return port_gone;
}
