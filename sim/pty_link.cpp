// The pseudo-terminal bridge. See pty_link.h.
#include "pty_link.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

int g_master = -1;
int g_slave = -1;        // held open: no EIO/hang-up on the master between clients
std::string g_name;
std::string g_link;      // the symlink we made, if any

}  // namespace

bool pty_open(std::string& error) {
  g_master = posix_openpt(O_RDWR | O_NOCTTY);
  if (g_master < 0 || grantpt(g_master) != 0 || unlockpt(g_master) != 0) {
    error = std::string("cannot make a pseudo-terminal: ") + strerror(errno);
    return false;
  }
  const char* name = ptsname(g_master);
  if (!name) {
    error = "ptsname failed";
    return false;
  }
  g_name = name;
  g_slave = open(name, O_RDWR | O_NOCTTY);
  if (g_slave < 0) {
    error = "cannot open " + g_name + ": " + strerror(errno);
    return false;
  }
  termios raw{};
  tcgetattr(g_slave, &raw);
  cfmakeraw(&raw);
  cfsetispeed(&raw, B9600);
  cfsetospeed(&raw, B9600);
  tcsetattr(g_slave, TCSANOW, &raw);
  fcntl(g_master, F_SETFL, fcntl(g_master, F_GETFL) | O_NONBLOCK);
  return true;
}

const char* pty_name() { return g_name.c_str(); }
int pty_fd() { return g_master; }

size_t pty_read(uint8_t* buffer, size_t size) {
  ssize_t n = read(g_master, buffer, size);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void pty_write(uint8_t byte) {
  // A full buffer means nobody has read for kilobytes: losing bytes is what a real line does.
  ssize_t n = write(g_master, &byte, 1);
  (void)n;
}

bool pty_link(const char* path, std::string& error) {
  struct stat st{};
  if (lstat(path, &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = std::string(path) + " exists and is not a symlink; not replacing it";
      return false;
    }
    unlink(path);
  }
  if (symlink(g_name.c_str(), path) != 0) {
    error = std::string("cannot make symlink ") + path + ": " + strerror(errno);
    return false;
  }
  g_link = path;
  return true;
}

void pty_close() {
  if (!g_link.empty()) {
    // Only remove the link if it still points at our pty (a newer board may own it now).
    char target[256] = {};
    ssize_t n = readlink(g_link.c_str(), target, sizeof target - 1);
    if (n > 0 && g_name == std::string(target, static_cast<size_t>(n))) unlink(g_link.c_str());
    g_link.clear();
  }
  if (g_slave >= 0) close(g_slave);
  if (g_master >= 0) close(g_master);
  g_slave = g_master = -1;
}
