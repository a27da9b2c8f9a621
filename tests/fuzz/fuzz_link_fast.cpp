// libFuzzer target with an oracle: arbitrary bytes from the board through the real link
// phase and reply decoder, linked with the recording panel and the in-memory serial line
// (record.h) instead of SDL and a device. After every loop turn the oracle, a few lines of
// its own that never call the decoder, works out from the input what must have happened
// and what must hold, and aborts (a finding) when the program disagrees:
//  - the panel and line operations of the turn, in order and with their arguments: for each
//    line handed over, the box text of a port reply ("PORTx=" and at most five characters
//    of it), the sound exactly when the port's value changed, the lamps repainted (each lit
//    exactly when its bit of the port's last accepted value is set) with VARI holding the
//    line or its box text, the frame; then the three whole polls, only when the deadline
//    set by the last polls (from the interval then in force) has passed;
//  - the line being assembled: ContadorI equals the bytes since the last line feed, and the
//    first BINPUT_SIZE of them are stored in Binput as sent;
//  - VARI and Binput2 terminated inside their buffers, VARI as expected;
//  - vportb, vportc, vportd, every lamp's estado (0 or 1) and TICK_INTERVAL.
//
// Input: a sequence of loop turns. A turn is a header byte h, then h & 0x7F bytes that the
// board has sent before the turn (fewer at the input's end). When h & 0x80 is set two
// control bytes c, d come between them: the turn starts 100 + 256 * (c & 0x3F) + d ms after
// the one before (else 100 ms, the loop's pause), to the millisecond, and c >> 6, when not
// 0, is a click on a button before the turn (1 S, .5 S, .3 S).
#include "record.h"

#include "link/decode.h"
#include "link/protocol.h"
#include "main/start_state.h"
#include "panel/widgets.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t now = 0;
uint32_t fake_ticks()
{
    return now;
}

constexpr std::array<int, 4> CLICK_INTERVAL = {0, 1000, 500, 300};
constexpr std::array<const char*, 3> PORT_NAME = {"PORTB", "PORTC", "PORTD"};  // = box index
constexpr std::array<const char*, 3> POLL = {"IPORTB\n", "IPORTC\n", "IPORTD\n"};

// The panel's lamps by label: "AnN" shows PORTC bit N, "DigN" PORTD bit N (2-7) or PORTB
// bit N - 8 (8-13).
constexpr std::array<const char*, 18> LAMP_LABEL = {
    "An0",   "An1",  "An2",  "An3",  "An4",  "An5",  "Dig13", "Dig12", "Dig11",
    "Dig10", "Dig9", "Dig8", "Dig7", "Dig6", "Dig5", "Dig4",  "Dig3",  "Dig2"};

// The oracle's own account of the run; its buffers keep their room from input to input.
struct Oracle {
    std::string pending;                 // bytes of the line not yet ended
    std::array<int, 3> value{};          // last value per port
    uint32_t lit = 0;                    // lamps those values light, bit i for lamp i
    std::string vari;                    // what VARI must hold
    int interval = TICK_INTERVAL_START;  // as the clicks left it
    bool polled = false;
    uint32_t last_poll = 0;
    int interval_at_poll = 0;
    std::vector<Recorded> turn;  // what this turn must show, in order

    void reset()
    {
        pending.clear();
        value = {};
        lit = 0;
        vari.clear();
        interval = TICK_INTERVAL_START;
        polled = false;
        turn.clear();
    }
};

Oracle oracle;

void expect(Seen what, int number, uint32_t lamps, const char* text, std::size_t length)
{
    Recorded& e = oracle.turn.emplace_back();
    e.what = what;
    e.number = number;
    e.lamps = lamps;
    e.length = length;
    e.terminated = true;
    std::copy(text, text + std::min(length, RECORDED_TEXT), e.text.begin());
}

