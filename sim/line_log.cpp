// The serial traffic log. See line_log.h.
#include "line_log.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr size_t LINE_SHOWN = 200;
std::FILE* g_file = nullptr;
struct Pending {
    std::string text;
    bool cut = false;
};
std::array<Pending, 2> g_line;  // by LogDir

}  // namespace

bool line_log_open(const char* path, std::string& error)
{
    g_file = std::fopen(path, "w");
    if (!g_file) {
        error = std::string("cannot write log ") + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

void write_line(LogDir dir, const char* end, uint64_t ms)
{
    Pending& line = g_line[dir];
    std::string text = line.text;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::string shown;
    for (char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            shown += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            shown += hex;
        }
    }
    std::fprintf(g_file, "%llu %s %s%s%s\n", static_cast<unsigned long long>(ms),
                 dir == LOG_IN ? "in" : "out", shown.c_str(), line.cut ? "..." : "", end);
    std::fflush(g_file);
    line = Pending{};
}

}  // namespace

void line_log_session(uint64_t ms)
{
    if (!g_file) return;
    for (LogDir dir : {LOG_IN, LOG_OUT}) {
        if (!g_line[dir].text.empty() || g_line[dir].cut) write_line(dir, " (no line end)", ms);
    }
}

void line_log_byte(LogDir dir, uint8_t byte, uint64_t ms)
{
    if (!g_file) return;
    Pending& line = g_line[dir];
    if (byte == '\n') {
        write_line(dir, "", ms);
        return;
    }
    if (line.text.size() < LINE_SHOWN)
        line.text += static_cast<char>(byte);
    else
        line.cut = true;
}

void line_log_pins(char port, uint8_t value, uint64_t ms)
{
    if (!g_file) return;
    std::fprintf(g_file, "%llu pins %c %u\n", static_cast<unsigned long long>(ms), port, value);
    std::fflush(g_file);
}

void line_log_note(const char* kind, const std::string& text, uint64_t ms)
{
    if (!g_file) return;
    std::fprintf(g_file, "%llu %s %s\n", static_cast<unsigned long long>(ms), kind, text.c_str());
    std::fflush(g_file);
}

void line_log_close()
{
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
}
