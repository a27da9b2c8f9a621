// The serial line on a POSIX terminal device (termios), for the Linux build.
//
// The port is this process's alone while it runs: two processes reading one line would
// each get part of every reply. Inirs232 takes an advisory lock on the device (the one
// tio, picocom and pyserial's exclusive mode honour; it binds root too) and puts a
// terminal in exclusive mode (further opens fail with EBUSY, except for root). The kernel
// drops the lock when the process ends, however it ends.
//
// A device that is no terminal (a regular file named by mistake) is written in append mode:
// what the program sends goes after the file's end and the file's own bytes stay.
// When the port cannot be had, "Error puerto de comunicaciones" on stdout is followed on
// stderr by the system's reason and what to do about it.
//
// A device that goes away while the program runs (a USB adapter unplugged: the driver hangs
// the terminal up; the virtual board ended: its pseudo-terminal's master closed) is said
// once on stderr. The port is kept as it is (never reopened: a board plugged back in is a
// new terminal) and left alone until CloseSerie: each further read or write would only
// fail again.
#include "link/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char MODEMDEVICEdefault[] = "/dev/ttyUSB0";
const char* MODEMDEVICE = MODEMDEVICEdefault;

int fd = -1;
struct termios newtermios;

namespace {

// The descriptor this process put in exclusive mode, or -1.
int exclusive_fd = -1;

// The device went away: no read or write on the port from then on.
bool port_gone = false;

// Exclusive mode is a flag on the terminal, not on the descriptor: it outlives this
// process while anyone else (a virtual board, a monitor) keeps the terminal open, so it
// is cleared at every end that runs code, the early exits included.
void release_exclusive()
{
    if (exclusive_fd >= 0) {
        ioctl(exclusive_fd, TIOCNXCL);
        exclusive_fd = -1;
    }
}

// Takes the port for this process alone; false when another process holds it. The lock
// comes first so that a refused run leaves the holder's terminal exactly as it was. A
// device that is no terminal (a plain file) gets the lock alone, so a second run on the
// same file is refused as well.
bool take_port(int port)
{
    errno = 0;
    // Only "someone holds it" refuses; a lock that cannot be had at all changes nothing.
    if (flock(port, LOCK_EX | LOCK_NB) == -1 && errno == EWOULDBLOCK) {
        return false;
    }
    // Root gets past another program's exclusive mode when opening, so look for it.
    int held_elsewhere = 0;
    if (ioctl(port, TIOCGEXCL, &held_elsewhere) == 0 && held_elsewhere != 0) {
        return false;
    }
    if (ioctl(port, TIOCEXCL) == 0) {
        static const bool registered = std::atexit(release_exclusive) == 0;
        (void)registered;
        exclusive_fd = port;
    }
    return true;
}

// Why the port cannot be had, and what the user can do, on stderr. `error` is the failed
// open's errno, or 0 when another process holds the port.
void explain_port_failure(int error)
{
    const char* hint = "";
    if (error == 0 || error == EBUSY) {
        std::fprintf(stderr,
                     "pinvista: %s is in use by another program; \"fuser -v %s\" "
                     "names it, end it and try again\n",
                     MODEMDEVICE, MODEMDEVICE);
        return;
    }
    if (error == EACCES || error == EPERM) {
        hint = "; add yourself to the dialout group (sudo usermod -aG dialout $USER), then "
               "log out and in again";
    } else if (error == ENOENT || error == ENXIO || error == ENODEV) {
        hint = "; is the board plugged in? \"ls /dev/ttyACM* /dev/ttyUSB*\" lists the serial "
               "ports";
    } else if (error == EISDIR) {
        hint = "; name the board's serial device, e.g. /dev/ttyACM0";
    }
    std::fprintf(stderr, "pinvista: cannot open %s: %s%s\n", MODEMDEVICE, std::strerror(error),
                 hint);
}

// Does a read's or a write's result mean the device is gone for good? A hung-up terminal
// reads 0 and reports POLLHUP; a live one reads 0 only when its settings say so (they
// may not have applied), and a plain file or /dev/null at its end reads 0 without
// POLLHUP: those are "nothing now", as EAGAIN is. EIO is what a hung-up terminal's
// writes give, and a pseudo-terminal's reads once its master closed; ENXIO and ENODEV
// come from a device whose driver has let it go.
bool device_gone(int port, ssize_t result, int error)
{
    if (result > 0) {
        return false;
    }
    if (result == 0) {
        pollfd p{port, POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
    }
    return error == EIO || error == ENXIO || error == ENODEV;
}

// Once, when the device is found gone; the reason is the system's, or the hang-up's.
void note_result(int port, ssize_t result)
{
    const int error = errno;
    if (port_gone || !device_gone(port, result, error)) {
        errno = error;  // the caller's errno stays the read's or the write's
        return;
    }
    port_gone = true;
    std::fprintf(stderr,
                 "pinvista: lost %s: %s; the board was unplugged or ended, so the window keeps "
                 "its last values; plug it back in and start pinvista again\n",
                 MODEMDEVICE, result == 0 ? "the line hung up" : std::strerror(error));
    errno = error;
}

}  // namespace

int Inirs232()
{
    port_gone = false;
    fd = open(MODEMDEVICE, O_RDWR | O_NOCTTY);
    // Held by another process (the open fails with EBUSY, or take_port refuses): the same
    // end as a device that cannot be opened.
    if (fd < 0 || !take_port(fd)) {
        const int error = fd < 0 ? errno : 0;
        std::puts("Error puerto de comunicaciones");
        std::fflush(stdout);
        explain_port_failure(error);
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
    // never wait on the port. Nothing is written before this.
    const int append = isatty(fd) ? 0 : O_APPEND;
    fcntl(fd, F_SETFL, O_NONBLOCK | append);
    return status;
}

void WriteSerie(SerialPort port, const char* bytes, int count)
{
    if (port_gone) {
        return;
    }
    note_result(port, write(port, bytes, static_cast<size_t>(count)));
}

int ReadSerie(SerialPort port, char* buffer, int count)
{
    if (port_gone) {
        return 0;
    }
    const ssize_t got = read(port, buffer, static_cast<size_t>(count));
    note_result(port, got);
    return static_cast<int>(got);
}

void PurgeSerie(SerialPort) {}

void CloseSerie(SerialPort port)
{
    if (port == exclusive_fd) {
        release_exclusive();
    }
    close(port);
}

SerialPort& serial_port()
{
    return fd;
}

bool serial_lost()
{
    return port_gone;
}
