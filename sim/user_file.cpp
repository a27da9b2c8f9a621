// Reading a file the user named. See user_file.h.
#include "user_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool read_user_file(const std::string& name, const char* path, uint64_t limit,
                    std::vector<uint8_t>& bytes, std::string& error)
{
    std::FILE* file = std::fopen(path, "rb");
    struct stat st = {};
    if (!file) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    // Looked at on the opened file, so what is read is what was checked.
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = name + ": not a regular file";
        std::fclose(file);
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > limit) {
        error = name + ": " + std::to_string(st.st_size) + " bytes, more than the " +
                std::to_string(limit) + " that such a file can need";
        std::fclose(file);
        return false;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    bytes.resize(got);  // a file that shrank while being read is taken as it was read
    if (failed) {
        error = "cannot read " + name + ": " + std::strerror(EIO);
        return false;
    }
    return true;
}
