// The POSIX serial back-end on a real pseudo-terminal pair.
#include "link/protocol.h"
#include "link/serial.h"
#include "main/start_state.h"
#include "support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// 1 when the terminal under `port` is in exclusive mode, 0 when not, -1 when unknown.
int exclusive_mode(int port)
{
    int on = -1;
    return ioctl(port, TIOCGEXCL, &on) == 0 ? on : -1;
}

// Does another open file description of the device get the advisory lock?
bool lock_is_free(int other)
{
    if (flock(other, LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    flock(other, LOCK_UN);
    return true;
}

class SerialTest : public ::testing::Test {
protected:
    BoardPty board;

    void SetUp() override
    {
        MODEMDEVICE = board.slave.c_str();
        ASSERT_EQ(Inirs232(), 0);
    }
    void TearDown() override { CloseSerie(serial_port()); }
};

TEST_F(SerialTest, LineIs9600RawEightNoneOneWithoutFlowControl)
{
    // What the other side of the line reads back from the device: through the board's
    // end, since an open port is the program's alone (a second open would meet exclusive
    // mode). Linux's pty master gives the settings of its terminal, the program's side.
    termios t{};
    ASSERT_EQ(tcgetattr(board.master, &t), 0);

    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST_F(SerialTest, AwkwardBytesPassUnchangedBothWays)
{
    const std::string bytes("A\0\n\r\xff\r\nZ", 8);

    board.send(bytes);
    std::string got;
    char c = 0;
    while (ReadSerie(serial_port(), &c, 1) > 0) {
        got.push_back(c);
    }
    EXPECT_EQ(got, bytes);

    WriteSerie(serial_port(), bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(board.received(bytes.size()), bytes);
}

TEST_F(SerialTest, ReadWithNothingWaitingReturnsAtOnce)
{
    char c = 0;
    errno = 0;
    EXPECT_EQ(ReadSerie(serial_port(), &c, 1), -1);
    EXPECT_EQ(errno, EAGAIN);  // non-blocking: it did not wait for a byte
}

TEST(SerialPlainFile, SettingsFailButThePortNeverBlocks)
{
    char path[] = "/tmp/pinvista-plainXXXXXX";
    const int tmp = mkstemp(path);
    ASSERT_GE(tmp, 0);
    close(tmp);
    MODEMDEVICE = path;

    EXPECT_EQ(Inirs232(), -1);
    EXPECT_NE(fcntl(serial_port(), F_GETFL) & O_NONBLOCK, 0);
    char c = 0;
    EXPECT_LE(ReadSerie(serial_port(), &c, 1), 0);
    CloseSerie(serial_port());
    std::remove(path);
}

}  // namespace

namespace {

TEST(SerialExclusive, PortIsThisProcesssAloneUntilClosed)
{
    BoardPty board;
    // Another program keeps the terminal open all along (as a virtual board does): it
    // opened before the program, so exclusive mode does not stop it.
    const int other = open(board.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    MODEMDEVICE = board.slave.c_str();
    ASSERT_EQ(Inirs232(), 0);

    EXPECT_EQ(exclusive_mode(other), 1);
    EXPECT_FALSE(lock_is_free(other));
    const int late = open(board.slave.c_str(), O_RDWR | O_NOCTTY);
    const int late_error = errno;
    if (!passes_exclusive_mode()) {
        EXPECT_EQ(late, -1);  // exclusive mode: EBUSY for all but real root
        EXPECT_EQ(late_error, EBUSY);
    } else {
        EXPECT_GE(late, 0);  // real root gets past exclusive mode; the lock still binds it
        EXPECT_FALSE(lock_is_free(late));
        close(late);
    }

    // Exclusive mode is the terminal's and would outlive the descriptor: closing clears it.
    CloseSerie(serial_port());
    EXPECT_EQ(exclusive_mode(other), 0);
    EXPECT_TRUE(lock_is_free(other));
    close(other);
}

TEST(SerialExclusiveDeathTest, HeldByAnotherProgramEndsWithStatus255)
{
    // The refused run is a child started afresh (this process has SDL's threads), which
    // sets up its own holder; what the refusal leaves on the holder's line is checked
    // with the real program in tests/process/test_port_held.py.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // How the holder took the port: an advisory lock (tio, picocom, pyserial), exclusive
    // mode (the Arduino IDE; only root gets past it to the open), both.
    struct Holder {
        const char* name;
        bool lock;
        bool exclusive;
    };
    constexpr std::array<Holder, 3> holders{{
        {"advisory lock", true, false},
        {"exclusive mode", false, true},
        {"both", true, true},
    }};
    for (const Holder& h : holders) {
        SCOPED_TRACE(h.name);
        BoardPty board;
        const int holder = open(board.slave.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(holder, 0);
        if (h.lock) {
            ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        if (h.exclusive) {
            ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
        }
        MODEMDEVICE = board.slave.c_str();
        EXPECT_EXIT(Inirs232(), ::testing::ExitedWithCode(255), "");
        close(holder);
    }
}

TEST(SerialExclusiveDeathTest, PlainFileIsLockedSoASecondRunOnItIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char path[] = "/tmp/pinvista-plainXXXXXX";
    const int other = mkstemp(path);
    ASSERT_GE(other, 0);
    MODEMDEVICE = path;

    EXPECT_EQ(Inirs232(), -1);  // no terminal: its settings fail (SerialPlainFile), it runs on
    EXPECT_EQ(exclusive_mode(serial_port()), -1);
    EXPECT_FALSE(lock_is_free(other));
    EXPECT_EXIT(Inirs232(), ::testing::ExitedWithCode(255), "");

    CloseSerie(serial_port());
    EXPECT_TRUE(lock_is_free(other));
    close(other);
    std::remove(path);
}

}  // namespace

namespace {

// Every call a poll deadline: each link phase reads the port and sends the three polls.
uint32_t racing_now = 0;
uint32_t racing_ticks()
{
    return racing_now += 10000;
}

int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// What reads and writes that bring nothing mean: a device gone for good (the board's end
// of the pseudo-terminal closed, as a USB adapter's terminal hangs up when unplugged) is
// said once on stderr however many turns follow; "nothing now" says nothing.
TEST(SerialGone, SaidOnceWhenTheDeviceGoesNeverForNothingNow)
{
    struct Case {
        const char* name;
        bool plain_file;
        void (*after_open)(BoardPty& board);
        const char* reason;  // the reason given when the device is gone, else nullptr
    };
    const std::array<Case, 5> cases{{
        {"a live terminal with nothing waiting (EAGAIN)", false, [](BoardPty&) {}, nullptr},
        // Reads 0 on a live line, as a terminal whose settings did not apply may.
        {"a live terminal that reads 0 when empty", false,
         [](BoardPty&) {
             termios t{};
             tcgetattr(serial_port(), &t);
             t.c_cc[VMIN] = 0;
             t.c_cc[VTIME] = 0;
             tcsetattr(serial_port(), TCSANOW, &t);
         },
         nullptr},
        {"a plain file at its end", true, [](BoardPty&) {}, nullptr},
        {"the board's end closed: a read finds it", false,
         [](BoardPty& board) {
             close(board.master);
             board.master = -1;
         },
         "the line hung up"},
        {"the board's end closed: a write finds it", false,
         [](BoardPty& board) {
             close(board.master);
             board.master = -1;
             WriteSerie(serial_port(), "\n", 1);
         },
         "Input/output error"},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_start_state();
        set_tick_source(racing_ticks);
        BoardPty board;
        char path[] = "/tmp/pinvista-plainXXXXXX";
        std::string device = board.slave;
        if (c.plain_file) {
            const int tmp = mkstemp(path);
            ASSERT_GE(tmp, 0);
            close(tmp);
            device = path;
        }
        MODEMDEVICE = device.c_str();
        Inirs232();

        ::testing::internal::CaptureStderr();
        c.after_open(board);
        for (int turn = 0; turn < 20; ++turn) {
            LinkPhase();
        }
        const std::string said = ::testing::internal::GetCapturedStderr();
        CloseSerie(serial_port());
        if (c.plain_file) {
            std::remove(path);
        }

        if (c.reason == nullptr) {
            EXPECT_EQ(said, "");
            continue;
        }
        EXPECT_EQ(count_of(said, "pinvista: "), 1) << said;
        EXPECT_EQ(said.rfind("pinvista: lost " + device + ": " + c.reason + ";", 0), 0u) << said;
        const std::string end = "; the board was unplugged or ended, so the window keeps its "
                                "last values; plug it back in and start pinvista again\n";
        EXPECT_TRUE(said.size() > end.size() &&
                    said.compare(said.size() - end.size(), end.size(), end) == 0)
            << said;
    }
    reset_start_state();
}

}  // namespace
