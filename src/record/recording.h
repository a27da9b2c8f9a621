// What the pins did: the session recorded to a file, as VCD (PulseView, sigrok, GTKWave) or
// CSV (a spreadsheet), the format chosen by the file's ending.
//
// Interface (for main and the reply decoder; the panel and the port know nothing of it):
//   record_open(path, device, program): before the port is opened. Makes the new file and
//       writes its header; true when recording. False, with the reason on stderr, for an
//       ending other than .vcd or .csv, or a file that cannot be made: a missing folder,
//       no permission, a folder or a device given, or a file that is there already (never
//       replaced). The entry function then ends with RECORD_EXIT_STATUS.
//   record_reply(port, text, value): the decoder's result for one port reply: 'B', 'C' or
//       'D', the value text as the board sent it, the value's low 8 bits. VCD: the changes of
//       the port's lamps, if any; CSV: a row for every reply.
//   record_unplug(): the device went away; marked once (VCD: the "link" wire falls to 0;
//       CSV: a row "unplugged").
//   record_close(): at the normal end (VCD: a last time stamp, so the last values last).
//   Without record_open (no recording asked for) each of these does nothing.
//
// Every record reaches the file whole, in one write, when it happens: a kill -9 or a crash
// leaves a file the readers open, up to the last reply. A write that fails (a full disk)
// takes its part-record back out of the file, says so once on stderr and ends the recording;
// the panel goes on. A start-up that fails before the main loop (no port, no window) ends
// with the new file removed, if nothing but its header was written.
//
// Times are milliseconds since record_open, on a monotonic clock.
// Owns: the recording's file and its state.
#pragma once

#include <cstdint>
#include <string>

constexpr int RECORD_EXIT_STATUS = 4;  // the recording file cannot be used

bool record_open(const char* path, const char* device, const char* program);
void record_reply(char port, const char* text, uint8_t value);
void record_unplug();
void record_close();

// --- The module's own parts ---

// The formats: each turns an event into the text of one whole record ("" for none).
struct RecordFormat {
    std::string (*header)(const char* device, const char* program);
    std::string (*reply)(uint64_t ms, char port, const char* text, uint8_t value);
    std::string (*unplug)(uint64_t ms);
    std::string (*end)(uint64_t ms);
};
extern const RecordFormat vcd_format;  // recording_vcd.cpp
extern const RecordFormat csv_format;  // recording_csv.cpp
void vcd_reset();                      // back to a file's start: every port at 0

// The file, one back-end per system (recording_file_posix.cpp, recording_file_win32.cpp).
// record_file_create: a new file only; false, with the reason in `why`, when it cannot be made.
// record_file_append: all of `bytes` or, on failure, nothing of them in the file (false,
// reason in `why`). record_file_drop: closes and removes a file only its header reached.
bool record_file_create(const char* path, std::string& why);
bool record_file_append(const std::string& bytes, std::string& why);
void record_file_close();
void record_file_drop(const char* path);
std::string record_utc_date();  // now, "YYYY-MM-DD HH:MM:SS UTC", whatever the locale
