// The recording's file on Windows: made new (_O_EXCL, never an existing file), written with
// the C runtime's unbuffered _write, so a record is the system's as soon as it is written.
#include "record/recording.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

int file = -1;
long file_size = 0;  // what whole records have written

std::string why_exists(const char* path)
{
    struct _stat st = {};
    if (_stat(path, &st) == 0 && (st.st_mode & _S_IFDIR)) {
        return "it is a folder; name a file in it, e.g. " + std::string(path) + "\\session.vcd";
    }
    if (_stat(path, &st) == 0 && (st.st_mode & _S_IFCHR)) {
        return "it is a device, not a file";
    }
    return "the file is there already, and pinvista never replaces one: name a new file, or "
           "remove this one first";
}

}  // namespace

bool record_file_create(const char* path, std::string& why)
{
    const int error = _sopen_s(&file, path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYWR,
                               _S_IREAD | _S_IWRITE);
    if (error != 0) {
        file = -1;
        if (error == EEXIST) {
            why = why_exists(path);
        } else if (error == ENOENT) {
            why = "its folder is not there";
        } else if (error == EACCES) {
            // Windows says EACCES for a folder given, too.
            struct _stat st = {};
            why = _stat(path, &st) == 0 ? why_exists(path)
                                        : "no permission to make a file in its folder";
        } else {
            why = std::strerror(error);
        }
        return false;
    }
    file_size = 0;
    return true;
}

bool record_file_append(const std::string& bytes, std::string& why)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const int n = _write(file, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
        if (n <= 0) {
            why = n < 0 ? std::strerror(errno) : "nothing could be written";
            if (done > 0 && _chsize_s(file, file_size) == 0) {
                _lseek(file, file_size, SEEK_SET);
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    file_size += static_cast<long>(done);
    return true;
}

void record_file_close()
{
    if (file >= 0) {
        _close(file);
        file = -1;
    }
}

void record_file_drop(const char* path)
{
    record_file_close();  // Windows removes no open file
    _unlink(path);
}

std::string record_utc_date()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_s(&utc, &now);
    char date[32] = "";
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return date;
}
