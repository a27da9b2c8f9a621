// The CSV recording: a header line, then a row for every decoded reply (time in ms since
// the start, the port, the value text as the board sent it), and a row where the device
// went away. Fields are quoted as RFC 4180 says where the board's text needs it.
#include "record/recording.h"

namespace {

std::string field(const char* text)
{
    std::string plain = text;
    if (plain.find_first_of(",\"\r\n") == std::string::npos) {
        return plain;
    }
    std::string quoted = "\"";
    for (char c : plain) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + '"';
}

std::string header(const char*, const char*)
{
    return "time_ms,port,value\n";
}

std::string reply(uint64_t ms, char port, const char* text, uint8_t)
{
    return std::to_string(ms) + ",PORT" + port + ',' + field(text) + '\n';
}

std::string unplug(uint64_t ms)
{
    return std::to_string(ms) + ",unplugged,\n";
}

std::string end(uint64_t)
{
    return "";
}

}  // namespace

const RecordFormat csv_format = {header, reply, unplug, end};
