// The board's end of the serial line: a pseudo-terminal whose slave side a client (pinvista,
// a test) opens as its serial device.
//
// Interface: pty_open(error) makes a raw pty (no echo, no CR/LF translation); pty_name()
// the slave's path; pty_fd() the master, non-blocking, for poll(); pty_read(buffer, size)
// bytes the client wrote (0 when none); pty_write(byte) one byte to the client, dropped
// while no client holds the port (as a closed USB port drops it) or if the pty's buffer
// is full; pty_link(path, error) a symlink at `path` to the slave; pty_close() removes
// that link.
//
// pty_look_for_client(changed) looks whether a client holds the slave open: changed(true)
// for each time the port went from free to held since the last look (a program opened
// it), changed(false) for each time the last client let it go (what it had not read yet
// is dropped), in the order they happened, so a quick close and open is seen too.
// pty_client() what the last look found. pty_watch_fd() is readable when there is
// something to look at (an open or close since the last look); -1 where the opens cannot
// be watched, and then only a look tells.
//
// When the last client lets the port go, its exclusive mode (TIOCEXCL) is cleared, as the
// kernel frees a USB serial port's terminal, flag and all, at its last close; a program
// killed while it held the port exclusive leaves it free for the next one.
// pty_line_settings() the line settings the client set on the port, as "9600 8N1" (with
// " rtscts" or " xonxoff" for flow control), or "" where they cannot be read: a pty
// carries bytes whatever they are, but they show what a real board's USB chip would be
// told.
// pty_holder() names a process that holds the slave now, "<command> (pid N)", or "".
//
// The master shows POLLHUP while nobody holds the slave, but only once the slave has been
// opened and closed: pty_open does that once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

bool pty_open(std::string& error);
const char* pty_name();
int pty_fd();
size_t pty_read(uint8_t* buffer, size_t size);
void pty_write(uint8_t byte);
void pty_look_for_client(void (*changed)(bool opened));
int pty_watch_fd();
bool pty_client();
std::string pty_holder();
std::string pty_line_settings();
bool pty_link(const char* path, std::string& error);
void pty_close();
