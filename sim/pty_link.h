// The board's end of the serial line: a pseudo-terminal whose slave side a client (pinvista,
// a test) opens as its serial device.
//
// Interface: pty_open(error) makes a raw pty (no echo, no CR/LF translation) and keeps
// its slave open so that a client's coming and going never hangs the line up;
// pty_name() the slave's path; pty_fd() the master, non-blocking, for poll();
// pty_read(buffer, size) bytes the client wrote (0 when none); pty_write(byte) one byte
// to the client (dropped if the pty's buffer is full); pty_link(path, error) a
// symlink at `path` to the slave; pty_close() removes that link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

bool pty_open(std::string& error);
const char* pty_name();
int pty_fd();
size_t pty_read(uint8_t* buffer, size_t size);
void pty_write(uint8_t byte);
bool pty_link(const char* path, std::string& error);
void pty_close();
