// The POSIX serial back-end on a real pseudo-terminal pair.
#include "serial.h"
#include "support.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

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
    // What the other side of the line reads back from the device.
    const int other = open(board.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(other, &t), 0);
    close(other);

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
    EXPECT_EQ(board.received(), bytes);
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
