// The host work of every tick. See host_tick.h.
#include "host_tick.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "board.h"
#include "line_log.h"
#include "pty_link.h"

namespace {

constexpr uint32_t TICK_US = 2000;  // a poll line (7 bytes) takes 7 ms on the wire
constexpr uint32_t PARENT_CHECK_TICKS = 50;
constexpr int64_t MIN_SLEEP_US = 100;   // shorter waits are left to the next tick
constexpr int64_t MAX_LAG_US = 100000;  // further behind than this: forgive, don't race
constexpr size_t RX_QUEUE = 4096;       // bytes from the pty not yet in the UART

using Clock = std::chrono::steady_clock;
Clock::time_point g_wall_start;
volatile std::sig_atomic_t g_stop = 0;
pid_t g_parent = 0;

std::vector<PinChange> g_script;
size_t g_next_change = 0;
int64_t g_first_open_ms = -1;  // board time of the port's first open; a recording counts from it
bool g_demo = false;
bool g_reset_on_open = true;

std::array<uint8_t, RX_QUEUE> g_rx{};
size_t g_rx_head = 0;
size_t g_rx_count = 0;

bool g_stdin_open = true;
bool g_pty_ready = false;  // what the last look found
bool g_stdin_ready = false;
bool g_port_news = false;  // the port may have been opened or closed since the last look
uint32_t g_ticks = 0;
std::string g_stdin_line;
std::string g_line_settings;  // as last logged in this session of the port

// Drives a port and logs the levels when they change.
void set_port(char port, uint8_t value)
{
    static std::array<int, 3> logged{-1, -1, -1};
    uint8_t level = board_set_port(port, value);
    int& last = logged[static_cast<size_t>(port - 'B')];
    if (last != level) line_log_pins(port, level, board_ms());
    last = level;
}

int64_t wall_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_wall_start)
        .count();
}

// Waits while the simulation is ahead of the wall clock, or just looks when it is not;
// input on the pty or stdin, or the port opened or closed, ends the wait early. One
// system call per tick.
void keep_pace_and_look()
{
    int64_t ahead = static_cast<int64_t>(board_us()) - wall_us();
    // Far behind (a loaded machine): take the lag as lost, rather than race to catch up.
    if (ahead < -MAX_LAG_US) g_wall_start += std::chrono::microseconds(-ahead);
    if (ahead < MIN_SLEEP_US) ahead = 0;
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    int pty_slot = -1;
    int stdin_slot = -1;
    int watch_slot = -1;
    if (pty_client() && g_rx_count < RX_QUEUE) {  // no client: the master only shows POLLHUP
        pty_slot = static_cast<int>(n);
        fds[n++] = {pty_fd(), POLLIN, 0};
    }
    if (g_stdin_open) {
        stdin_slot = static_cast<int>(n);
        fds[n++] = {STDIN_FILENO, POLLIN, 0};
    }
    if (pty_watch_fd() >= 0) {
        watch_slot = static_cast<int>(n);
        fds[n++] = {pty_watch_fd(), POLLIN, 0};
    }
    timespec wait{static_cast<time_t>(ahead / 1000000), static_cast<long>(ahead % 1000000) * 1000};
    g_pty_ready = g_stdin_ready = false;
    g_port_news = watch_slot < 0;  // opens that cannot be watched: look every tick
    if (ppoll(fds.data(), n, &wait, nullptr) <= 0) return;
    g_pty_ready = pty_slot >= 0 && (fds[pty_slot].revents & POLLIN);
    g_stdin_ready = stdin_slot >= 0 && fds[stdin_slot].revents != 0;
    if (watch_slot >= 0) g_port_news = fds[watch_slot].revents & POLLIN;
}

void port_changed(bool opened)
{
    line_log_session(board_ms());
    line_log_note("port", opened ? "open" : "closed", board_ms());
    // Who opened it, where it can be seen (a quick open and close may be gone already).
    const std::string holder = opened ? pty_holder() : std::string();
    if (!holder.empty()) line_log_note("client", holder, board_ms());
    g_line_settings.clear();  // each session logs its own
    if (opened && g_first_open_ms < 0) g_first_open_ms = static_cast<int64_t>(board_ms());
    if (opened && g_reset_on_open) board_reset(RESET_PORT_OPEN);
}

