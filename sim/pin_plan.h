// Where the board's input pins get their levels: a pin script, commands on stdin, or the
// built-in demo pattern.
//
// Interface:
//   parse_pin_line(text, timed, change, error)  one line: "<ms> <port> <value>" when timed
//       (a script line), "<port> <value>" when not (a stdin command); port B, C or D,
//       value 0..255 in decimal or 0x-hex; '#' starts a comment. PIN_BLANK for a line with
//       nothing on it, PIN_BAD with a message in `error`.
//   load_pin_script(path, changes, error)  every line of a script, in time order; or, for a
//       file whose first line is "time_ms,port,value", pinvista's CSV recording: a change
//       for each reply row ("PORTB" or "B", the value text read as pinvista's decoder reads
//       it), timed from the first time a program opens the port (`from_open`), as the
//       recording was timed from the program's start; each port holds its first recorded
//       value from the open on. Other rows (an unplug) are skipped.
//   demo_ports(ms)  the demo's B, C and D values at `ms` since board start.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct PinChange {
    uint64_t ms = 0;         // since board start; 0 for a stdin command
    char port = 'B';         // 'B', 'C' or 'D'
    uint8_t value = 0;       // the whole port
    bool from_open = false;  // ms counts from the port's first open, not from board start
};

enum PinParse { PIN_OK, PIN_BLANK, PIN_BAD };

PinParse parse_pin_line(const std::string& text, bool timed, PinChange& change, std::string& error);
bool load_pin_script(const char* path, std::vector<PinChange>& changes, std::string& error);
std::array<uint8_t, 3> demo_ports(uint64_t ms);
