// What the fuzz build's two stand-ins saw: the recording panel (panel_record.cpp, behind
// paint.h and media.h) and the serial line that reads from memory (serial_memory.cpp,
// behind serial.h). Only the fast fuzz target links them; the program and every other test
// keep the real SDL panel and the real serial back-ends.
//
// Interface: serial_memory_load() gives the bytes the board has sent before a loop turn
// (ReadSerie hands them out, then finds nothing); recorded() is everything the link phase
// and the decoder asked of the panel and the line since record_clear().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

enum class Seen : uint8_t {
    BoxText,  // TextEntrada(box, text)
    Sound,    // play the sound once
    Lamps,    // PaintLuces: the lit lamps, and VARI as it stood
    Frame,    // show the frame
    Write,    // WriteSerie(port, bytes, count)
};

constexpr std::size_t RECORDED_TEXT = 128;  // longer texts are kept cut, their length whole

struct Recorded {
    Recorded() {}  // the text is filled only as far as its length: no clearing of 128 bytes

    Seen what;
    int number;      // BoxText: the box; Lamps: lamps walked; Write: the count
    uint32_t lamps;  // Lamps: bit i set when lamp i was painted lit
    std::size_t length;
    std::array<char, RECORDED_TEXT> text;  // BoxText: the text; Lamps: VARI; Write: the bytes
    bool terminated;                       // Lamps: VARI held its terminator inside its buffer
};

const std::vector<Recorded>& recorded();
void record_clear();
// Both stand-ins note what they saw here; `text` may be null when length is 0.
Recorded& record(Seen what, int number, const char* text, std::size_t length);

void serial_memory_load(const uint8_t* bytes, std::size_t count);
