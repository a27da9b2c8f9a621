// A log of the serial traffic, line by line, for tests and for watching the board work.
//
// Interface: line_log_open(path, error) starts the log file (truncated); line_log_byte(dir,
// byte, ms) feeds one byte of direction LOG_IN (PC to board) or LOG_OUT (board to PC).
// Each line feed writes "<ms> in <text>" or "<ms> out <text>", flushed at once, where ms
// is the board's time at the line feed and text the line without its CR/LF (other
// control bytes as \xNN; past 200 bytes cut and marked "..."). Without a log file
// nothing is kept. line_log_pins(port, value, ms) writes "<ms> pins <port> <value>" for
// a change of the levels driven on a port. line_log_note(kind, text, ms) writes
// "<ms> <kind> <text>" for what the board itself does (a reset, its receiver coming on,
// a program that stopped). line_log_session(ms), when a program opens or lets go of the
// port: what either side sent of a line without its line feed is written out as that
// line, marked " (no line end)", so the next session's lines start afresh.
#pragma once

#include <cstdint>
#include <string>

enum LogDir { LOG_IN, LOG_OUT };

bool line_log_open(const char* path, std::string& error);
void line_log_byte(LogDir dir, uint8_t byte, uint64_t ms);
void line_log_pins(char port, uint8_t value, uint64_t ms);
void line_log_note(const char* kind, const std::string& text, uint64_t ms);
void line_log_session(uint64_t ms);
void line_log_close();
