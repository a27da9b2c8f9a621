// The pseudo-terminal bridge. See pty_link.h.
#include "pty_link.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

int g_master = -1;
bool g_client = false;   // a program holds the slave open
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
  // Opened once to set it raw (the setting stays with the pty), and closed so that the
  // master shows from now on whether a client holds it.
  int slave = open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) {
    error = "cannot open " + g_name + ": " + strerror(errno);
    return false;
  }
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  cfsetispeed(&raw, B9600);
  cfsetospeed(&raw, B9600);
  tcsetattr(slave, TCSANOW, &raw);
  close(slave);
  fcntl(g_master, F_SETFL, fcntl(g_master, F_GETFL) | O_NONBLOCK);
  return true;
}

ClientChange pty_look_for_client() {
  pollfd look{g_master, POLLIN, 0};
  if (poll(&look, 1, 0) < 0) return CLIENT_SAME;
  const bool held = !(look.revents & POLLHUP);
  if (held == g_client) return CLIENT_SAME;
  g_client = held;
  if (held) return CLIENT_CAME;
  tcflush(g_master, TCOFLUSH);  // unread output dies with the port
  return CLIENT_WENT;
}

bool pty_client() { return g_client; }

const char* pty_name() { return g_name.c_str(); }
int pty_fd() { return g_master; }

size_t pty_read(uint8_t* buffer, size_t size) {
  ssize_t n = read(g_master, buffer, size);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void pty_write(uint8_t byte) {
  if (!g_client) return;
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
  if (g_master >= 0) close(g_master);
  g_master = -1;
  g_client = false;
}