// The standard conversion written out: leading white space, a sign, decimal digits.
int atoi_of(const char* s, std::size_t length)
{
    std::size_t i = 0;
    while (i < length && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) {
        ++i;
    }
    int sign = 1;
    if (i < length && (s[i] == '+' || s[i] == '-')) {
        sign = s[i++] == '-' ? -1 : 1;
    }
    int n = 0;
    for (; i < length && s[i] >= '0' && s[i] <= '9'; ++i) {
        n = n * 10 + (s[i] - '0');
    }
    return sign * n;
}

struct PortBit {
    int port;
    int bit;
};

std::array<PortBit, LAMP_LABEL.size()> lamp_bits()
{
    std::array<PortBit, LAMP_LABEL.size()> bits{};
    for (std::size_t i = 0; i < LAMP_LABEL.size(); ++i) {
        const char* label = LAMP_LABEL[i];
        const bool analog = label[0] == 'A';
        const int n = std::atoi(label + (analog ? 2 : 3));
        bits[i] = {analog ? 1 : n >= 8 ? 0 : 2, n >= 8 ? n - 8 : n};
    }
    return bits;
}

const std::array<PortBit, LAMP_LABEL.size()> LAMP_BIT = lamp_bits();

uint32_t lit_lamps()
{
    uint32_t lit = 0;
    for (std::size_t i = 0; i < LAMP_BIT.size(); ++i) {
        if ((oracle.value.data()[LAMP_BIT[i].port] >> LAMP_BIT[i].bit) & 1) {
            lit |= 1u << i;
        }
    }
    return lit;
}

void expect_line(const char* line, std::size_t length)
{
    oracle.vari.assign(line, length);
    for (int port = 0; port < 3; ++port) {
        if (length >= 5 && std::equal(line, line + 5, PORT_NAME[port])) {
            const std::size_t value_length = length > 6 ? std::min<std::size_t>(length - 6, 5) : 0;
            oracle.vari.assign(PORT_NAME[port]).append("=").append(line + 6, value_length);
            expect(Seen::BoxText, port, 0, oracle.vari.data(), oracle.vari.size());
            const int v = (atoi_of(line + 6, value_length) % 256 + 256) % 256;
            if (v != oracle.value[port]) {
                expect(Seen::Sound, 0, 0, nullptr, 0);
            }
            oracle.value[port] = v;
            oracle.lit = lit_lamps();
            break;
        }
    }
    expect(Seen::Lamps, 18, oracle.lit, oracle.vari.data(), oracle.vari.size());
    expect(Seen::Frame, 0, 0, nullptr, 0);
}

void expect_turn(const uint8_t* bytes, std::size_t n)
{
    oracle.turn.clear();
    const uint8_t* end = bytes + n;
    while (bytes < end) {
        const auto* feed = static_cast<const uint8_t*>(std::memchr(bytes, '\n', end - bytes));
        oracle.pending.append(reinterpret_cast<const char*>(bytes), (feed ? feed : end) - bytes);
        if (feed == nullptr) {
            break;
        }
        bytes = feed + 1;
        // A line of at most BINPUT_SIZE bytes with its line feed reaches the decoder, less
        // the byte before the line feed and anything from a byte 0 on; a longer one is
        // dropped.
        const std::size_t length = oracle.pending.size();
        if (length < static_cast<std::size_t>(BINPUT_SIZE)) {
            const std::size_t kept = length > 0 ? length - 1 : 0;
            expect_line(oracle.pending.data(), std::min(kept, oracle.pending.find('\0')));
        }
        oracle.pending.clear();
    }
    if (!oracle.polled ||
        now - oracle.last_poll >= static_cast<uint32_t>(oracle.interval_at_poll)) {
        for (const char* poll : POLL) {
            expect(Seen::Write, 7, 0, poll, 7);
        }
        oracle.polled = true;
        oracle.last_poll = now;
        oracle.interval_at_poll = oracle.interval;
    }
}

const char* name_of(Seen what)
{
    switch (what) {
    case Seen::BoxText: return "box text";
    case Seen::Sound: return "sound";
    case Seen::Lamps: return "lamps";
    case Seen::Frame: return "frame";
    case Seen::Write: return "write";
    }
    return "?";
}

