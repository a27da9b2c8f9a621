// The serial traffic log. See line_log.h.
#include "line_log.h"

#include <array>
#include <cstdio>

namespace {

constexpr size_t LINE_SHOWN = 200;
std::FILE* g_file = nullptr;
struct Pending {
  std::string text;
  bool cut = false;
};
std::array<Pending, 2> g_line;  // by LogDir

}  // namespace

bool line_log_open(const char* path, std::string& error) {
  g_file = std::fopen(path, "w");
  if (!g_file) {
    error = std::string("cannot write log ") + path;
    return false;
  }
  return true;
}

void line_log_byte(LogDir dir, uint8_t byte, uint64_t ms) {
  if (!g_file) return;
  Pending& line = g_line[dir];
  if (byte == '\n') {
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
    std::fprintf(g_file, "%llu %s %s%s\n", static_cast<unsigned long long>(ms),
                 dir == LOG_IN ? "in" : "out", shown.c_str(), line.cut ? "..." : "");
    std::fflush(g_file);
    line = Pending{};
    return;
  }
  if (line.text.size() < LINE_SHOWN) line.text += static_cast<char>(byte);
  else line.cut = true;
}

void line_log_pins(char port, uint8_t value, uint64_t ms) {
  if (!g_file) return;
  std::fprintf(g_file, "%llu pins %c %u\n", static_cast<unsigned long long>(ms), port, value);
  std::fflush(g_file);
}

void line_log_note(const char* kind, const std::string& text, uint64_t ms) {
  if (!g_file) return;
  std::fprintf(g_file, "%llu %s %s\n", static_cast<unsigned long long>(ms), kind, text.c_str());
  std::fflush(g_file);
}

void line_log_close() {
  if (g_file) std::fclose(g_file);
  g_file = nullptr;
}
