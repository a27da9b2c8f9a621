// Flash images from and to files. See flash.h.
#include "flash.h"

#include "user_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr size_t MAX_FILE = 16 * 1024 * 1024;  // far more than any image for 32 KiB
constexpr uint32_t AVR_DATA_SPACE = 0x800000;  // where avr-gcc puts RAM and EEPROM
constexpr uint16_t EM_AVR = 83;
constexpr uint32_t PT_LOAD = 1;

std::string hex32(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(v));
    return text;
}

// Bytes [address, address + size) into the image, if they fit.
bool place(FlashImage& image, FlashRange& used, uint32_t address, const uint8_t* data, size_t size,
           std::string& error)
{
    if (address > FLASH_SIZE || size > FLASH_SIZE - address) {
        error = "bytes up to address " + hex32(static_cast<uint32_t>(address + size)) +
                ", past the end of the 32 KiB flash";
        return false;
    }
    std::memcpy(image.data() + address, data, size);
    if (size > 0) {
        used.low = std::min(used.low, address);
        used.high = std::max(used.high, static_cast<uint32_t>(address + size));
    }
    return true;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One record's bytes (after the colon); false if a character is not a hex digit.
bool hex_bytes(const std::string& text, std::vector<uint8_t>& out)
{
    if (text.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = hex_digit(text[i]);
        int lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

bool read_ihex(const std::vector<uint8_t>& file, FlashImage& image, FlashRange& used,
               std::string& error)
{
    uint32_t base = 0;
    size_t start = 0;
    std::vector<uint8_t> record;
    for (int number = 1; start < file.size(); ++number) {
        size_t end = start;
        while (end < file.size() && file[end] != '\n') ++end;
        std::string line(file.begin() + static_cast<long>(start),
                         file.begin() + static_cast<long>(end));
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty()) continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        if (line[0] != ':' || !hex_bytes(line.substr(1), record) || record.size() < 5) {
            error = where + "not an Intel HEX record";
            return false;
        }
        const size_t length = record[0];
        if (record.size() != length + 5) {
            error = where + "record length does not match its data";
            return false;
        }
        uint8_t sum = 0;
        for (uint8_t b : record) sum = static_cast<uint8_t>(sum + b);
        if (sum != 0) {
            error = where + "bad checksum";
            return false;
        }
        const uint32_t offset = static_cast<uint32_t>(record[1] << 8 | record[2]);
        const uint8_t* data = record.data() + 4;
        switch (record[3]) {
        case 0x00:  // data
            if (!place(image, used, base + offset, data, length, error)) {
                error = where + error;
                return false;
            }
            break;
        case 0x01:  // end of file
            return true;
        case 0x02:  // extended segment address
        case 0x04:  // extended linear address
            if (length != 2) {
                error = where + "bad address record";
                return false;
            }
            base = static_cast<uint32_t>(data[0] << 8 | data[1]) << (record[3] == 0x02 ? 4 : 16);
            break;
        case 0x03:  // start addresses: nothing to load
        case 0x05: break;
        default: error = where + "unknown record type"; return false;
        }
    }
    error = "no end-of-file record (a cut-off file?)";
    return false;
}

uint32_t le(const std::vector<uint8_t>& f, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | f[at + static_cast<size_t>(i)];
    return v;
}

// The loadable segments of an AVR ELF, at their load addresses (what avr-objcopy puts in
// a HEX file): code and the initial values of .data, not EEPROM or fuses.
bool read_elf(const std::vector<uint8_t>& f, FlashImage& image, FlashRange& used,
              std::string& error)
{
    if (f.size() < 52 || f[4] != 1 || f[5] != 1) {
        error = "not a 32-bit little-endian ELF";
        return false;
    }
    if (le(f, 18, 2) != EM_AVR) {
        error = "an ELF file, but not for the AVR";
        return false;
    }
    const uint32_t phoff = le(f, 28, 4);
    const uint32_t phentsize = le(f, 42, 2);
    const uint32_t phnum = le(f, 44, 2);
    if (phentsize < 32 || phoff > f.size() || phnum > (f.size() - phoff) / phentsize) {
        error = "damaged ELF program headers";
        return false;
    }
    for (uint32_t i = 0; i < phnum; ++i) {
        const size_t h = phoff + static_cast<size_t>(i) * phentsize;
        const uint32_t type = le(f, h, 4);
        const uint32_t offset = le(f, h + 4, 4);
        const uint32_t paddr = le(f, h + 12, 4);
        const uint32_t filesz = le(f, h + 16, 4);
        if (type != PT_LOAD || filesz == 0 || paddr >= AVR_DATA_SPACE) continue;
        if (offset > f.size() || filesz > f.size() - offset) {
            error = "damaged ELF: a segment lies past the end of the file";
            return false;
        }
        if (!place(image, used, paddr, f.data() + offset, filesz, error)) return false;
    }
    return true;
}

}  // namespace

FlashImage flash_erased()
{
    FlashImage image;
    image.fill(0xFF);
    return image;
}

bool flash_read(const char* what, const char* path, FlashImage& image, FlashRange& used,
                std::string& error)
{
    used = FlashRange{};
    const std::string name = std::string(what) + " " + path;
    std::vector<uint8_t> file;
    if (!read_user_file(name, path, MAX_FILE, file, error)) return false;
    static constexpr uint8_t ELF_MAGIC[4] = {0x7F, 'E', 'L', 'F'};
    const bool elf = file.size() >= 4 && std::memcmp(file.data(), ELF_MAGIC, 4) == 0;
    FlashImage next = image;  // the image changes only if the whole file is good
    if (!(elf ? read_elf(file, next, used, error) : read_ihex(file, next, used, error))) {
        error = name + ": " + error;
        return false;
    }
    if (used.low >= used.high) {
        error = name + ": no bytes for the flash in it";
        return false;
    }
    image = next;
    return true;
}

bool flash_write_hex(const char* path, const FlashImage& image, std::string& error)
{
    const std::string temporary = std::string(path) + ".tmp";
    std::FILE* out = std::fopen(temporary.c_str(), "w");
    if (!out) {
        error = "cannot write " + temporary;
        return false;
    }
    constexpr uint32_t ROW = 16;
    for (uint32_t at = 0; at < FLASH_SIZE; at += ROW) {
        bool erased = true;
        for (uint32_t i = 0; i < ROW; ++i) erased = erased && image[at + i] == 0xFF;
        if (erased) continue;
        uint8_t sum = static_cast<uint8_t>(ROW + (at >> 8) + (at & 0xFF));
        std::fprintf(out, ":%02X%04X00", static_cast<unsigned>(ROW), static_cast<unsigned>(at));
        for (uint32_t i = 0; i < ROW; ++i) {
            std::fprintf(out, "%02X", image[at + i]);
            sum = static_cast<uint8_t>(sum + image[at + i]);
        }
        std::fprintf(out, "%02X\n", static_cast<uint8_t>(-sum) & 0xFFu);
    }
    std::fprintf(out, ":00000001FF\n");
    const bool written = std::fflush(out) == 0 && std::ferror(out) == 0;
    if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), path) != 0) {
        std::remove(temporary.c_str());
        error = std::string("cannot write ") + path;
        return false;
    }
    return true;
}