std::string recorded_text(const Recorded& r)
{
    return std::string(r.text.data(), std::min(r.length, RECORDED_TEXT));
}

[[noreturn]] void disagree(int turn, const char* what)
{
    std::fprintf(stderr, "fuzz_link_fast: turn %d: %s\n  expected:", turn, what);
    for (const Recorded& e : oracle.turn) {
        std::fprintf(stderr, " [%s %d %05x \"%s\"]", name_of(e.what), e.number, e.lamps,
                     recorded_text(e).c_str());
    }
    std::fprintf(stderr, "\n  recorded:");
    for (const Recorded& r : recorded()) {
        std::fprintf(stderr, " [%s %d %05x \"%s\"]", name_of(r.what), r.number, r.lamps,
                     recorded_text(r).c_str());
    }
    std::fprintf(
        stderr, "\n  ContadorI %d, pending %zu; vportb %d vportc %d vportd %d; expected %d %d %d\n",
        ContadorI, oracle.pending.size(), vportb, vportc, vportd, oracle.value[0], oracle.value[1],
        oracle.value[2]);
    std::abort();
}

bool same(const Recorded& e, const Recorded& r)
{
    return e.what == r.what && e.number == r.number && e.lamps == r.lamps &&
           e.terminated == r.terminated && e.length == r.length &&
           std::equal(e.text.begin(), e.text.begin() + std::min(e.length, RECORDED_TEXT),
                      r.text.begin());
}

void check_turn(int turn)
{
    const std::vector<Recorded>& seen = recorded();
    if (seen.size() != oracle.turn.size()) {
        disagree(turn, "a different number of panel and line operations");
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (!same(oracle.turn[i], seen[i])) {
            disagree(turn, "a different panel or line operation");
        }
    }
    // The line being assembled: its count, and its first BINPUT_SIZE bytes stored as sent.
    const std::size_t stored =
        std::min(oracle.pending.size(), static_cast<std::size_t>(BINPUT_SIZE));
    if (ContadorI < 0 || static_cast<std::size_t>(ContadorI) != oracle.pending.size() ||
        std::memcmp(Binput, oracle.pending.data(), stored) != 0) {
        disagree(turn, "the line being assembled");
    }
    if (std::memchr(VARI, 0, VARI_SIZE) == nullptr || oracle.vari != VARI ||
        std::memchr(Binput2, 0, BINPUT2_SIZE) == nullptr) {
        disagree(turn, "VARI or Binput2");
    }
    if (vportb != oracle.value[0] || vportc != oracle.value[1] || vportd != oracle.value[2]) {
        disagree(turn, "a remembered port value");
    }
    const uint32_t lit = oracle.lit;
    const BUTTON* lamp = nluz.data();
    for (std::size_t i = 0; i < NLUZ_SIZE; ++i) {
        const uint8_t want = i < LAMP_LABEL.size() ? (lit >> i) & 1 : 0;
        if (lamp[i].estado != want) {
            disagree(turn, "a lamp's estado");
        }
    }
    if (TICK_INTERVAL != oracle.interval) {
        disagree(turn, "TICK_INTERVAL");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reset_start_state();
    set_tick_source(fake_ticks);
    now = 0;
    oracle.reset();

    size_t pos = 0;
    for (int turn = 0; pos < size; ++turn) {
        const uint8_t h = data[pos++];
        uint32_t step = 100;
        if ((h & 0x80) != 0 && size - pos >= 2) {
            const uint8_t c = data[pos];
            step += 256 * (c & 0x3F) + data[pos + 1];
            pos += 2;
            if (c >> 6 != 0) {
                TICK_INTERVAL = oracle.interval = CLICK_INTERVAL[c >> 6];
            }
        }
        const size_t n = std::min<size_t>(h & 0x7F, size - pos);
        now += step;
        serial_memory_load(data + pos, n);
        record_clear();
        expect_turn(data + pos, n);
        LinkPhase();
        check_turn(turn);
        pos += n;
    }
    return 0;
}
