// The serial line on a POSIX terminal device (termios), for the Linux build.
#include "serial.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

const char MODEMDEVICEdefault[] = "/dev/ttyUSB0";
const char* MODEMDEVICE = MODEMDEVICEdefault;

int fd = -1;
struct termios newtermios;

int Inirs232()
{
    fd = open(MODEMDEVICE, O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::puts("Error puerto de comunicaciones");
        std::exit(-1);
    }

    newtermios = {};
    newtermios.c_cflag = B9600 | CS8 | CLOCAL | CREAD;
    newtermios.c_iflag = IGNPAR;
    newtermios.c_oflag = 0;
    newtermios.c_lflag = 0;
    newtermios.c_cc[VMIN] = 1;
    newtermios.c_cc[VTIME] = 0;
    cfsetospeed(&newtermios, B9600);
    cfsetispeed(&newtermios, B9600);

    int status = 0;
    if (tcflush(fd, TCIFLUSH) == -1 || tcflush(fd, TCOFLUSH) == -1 ||
        tcsetattr(fd, TCSANOW, &newtermios) == -1) {
        status = -1;
    }
    // Non-blocking even when the settings failed (a plain file, say): the main loop must
    // never wait on the port.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return status;
}

void WriteSerie(SerialPort port, const char* bytes, int count)
{
    [[maybe_unused]] ssize_t written = write(port, bytes, static_cast<size_t>(count));
}

int ReadSerie(SerialPort port, char* buffer, int count)
{
    return static_cast<int>(read(port, buffer, static_cast<size_t>(count)));
}

void PurgeSerie(SerialPort) {}

void CloseSerie(SerialPort port)
{
    close(port);
}

SerialPort& serial_port()
{
    return fd;
}
