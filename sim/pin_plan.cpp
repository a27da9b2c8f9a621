// Pin scripts, stdin commands and the demo pattern. See pin_plan.h.
#include "pin_plan.h"

#include "user_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr uint64_t MAX_SCRIPT = 16 * 1024 * 1024;  // a line a millisecond for hours

bool parse_number(const std::string& word, uint64_t limit, uint64_t& out)
{
    if (word.empty() || word[0] == '-' || word[0] == '+') return false;
    int base = 10;
    const char* digits = word.c_str();
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        digits += 2;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(digits, &end, base);
    if (errno != 0 || end == digits || *end != '\0' || v > limit) return false;
    out = v;
    return true;
}

constexpr char RECORDING_HEADER[] = "time_ms,port,value";

// The fields of one CSV row, quoted as RFC 4180 says; false for a quote left open.
bool csv_fields(const std::string& row, std::vector<std::string>& fields)
{
    fields.assign(1, std::string());
    bool quoted = false;
    for (size_t i = 0; i < row.size(); ++i) {
        const char c = row[i];
        if (quoted && c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return !quoted;
}

// A reply's value text as pinvista's decoder reads it (atoi's way, kept to the low 8 bits):
// white space skipped, a sign, the digits up to the first other character.
uint8_t decoded_value(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    unsigned value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = (value * 10 + static_cast<unsigned>(text[i] - '0')) & 0xFF;
    return static_cast<uint8_t>(negative ? (256 - value) & 0xFF : value);
}

// The rows of a recording after its header; false with the row's number for a bad one.
bool load_recording(const char* path, std::istringstream& in, std::vector<PinChange>& changes,
                    std::string& error)
{
    std::string text;
    std::array<bool, 3> port_seen{};  // B, C, D
    for (int number = 2; std::getline(in, text); ++number) {
        if (!text.empty() && text.back() == '\r') text.pop_back();  // saved with CR LF
        if (text.empty()) continue;
        std::vector<std::string> f;
        uint64_t ms = 0;
        if (!csv_fields(text, f) || f.size() != 3 || !parse_number(f[0], UINT64_C(1) << 40, ms)) {
            error = std::string(path) + ":" + std::to_string(number) +
                    ": want \"time_ms,port,value\" (a row of a pinvista recording)";
            return false;
        }
        const std::string& port = f[1];
        const std::string name =
            port.size() == 5 && port.compare(0, 4, "PORT") == 0 ? port.substr(4) : port;
        if (name != "B" && name != "C" && name != "D") continue;  // "unplugged"
        PinChange change;
        // The pins are what the recording first saw them at from the open on: the first
        // replies came only once the sketch was up, and the replay is timed alike.
        bool& seen = port_seen[static_cast<size_t>(name[0] - 'B')];
        change.ms = seen ? ms : 0;
        seen = true;
        change.port = name[0];
        change.value = decoded_value(f[2]);
        change.from_open = true;
        changes.push_back(change);
    }
    return true;
}

}  // namespace

PinParse parse_pin_line(const std::string& text, bool timed, PinChange& change, std::string& error)
{
    std::istringstream words(text.substr(0, text.find('#')));
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) return PIN_BLANK;
    const size_t want = timed ? 3 : 2;
    if (w.size() != want) {
        error = timed ? "want \"<ms> <port> <value>\"" : "want \"<port> <value>\"";
        return PIN_BAD;
    }
    size_t i = 0;
    uint64_t ms = 0;
    if (timed && !parse_number(w[i++], UINT64_C(1) << 40, ms)) {
        error = "bad time \"" + w[0] + "\"";
        return PIN_BAD;
    }
    const std::string& port = w[i++];
    char p =
        port.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(port[0]))) : 0;
    if (p != 'B' && p != 'C' && p != 'D') {
        error = "bad port \"" + port + "\" (B, C or D)";
        return PIN_BAD;
    }
    uint64_t value = 0;
    if (!parse_number(w[i], 255, value)) {
        error = "bad value \"" + w[i] + "\" (0..255, decimal or 0x-hex)";
        return PIN_BAD;
    }
    change.ms = ms;
    change.port = p;
    change.value = static_cast<uint8_t>(value);
    return PIN_OK;
}

// The lines of a pin script; false with the line's number for a bad one.
bool load_script_lines(const char* path, std::istringstream& in, std::vector<PinChange>& changes,
                       std::string& error)
{
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        PinChange change;
        std::string why;
        PinParse r = parse_pin_line(text, true, change, why);
        if (r == PIN_BAD) {
            error = std::string(path) + ":" + std::to_string(number) + ": " + why;
            return false;
        }
        if (r == PIN_OK) changes.push_back(change);
    }
    return true;
}

bool load_pin_script(const char* path, std::vector<PinChange>& changes, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (!read_user_file(std::string("pin script ") + path, path, MAX_SCRIPT, bytes, error))
        return false;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    // A recording, perhaps saved again by a spreadsheet (a byte-order mark, CR LF).
    std::string first;
    std::getline(in, first);
    if (first.compare(0, 3, "\xEF\xBB\xBF") == 0) first.erase(0, 3);
    if (!first.empty() && first.back() == '\r') first.pop_back();
    const bool recording = first == RECORDING_HEADER;
    if (!recording) {
        in.clear();
        in.seekg(0);
    }
    if (!(recording ? load_recording : load_script_lines)(path, in, changes, error)) return false;
    // Same-time lines keep their order, so the later one wins.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const PinChange& a, const PinChange& b) { return a.ms < b.ms; });
    return true;
}

std::array<uint8_t, 3> demo_ports(uint64_t ms)
{
    // D8..D13: one bit walking up and back. A0..A5: a counter. D2..D7: slow toggles,
    // each pin at its own period, so the row never looks still or in step.
    constexpr std::array<uint8_t, 10> walk{0, 1, 2, 3, 4, 5, 4, 3, 2, 1};
    uint8_t b = static_cast<uint8_t>(1u << walk[(ms / 250) % walk.size()]);
    uint8_t c = static_cast<uint8_t>((ms / 500) % 64);
    constexpr std::array<uint32_t, 6> half_period{700, 1100, 1300, 1700, 2300, 2900};
    uint8_t d = 0;
    for (size_t i = 0; i < half_period.size(); ++i)
        if ((ms / half_period[i]) % 2) d |= static_cast<uint8_t>(1u << (i + 2));
    return {b, c, d};
}
