// The pseudo-terminal bridge. See pty_link.h.
#include "pty_link.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

int g_master = -1;
bool g_client = false;   // a program holds the slave open
int g_watch = -1;        // inotify on the slave: every open and close, however quick
int g_slave_watch = -1;  // the watch on the slave itself, of those on g_watch
int g_holders = 0;       // opens minus closes the watch has seen
std::string g_name;
std::string g_link;  // the symlink we made, if any
// The board's own hold on the slave, taken before anyone else could make it exclusive:
// through it the board clears the exclusive mode a program set when the last program lets
// the port go (TIOCNXCL needs no privilege on an open descriptor, while opening an
// exclusive terminal anew is root's alone). Only kept where opens are watched, since it
// hides the master's POLLHUP.
int g_own_slave = -1;

}  // namespace

bool pty_open(std::string& error)
{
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
    fcntl(g_master, F_SETFL, fcntl(g_master, F_GETFL) | O_NONBLOCK);
    // Without inotify, POLLHUP alone tells the state, and a close and an open between two
    // looks go unseen. The watch starts after the board's own open, so only others count.
    g_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    constexpr uint32_t opens_and_closes = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;
    if (g_watch >= 0) g_slave_watch = inotify_add_watch(g_watch, name, opens_and_closes);
    if (g_watch >= 0 && g_slave_watch < 0) {
        close(g_watch);
        g_watch = -1;
    }
    // inotify merges an event into an identical one still unread, so two programs closing
    // (or opening) between two looks would count as one. A watch on the folder as well makes
    // each open and close two events from different watches, and no two in a row alike.
    if (g_watch >= 0) {
        const std::string folder = g_name.substr(0, g_name.rfind('/'));
        inotify_add_watch(g_watch, folder.c_str(), opens_and_closes);
    }
    if (g_watch >= 0) {
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        g_own_slave = slave;
    } else {
        close(slave);  // so that the master shows POLLHUP while nobody holds the slave
    }
    return true;
}

namespace {

// Descriptors of other processes on the slave, from /proc: how many (-1 if /proc cannot be
// read), and the first one's process as "<command> (pid N)".
int scan_holders(std::string& first)
{
    DIR* procs = opendir("/proc");
    if (!procs) return -1;
    int holders = 0;
    const std::string self = std::to_string(getpid());
    while (dirent* p = readdir(procs)) {
        if (p->d_name[0] < '1' || p->d_name[0] > '9' || self == p->d_name) continue;
        const std::string base = std::string("/proc/") + p->d_name;
        DIR* dir = opendir((base + "/fd").c_str());
        if (!dir) continue;
        while (dirent* f = readdir(dir)) {
            std::array<char, 256> target{};
            const std::string link = base + "/fd/" + f->d_name;
            ssize_t n = readlink(link.c_str(), target.data(), target.size() - 1);
            if (n <= 0 || g_name != std::string(target.data(), static_cast<size_t>(n))) continue;
            if (holders++ > 0 || !first.empty()) continue;
            std::array<char, 64> comm{};
            if (std::FILE* c = std::fopen((base + "/comm").c_str(), "r")) {
                if (std::fgets(comm.data(), comm.size(), c)) first = comm.data();
                std::fclose(c);
            }
            if (!first.empty() && first.back() == '\n') first.pop_back();
            first += std::string(" (pid ") + p->d_name + ")";
        }
        closedir(dir);
    }
    closedir(procs);
    return holders;
}

void set_client(bool held, void (*changed)(bool opened))
{
    if (held == g_client) return;
    g_client = held;
    if (!held) {
        tcflush(g_master, TCOFLUSH);  // unread output dies with the port
        // As a real USB serial port does: its terminal is freed at the last close, and its
        // exclusive mode with it, however the program that set it ended.
        if (g_own_slave >= 0) ioctl(g_own_slave, TIOCNXCL);
    }
    changed(held);
}

bool hung_up()
{
    pollfd look{g_master, POLLIN, 0};
    return poll(&look, 1, 0) > 0 && (look.revents & POLLHUP);
}

}  // namespace

