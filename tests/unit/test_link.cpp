// The handshake, the poll timer and the link phase, against a pseudo-terminal board.
#include "link/decode.h"
#include "link/protocol.h"
#include "link/serial.h"
#include "main/start_state.h"
#include "support.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t fake_now = 0;
uint32_t fake_ticks()
{
    return fake_now;
}

const std::string POLLS = "IPORTB\nIPORTC\nIPORTD\n";

class LinkTest : public PanelTest {
protected:
    BoardPty board;

    void SetUp() override
    {
        PanelTest::SetUp();
        MODEMDEVICE = board.slave.c_str();
        ASSERT_EQ(Inirs232(), 0);
        fake_now = 1000;
        set_tick_source(fake_ticks);
    }
    void TearDown() override { CloseSerie(serial_port()); }

    // One turn with the board's bytes arriving before it.
    void turn(const std::string& bytes = "")
    {
        if (!bytes.empty()) {
            board.send(bytes);
        }
        LinkPhase();
    }
};

TEST_F(LinkTest, HandshakeSendsLineFeedAndCommandThenDropsWaitingBytes)
{
    board.send("PORTB=5\r\nPORTC=");
    StartHandshake();
    EXPECT_EQ(board.received(8), "\nNOAUTO\n");

    turn("PORTD=4\r\n");  // arrived after the discard: decoded
    EXPECT_EQ(vportb, 0);
    EXPECT_EQ(vportc, 0);
    EXPECT_EQ(vportd, 4);
    EXPECT_STREQ(VARI, "PORTD=4");
}

TEST_F(LinkTest, FirstTurnPollsInOrderThenWaitsForTheInterval)
{
    turn();
    EXPECT_EQ(board.received(POLLS.size()), POLLS);
    fake_now += 1999;
    turn();
    EXPECT_EQ(board.received(), "");
    fake_now += 1;
    turn();
    EXPECT_EQ(board.received(POLLS.size()), POLLS);
}

struct Cut {
    const char* name;
    std::string bytes;
    std::string vari;
};

TEST_F(LinkTest, LinesAreCutAtEachLineFeed)
{
    const std::vector<Cut> cases = {
        {"text CR LF", "hello\r\n", "hello"},
        {"line feed alone", "\n", ""},
        {"CR LF", "\r\n", ""},
        {"one byte LF", "x\n", ""},
        {"text LF loses its last character", "hello\n", "hell"},
        {"NUL inside ends the text", std::string("ab\0cd\r\n", 7), "ab"},
        {"CR inside stays", "a\rb\r\n", "a\rb"},
        {"100 bytes with the line feed: whole", std::string(98, 'k') + "\r\n",
         std::string(98, 'k')},
    };
    for (const Cut& c : cases) {
        std::strcpy(VARI, "sentinel");
        turn(c.bytes);
        EXPECT_EQ(std::string(VARI), c.vari) << c.name;
        EXPECT_EQ(ContadorI, 0) << c.name;
    }
}

TEST_F(LinkTest, ReplySplitOverTwoTurnsIsDecodedInTheSecond)
{
    turn("POR");
    turn("TB=4");
    EXPECT_EQ(vportb, 0);
    EXPECT_EQ(ContadorI, 7);
    turn("2\r\n");
    EXPECT_EQ(vportb, 42);
    EXPECT_STREQ(VARI, "PORTB=42");
}

TEST_F(LinkTest, TwoLinesInOneDrainAreDecodedInOrder)
{
    turn("PORTC=3\r\nPORTB=1\r\nPORTB=2\r\n");
    EXPECT_EQ(vportc, 3);
    EXPECT_EQ(vportb, 2);
    EXPECT_STREQ(VARI, "PORTB=2");
}

TEST_F(LinkTest, OverlongLineIsDroppedAndTheNextReadNormally)
{
    // 101 bytes with the line feed: one more than the receive line holds.
    turn("PORTB=7" + std::string(92, '9') + "\r\n");
    EXPECT_EQ(vportb, 0);
    EXPECT_STREQ(VARI, "");
    turn(std::string(5000, 'z') + "\r\nPORTC=9\r\n");
    // More than the terminal's buffer holds: the rest comes as the program reads, and a
    // loaded machine may pass it on only after a read found the buffer empty.
    for (int more = 0; more < 100 && vportc != 9; ++more) {
        usleep(10000);
        LinkPhase();
    }
    EXPECT_EQ(vportc, 9);
    EXPECT_STREQ(VARI, "PORTC=9");
    EXPECT_EQ(ContadorI, 0);
}

TEST_F(LinkTest, FloodWithoutLineFeedsIsReadInBoundedTurns)
{
    board.send(std::string(3000, 'q'));
    LinkPhase();
    EXPECT_EQ(ContadorI, 3000);  // counted, not stored
    turn("\r\nPORTD=8\r\n");
    EXPECT_EQ(vportd, 8);
}

std::string slowly_taken;  // what take_slowly got, in order
void take_slowly(char byte)
{
    slowly_taken += byte;
    SDL_Delay(1);  // as a painted and shown line costs
}

TEST_F(LinkTest, DrainStopsAtItsTimeBoundAndTheRestWaitsInThePort)
{
    std::string sent;
    for (int i = 0; i < 40; ++i) {
        sent += "0123456789";
    }
    board.send(sent);  // 400 bytes that cost at least 400 ms to take
    slowly_taken.clear();
    drain_port(take_slowly);
    EXPECT_GT(slowly_taken.size(), 0u);
    EXPECT_LT(slowly_taken.size(), sent.size());  // stopped by time, not by the bytes
    for (int turn = 0; turn < 40 && slowly_taken.size() < sent.size(); ++turn) {
        drain_port(take_slowly);
    }
    EXPECT_EQ(slowly_taken, sent);  // no byte read was dropped, none came twice
}

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_start_state();
        set_tick_source(fake_ticks);
    }
    void TearDown() override { reset_start_state(); }
};

TEST_F(TimerTest, NewIntervalWaitsForThePendingDeadline)
{
    fake_now = 500;
    EXPECT_EQ(TimeLeft(), 0u);  // first call: due at once
    EXPECT_EQ(TimeLeft(), 2000u);
    TICK_INTERVAL = 300;
    fake_now = 2000;
    EXPECT_EQ(TimeLeft(), 500u);  // still the 2000 ms deadline
    fake_now = 2540;              // a late turn: the next deadline counts from here
    EXPECT_EQ(TimeLeft(), 0u);
    fake_now = 2839;
    EXPECT_EQ(TimeLeft(), 1u);
    fake_now = 2840;
    EXPECT_EQ(TimeLeft(), 0u);
}

TEST_F(TimerTest, PollingGoesOnAcrossTheClockWrap)
{
    fake_now = 100;
    EXPECT_EQ(TimeLeft(), 0u);
    fake_now = 0x7fffffffu;
    EXPECT_EQ(TimeLeft(), 0u);
    fake_now = 0xfffffc00u;  // the deadline lands past the wrap, at 0x3d0
    EXPECT_EQ(TimeLeft(), 0u);
    fake_now = 0xfffffe00u;
    EXPECT_EQ(TimeLeft(), 2000u - 0x200u);
    fake_now = 0x3cfu;
    EXPECT_EQ(TimeLeft(), 1u);
    fake_now = 0x3d0u;
    EXPECT_EQ(TimeLeft(), 0u);
    EXPECT_EQ(TimeLeft(), 2000u);
}

}  // namespace
