// The recording's file on POSIX: made new with O_EXCL (never an existing file, nor through
// a symbolic link), written with write(2) and no buffer of ours, so what a record wrote is
// in the system's hands at once and a kill -9 loses nothing of it.
#include "record/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

int file = -1;
off_t file_size = 0;  // what whole records have written
dev_t file_dev = 0;
ino_t file_ino = 0;

// Why an existing name cannot take a recording.
std::string why_exists(const char* path)
{
    struct stat st = {};
    if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        return "it is a folder; name a file in it, e.g. " + std::string(path) + "/session.vcd";
    }
    if (stat(path, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
        return "it is a device, not a file";
    }
    return "the file is there already, and pinvista never replaces one: name a new file, or "
           "remove this one first";
}

}  // namespace

bool record_file_create(const char* path, std::string& why)
{
    file = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (file < 0) {
        const int error = errno;
        if (error == EEXIST) {
            why = why_exists(path);
        } else if (error == ENOENT || error == ENOTDIR) {
            why = "its folder is not there";
        } else if (error == EACCES || error == EPERM) {
            why = "no permission to make a file in its folder";
        } else {
            why = std::strerror(error);
        }
        return false;
    }
    struct stat st = {};
    fstat(file, &st);
    file_dev = st.st_dev;
    file_ino = st.st_ino;
    file_size = 0;
    return true;
}

bool record_file_append(const std::string& bytes, std::string& why)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(file, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        why = n < 0 ? std::strerror(errno) : "nothing could be written";
        // A part-record would spoil the file for its readers: back to the last whole one.
        if (done > 0 && ftruncate(file, file_size) == 0) {
            lseek(file, file_size, SEEK_SET);
        }
        return false;
    }
    file_size += static_cast<off_t>(done);
    return true;
}

void record_file_close()
{
    if (file >= 0) {
        close(file);
        file = -1;
    }
}

void record_file_drop(const char* path)
{
    // Only the file this run made: the name may meanwhile stand for another one.
    struct stat st = {};
    if (file >= 0 && stat(path, &st) == 0 && st.st_dev == file_dev && st.st_ino == file_ino) {
        unlink(path);
    }
    record_file_close();
}

std::string record_utc_date()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[32] = "";
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return date;
}
