// The recording: which format, its clock, and each record written whole or not at all.
#include "record/recording.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

const RecordFormat* format = nullptr;  // null: not recording
Clock::time_point start;
std::string file_path;
bool wrote_beyond_header = false;
bool unplug_marked = false;
bool closed = false;

uint64_t now_ms()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

bool ends_with(const char* path, const char* ending)
{
    const size_t n = std::strlen(path);
    const size_t e = std::strlen(ending);
    if (n < e) {
        return false;
    }
    for (size_t i = 0; i < e; ++i) {
        const char c = path[n - e + i];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != ending[i]) {
            return false;
        }
    }
    return true;
}

// One record into the file. A failure (a full disk) ends the recording for good, once.
void put(const std::string& text)
{
    if (!format || text.empty()) {
        return;
    }
    std::string why;
    if (record_file_append(text, why)) {
        wrote_beyond_header = true;
        return;
    }
    std::fprintf(stderr,
                 "pinvista: recording to %s stopped: %s; the file keeps what was recorded "
                 "until now, and the panel goes on\n",
                 file_path.c_str(), why.c_str());
    record_file_close();
    format = nullptr;
}

// At an end before the main loop ran (the port or the window could not be had), an
// atexit handler: a file that holds only its header goes, so that the same command can be
// run again once the fault is mended.
void drop_if_unused()
{
    if (format && !closed && !wrote_beyond_header) {
        record_file_drop(file_path.c_str());
        format = nullptr;
    }
}

}  // namespace

bool record_open(const char* path, const char* device, const char* program)
{
    const RecordFormat* chosen = nullptr;
    if (ends_with(path, ".vcd")) {
        chosen = &vcd_format;
    } else if (ends_with(path, ".csv")) {
        chosen = &csv_format;
    } else {
        std::fprintf(stderr,
                     "pinvista: cannot record to %s: name a file ending in .vcd (a waveform "
                     "for PulseView, sigrok or GTKWave) or .csv (a table for a spreadsheet)\n",
                     path);
        return false;
    }
    std::string why;
    if (!record_file_create(path, why)) {
        std::fprintf(stderr, "pinvista: cannot record to %s: %s\n", path, why.c_str());
        return false;
    }
    vcd_reset();
    if (!record_file_append(chosen->header(device, program), why)) {
        record_file_drop(path);
        std::fprintf(stderr, "pinvista: cannot record to %s: %s\n", path, why.c_str());
        return false;
    }
    start = Clock::now();
    file_path = path;
    wrote_beyond_header = false;
    unplug_marked = false;
    closed = false;
    format = chosen;
    static const bool registered = std::atexit(drop_if_unused) == 0;
    (void)registered;
    return true;
}

void record_reply(char port, const char* text, uint8_t value)
{
    if (format) {
        put(format->reply(now_ms(), port, text, value));
    }
}

void record_unplug()
{
    if (format && !unplug_marked) {
        unplug_marked = true;
        put(format->unplug(now_ms()));
    }
}

void record_close()
{
    if (!format) {
        return;
    }
    closed = true;
    put(format->end(now_ms()));
    if (format) {
        record_file_close();
        format = nullptr;
    }
}
