// The fuzz build's serial line: reads hand out the bytes loaded for the turn, from memory
// (the link phase reads one byte a call, and a system call per byte would bound the fuzz
// rate); writes are noted with the panel's records.
#include "record.h"

#include "link/serial.h"

const char MODEMDEVICEdefault[] = "memory";
const char* MODEMDEVICE = MODEMDEVICEdefault;

namespace {

SerialPort port = SerialPort{};
const uint8_t* waiting = nullptr;
std::size_t left = 0;

}  // namespace

void serial_memory_load(const uint8_t* bytes, std::size_t count)
{
    waiting = bytes;
    left = count;
}

int Inirs232()
{
    return 0;
}

void WriteSerie(SerialPort, const char* bytes, int count)
{
    record(Seen::Write, count, bytes, count > 0 ? static_cast<std::size_t>(count) : 0);
}

int ReadSerie(SerialPort, char* buffer, int count)
{
    // Byte by byte: the link phase asks for one, and a library copy per byte costs more.
    int n = 0;
    for (; n < count && left > 0; ++n, --left) {
        buffer[n] = static_cast<char>(*waiting++);
    }
    return n;
}

void PurgeSerie(SerialPort) {}

void CloseSerie(SerialPort) {}

SerialPort& serial_port()
{
    return port;
}

bool serial_lost()
{
    return false;  // the in-memory line never goes away
}