void take_from_pty()
{
    if (!g_pty_ready) return;
    while (g_rx_count < RX_QUEUE) {
        std::array<uint8_t, 256> chunk;
        size_t room = std::min(chunk.size(), RX_QUEUE - g_rx_count);
        size_t n = pty_read(chunk.data(), room);
        if (n == 0) return;
        // The settings in force when these bytes came: the client sets them after its open.
        const std::string settings = pty_line_settings();
        if (!settings.empty() && settings != g_line_settings) {
            g_line_settings = settings;
            line_log_note("line", settings, board_ms());
        }
        const bool listening = board_uart_ready();  // else lost, as on the chip
        for (size_t i = 0; i < n; ++i) {
            line_log_byte(LOG_IN, chunk[i], board_ms());
            if (listening) g_rx[(g_rx_head + g_rx_count++) % RX_QUEUE] = chunk[i];
        }
    }
}

void feed_uart()
{
    if (!board_uart_ready()) g_rx_count = 0;  // the chip was reset: what was on the way is lost
    while (g_rx_count > 0 && board_uart_room()) {
        board_uart_push(g_rx[g_rx_head]);
        g_rx_head = (g_rx_head + 1) % RX_QUEUE;
        --g_rx_count;
    }
}

void stdin_command(const std::string& text)
{
    PinChange change;
    std::string error;
    PinParse r = parse_pin_line(text, false, change, error);
    if (r == PIN_BAD) std::fprintf(stderr, "pinvista-board: stdin: %s\n", error.c_str());
    if (r != PIN_OK) return;
    g_demo = false;
    set_port(change.port, change.value);
}

void take_stdin()
{
    if (!g_stdin_ready) return;
    std::array<char, 512> chunk;
    ssize_t n = read(STDIN_FILENO, chunk.data(), chunk.size());
    if (n <= 0) {
        g_stdin_open = false;
        if (!g_stdin_line.empty()) stdin_command(g_stdin_line);
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (chunk[i] == '\n') {
            stdin_command(g_stdin_line);
            g_stdin_line.clear();
        } else if (g_stdin_line.size() < 256) {
            g_stdin_line += chunk[i];
        }
    }
}

void drive_pins()
{
    uint64_t now = board_ms();
    while (g_next_change < g_script.size()) {
        const PinChange& change = g_script[g_next_change];
        if (change.from_open && g_first_open_ms < 0) break;  // a recording waits for the program
        const uint64_t due =
            change.ms + (change.from_open ? static_cast<uint64_t>(g_first_open_ms) : 0);
        if (due > now) break;
        set_port(change.port, change.value);
        ++g_next_change;
    }
    if (g_demo) {
        std::array<uint8_t, 3> v = demo_ports(now);
        set_port('B', v[0]);
        set_port('C', v[1]);
        set_port('D', v[2]);
    }
}

void tick()
{
    keep_pace_and_look();
    if (++g_ticks % PARENT_CHECK_TICKS == 0 && getppid() != g_parent)
        g_stop = 1;  // backs up PR_SET_PDEATHSIG, which misses a parent gone before it was set
    if (g_port_news) pty_look_for_client(port_changed);
    take_from_pty();
    feed_uart();
    take_stdin();
    drive_pins();
}

}  // namespace

void host_start(std::vector<PinChange> script, bool demo, bool reset_on_open)
{
    g_script = std::move(script);
    g_demo = demo;
    g_reset_on_open = reset_on_open;
    g_parent = getppid();
    g_wall_start = Clock::now();
    drive_pins();  // the pins' levels at time 0
    board_every(TICK_US, tick);
}

bool host_stop_requested()
{
    return g_stop != 0;
}
void host_request_stop()
{
    g_stop = 1;
}
