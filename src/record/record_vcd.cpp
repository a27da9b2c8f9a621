// The VCD recording: a wire for each of the 18 lamps, named as the window names them, an
// 8-bit value for each port and a "link" wire that falls when the device goes away, at a
// 1 ms timescale. A record is written only when a reply changes a port.
#include "record/record.h"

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
constexpr std::array<char, 3> port_names{'B', 'C', 'D'};
constexpr std::array<char, 3> port_ids{'4', '5', '6'};
constexpr char LINK_ID = '7';

std::array<uint8_t, 3> ports{};  // as last written
uint64_t last_stamp = 0;         // the time of the last record; #0 is the header's

size_t index_of(char port)
{
    return static_cast<size_t>(port - 'B');
}

std::string vector_text(uint8_t value, char id)
{
    std::string text = "b";
    for (int bit = 7; bit >= 0; --bit) {
        text += (value >> bit) & 1 ? '1' : '0';
    }
    return text + ' ' + id + '\n';
}

// A time stamp, unless the last record had the same time: readers want them rising.
std::string stamp(uint64_t ms)
{
    if (ms == last_stamp) {
        return "";
    }
    last_stamp = ms;
    return '#' + std::to_string(ms) + '\n';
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
    for (size_t p = 0; p < ports.size(); ++p) {
        text += std::string("$var wire 8 ") + port_ids[p] + " PORT" + port_names[p] + " $end\n";
    }
    text += std::string("$var wire 1 ") + LINK_ID + " link $end\n";
    text += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (const Wire& w : wires) {
        text += std::string("0") + w.id + '\n';
    }
    for (size_t p = 0; p < ports.size(); ++p) {
        text += vector_text(0, port_ids[p]);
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
    std::string text = stamp(ms);
    for (const Wire& w : wires) {
        const int now = (value >> w.bit) & 1;
        if (w.port == port && now != ((before >> w.bit) & 1)) {
            text += static_cast<char>('0' + now);
            text += w.id;
            text += '\n';
        }
    }
    return text + vector_text(value, port_ids[p]);
}

std::string unplug(uint64_t ms)
{
    return stamp(ms) + '0' + LINK_ID + '\n';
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