void pty_look_for_client(void (*changed)(bool opened))
{
    if (g_watch < 0) {
        set_client(!hung_up(), changed);
        return;
    }
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
        ssize_t n = read(g_watch, buffer.data(), buffer.size());
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Lost count: take the state as it is now.
                std::string ignored;
                const int holders = scan_holders(ignored);
                g_holders = holders >= 0 ? holders : (hung_up() ? 0 : 1);
            } else if (event->wd != g_slave_watch) {
                continue;  // the folder's copy of the event, or another terminal's
            } else if (event->mask & IN_OPEN) {
                ++g_holders;
            } else if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                g_holders = g_holders > 0 ? g_holders - 1 : 0;
            }
            set_client(g_holders > 0, changed);
        }
    }
}

std::string pty_line_settings()
{
    termios t{};
    if (g_own_slave < 0 || tcgetattr(g_own_slave, &t) != 0) return "";
    static constexpr std::array<std::pair<speed_t, const char*>, 31> speeds{
        {{B0, "0"},
         {B50, "50"},
         {B75, "75"},
         {B110, "110"},
         {B134, "134"},
         {B150, "150"},
         {B200, "200"},
         {B300, "300"},
         {B600, "600"},
         {B1200, "1200"},
         {B1800, "1800"},
         {B2400, "2400"},
         {B4800, "4800"},
         {B9600, "9600"},
         {B19200, "19200"},
         {B38400, "38400"},
         {B57600, "57600"},
         {B115200, "115200"},
         {B230400, "230400"},
         {B460800, "460800"},
         {B500000, "500000"},
         {B576000, "576000"},
         {B921600, "921600"},
         {B1000000, "1000000"},
         {B1152000, "1152000"},
         {B1500000, "1500000"},
         {B2000000, "2000000"},
         {B2500000, "2500000"},
         {B3000000, "3000000"},
         {B3500000, "3500000"},
         {B4000000, "4000000"}}};
    std::string text = "?";
    for (const auto& [code, shown] : speeds)
        if (cfgetospeed(&t) == code) text = shown;
    static constexpr std::array<std::pair<tcflag_t, char>, 4> sizes{
        {{CS5, '5'}, {CS6, '6'}, {CS7, '7'}, {CS8, '8'}}};
    text += ' ';
    for (const auto& [code, shown] : sizes)
        if ((t.c_cflag & CSIZE) == code) text += shown;
    if (!(t.c_cflag & PARENB))
        text += 'N';
    else if (t.c_cflag & CMSPAR)
        text += (t.c_cflag & PARODD) ? 'M' : 'S';
    else
        text += (t.c_cflag & PARODD) ? 'O' : 'E';
    text += (t.c_cflag & CSTOPB) ? '2' : '1';
    if (t.c_cflag & CRTSCTS) text += " rtscts";
    if (t.c_iflag & (IXON | IXOFF)) text += " xonxoff";
    return text;
}

bool pty_client()
{
    return g_client;
}

std::string pty_holder()
{
    std::string first;
    scan_holders(first);
    return first;
}
int pty_watch_fd()
{
    return g_watch;
}

const char* pty_name()
{
    return g_name.c_str();
}
int pty_fd()
{
    return g_master;
}

size_t pty_read(uint8_t* buffer, size_t size)
{
    ssize_t n = read(g_master, buffer, size);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void pty_write(uint8_t byte)
{
    if (!g_client) return;
    // A full buffer means nobody has read for kilobytes: losing bytes is what a real line does.
    ssize_t n = write(g_master, &byte, 1);
    (void)n;
}

bool pty_link(const char* path, std::string& error)
{
    struct stat st = {};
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

void pty_close()
{
    if (!g_link.empty()) {
        // Only remove the link if it still points at our pty (a newer board may own it now).
        char target[256] = {};
        ssize_t n = readlink(g_link.c_str(), target, sizeof target - 1);
        if (n > 0 && g_name == std::string(target, static_cast<size_t>(n))) unlink(g_link.c_str());
        g_link.clear();
    }
    if (g_master >= 0) close(g_master);
    if (g_watch >= 0) close(g_watch);
    if (g_own_slave >= 0) close(g_own_slave);
    g_master = g_watch = g_own_slave = -1;
    g_client = false;
}
