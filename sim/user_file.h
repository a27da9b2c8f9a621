// Reading a file the user named on the command line, refusing what cannot be one.
//
// Interface: read_user_file(name, path, limit, bytes, error) reads the regular file at path
// whole into bytes, after checking that it is a regular file of at most `limit` bytes, so
// a directory, a device (/dev/zero) or a huge file is refused before anything is read;
// false with error naming it (`name` is how the message calls it, e.g. "firmware x.elf").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

bool read_user_file(const std::string& name, const char* path, uint64_t limit,
                    std::vector<uint8_t>& bytes, std::string& error);
