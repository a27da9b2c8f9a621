// The VCD recording: a wire for each of the 18 lamps, named as the window names them, and a
// "link" wire that falls when the device goes away, at a 1 ms timescale. A record is
// written only when a reply changes a lamp. No multi-bit values and no comments among the
// changes: sigrok's reader (libsigrok 0.5, PulseView's too) stops at the first of either.
//
// Each record ends with a time stamp 1 ms after its changes, so that a reader shows the
// last values of a file cut short (a kill -9) too: sigrok counts a value as lasting up to
// the next stamp, and drops what has none after it.
#include "record/recording.h"

#include <array>

namespace {

struct Wire {
    char port;  // 'B', 'C' or 'D'
    int bit;    // of the port's value
    std::string name;
    char id;  // VCD identifier code
};

// The lamps: An0-An5 are PORTC bits 0-5, Dig2-Dig7 PORTD bits 2-7, Dig8-Dig13 PORTB bits 0-5.
std::array<Wire, 18> make_wires()
{
    std::array<Wire, 18> wires{};
    char id = '!';
    size_t i = 0;
    for (int n = 0; n <= 5; ++n) {
        wires[i++] = {'C', n, "An" + std::to_string(n), id++};
    }
    for (int n = 2; n <= 13; ++n) {
        wires[i++] = {n < 8 ? 'D' : 'B', n < 8 ? n : n - 8, "Dig" + std::to_string(n), id++};
    }
    return wires;
}
const std::array<Wire, 18> wires = make_wires();
constexpr char LINK_ID = '3';

std::array<uint8_t, 3> ports{};  // as last written
uint64_t last_stamp = 0;         // the last time written; #0 is the header's

size_t index_of(char port)
{
    return static_cast<size_t>(port - 'B');
}

// A time stamp, unless the file is there already (the last record's closing stamp): the
// changes then go at that time, since readers want stamps rising. Only replies decoded in
// the same millisecond meet this (those of one loop turn), each 1 ms after the one before.
std::string stamp(uint64_t ms)
{
    if (ms <= last_stamp) {
        return "";
    }
    last_stamp = ms;
    return '#' + std::to_string(ms) + '\n';
}

std::string closing_stamp()
{
    return stamp(last_stamp + 1);
}

// A device name inside a $comment: no "$" (a "$end" would end it) and no control bytes.
std::string comment_safe(const char* text)
{
    std::string out;
    for (const char* c = text; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        out += byte < 0x20 || byte == 0x7f || byte == '$' ? '?' : *c;
    }
    return out;
}

std::string header(const char* device, const char* program)
{
    std::string text = "$date " + record_utc_date() + " $end\n";
    text += "$version " + comment_safe(program) + " $end\n";
    text += "$comment device " + comment_safe(device) + " $end\n";
    text += "$timescale 1 ms $end\n$scope module pinvista $end\n";
    for (const Wire& w : wires) {
        text += std::string("$var wire 1 ") + w.id + ' ' + w.name + " $end\n";
    }
    text += std::string("$var wire 1 ") + LINK_ID + " link $end\n";
    text += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (const Wire& w : wires) {
        text += std::string("0") + w.id + '\n';
    }
    text += std::string("1") + LINK_ID + "\n$end\n";
    return text;
}

std::string reply(uint64_t ms, char port, const char*, uint8_t value)
{
    const size_t p = index_of(port);
    const uint8_t before = ports[p];
    if (value == before) {
        return "";
    }
    ports[p] = value;
    std::string changes;
    for (const Wire& w : wires) {
        const int now = (value >> w.bit) & 1;
        if (w.port == port && now != ((before >> w.bit) & 1)) {
            changes += static_cast<char>('0' + now);
            changes += w.id;
            changes += '\n';
        }
    }
    if (changes.empty()) {
        return "";  // only pins no lamp shows
    }
    const std::string at = stamp(ms);
    return at + changes + closing_stamp();
}

std::string unplug(uint64_t ms)
{
    const std::string at = stamp(ms);
    return at + '0' + LINK_ID + '\n' + closing_stamp();
}

std::string end(uint64_t ms)
{
    return stamp(ms);
}

}  // namespace

const RecordFormat vcd_format = {header, reply, unplug, end};

void vcd_reset()
{
    ports = {};
    last_stamp = 0;
}
