// The recording: the files it refuses, what each format holds, a write that fails, an end
// before the main loop, and an unplug found by the link phase.
#include "link/decode.h"
#include "link/protocol.h"
#include "link/serial.h"
#include "record/recording.h"
#include "support.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Standard error into a pipe while `body` runs (gtest's capture is a file, which a file
// size limit would cut short).
template <typename Body>
std::string stderr_of(Body body)
{
    int ends[2];
    if (pipe(ends) != 0) return "no pipe";
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(ends[1], 2);
    close(ends[1]);
    body();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string said;
    char chunk[512];
    for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) said.append(chunk, n);
    close(ends[0]);
    return said;
}

// A folder of its own for each case, removed afterwards.
class RecordTest : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        char name[] = "/tmp/pinvista-recordXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override
    {
        // Writable again first (a case takes the write permission away), then removed.
        namespace fs = std::filesystem;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir, error)) {
            if (!entry.is_symlink()) {
                fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, error);
            }
        }
        fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add, error);
        fs::remove_all(dir, error);
        EXPECT_FALSE(error) << dir << ": " << error.message();
    }
    std::string at(const std::string& name) const { return dir + "/" + name; }
};

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool exists(const std::string& path)
{
    struct stat st = {};
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_F(RecordTest, RefusesAFileItCannotMakeAndLeavesEveryPathAsItWas)
{
    ASSERT_EQ(mkdir(at("folder.vcd").c_str(), 0755), 0);
    std::ofstream(at("kept.csv")) << "someone's table\n";
    ASSERT_EQ(symlink("/dev/null", at("device.vcd").c_str()), 0);
    ASSERT_EQ(symlink(at("nowhere.csv").c_str(), at("dangling.csv").c_str()), 0);
    ASSERT_EQ(mkdir(at("locked").c_str(), 0555), 0);
    struct Case {
        std::string path;
        const char* reason;  // in the stderr line after "pinvista: cannot record to PATH: "
    };
    std::vector<Case> cases{
        {at("session.txt"), "name a file ending in .vcd (a waveform for PulseView, sigrok or "
                            "GTKWave) or .csv (a table for a spreadsheet)"},
        {at("session"), "name a file ending in .vcd"},
        {at("no/such/folder.vcd"), "its folder is not there"},
        {at("kept.csv"), "the file is there already, and pinvista never replaces one"},
        {at("folder.vcd"), "it is a folder"},
        {at("device.vcd"), "it is a device, not a file"},
        {at("dangling.csv"), "the file is there already"},
    };
    if (geteuid() != 0) {  // root makes files in any folder
        cases.push_back({at("locked/session.vcd"), "no permission to make a file in its folder"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CaptureStderr();
        EXPECT_FALSE(record_open(c.path.c_str(), "/dev/ttyACM0", "pinvista test"));
        const std::string said = GetCapturedStderr();
        const std::string head = "pinvista: cannot record to " + c.path + ": ";
        EXPECT_EQ(said.rfind(head + c.reason, 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    EXPECT_EQ(contents(at("kept.csv")), "someone's table\n");
    EXPECT_FALSE(exists(at("nowhere.csv")));
    EXPECT_FALSE(exists(at("session.txt")));
    EXPECT_FALSE(exists(at("locked/session.vcd")));
    // Nothing is recording: the decoder's calls do nothing.
    record_reply('B', "42", 42);
    record_close();
}

TEST_F(RecordTest, VcdHoldsALampWireEachAsTheWindowNamesThemAndOnlyTheirChanges)
{
    ASSERT_TRUE(record_open(at("s.VCD").c_str(), "/dev/tty$end\n", "pinvista 1.0"));
    record_reply('C', "37", 37);    // An0, An2, An5 on
    record_reply('C', "37", 37);    // no change: nothing
    record_reply('B', "192", 192);  // bits 6 and 7: no lamp
    record_reply('D', "4", 4);      // Dig2 on
    record_reply('B', "33", 33);    // Dig8, Dig13 on (bits 6, 7 off unseen)
    record_unplug();
    record_unplug();  // marked once
    record_close();
    const std::string text = contents(at("s.VCD"));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = lines_of(text);
    EXPECT_TRUE(std::regex_match(lines[0],
                                 std::regex(R"(\$date \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC \$end)")))
        << lines[0];
    EXPECT_EQ(lines[1], "$version pinvista 1.0 $end");
    EXPECT_EQ(lines[2], "$comment device /dev/tty?end? $end");  // no "$end" inside
    EXPECT_EQ(lines[3], "$timescale 1 ms $end");
    // The wires, An0-An5 then Dig2-Dig13, and the link.
    std::vector<std::string> names;
    std::map<std::string, std::string> name_of;  // id -> name
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex(R"(\$var wire 1 (\S+) (\S+) \$end)"))) {
            names.push_back(m[2]);
            name_of[m[1]] = m[2];
        }
    }
    std::vector<std::string> want;
    for (int n = 0; n <= 5; ++n) want.push_back("An" + std::to_string(n));
    for (int n = 2; n <= 13; ++n) want.push_back("Dig" + std::to_string(n));
    want.push_back("link");
    EXPECT_EQ(names, want);
    // After the definitions: times rising, each change a wire going to its new level.
    std::vector<std::string> changes;
    long last = -1;
    bool in_body = false;
    bool in_dump = false;  // the start values: every lamp off, the link up
    for (const std::string& line : lines) {
        if (line == "$enddefinitions $end" || line == "$dumpvars" || line == "$end") {
            in_body = true;
            in_dump = line == "$dumpvars";
            continue;
        }
        if (!in_body) continue;
        if (line[0] == '#') {
            const long t = std::stol(line.substr(1));
            EXPECT_GT(t, last) << line;
            last = t;
            continue;
        }
        ASSERT_TRUE(line.size() >= 2 && (line[0] == '0' || line[0] == '1')) << line;
        const std::string change = name_of[line.substr(1)] + "=" + line[0];
        if (in_dump) {
            EXPECT_EQ(change, change.substr(0, 4) == "link"
                                  ? "link=1"
                                  : change.substr(0, change.size() - 1) + "0");
        } else {
            changes.push_back(change);
        }
    }
    EXPECT_EQ(changes, (std::vector<std::string>{"An0=1", "An2=1", "An5=1", "Dig2=1", "Dig8=1",
                                                 "Dig13=1", "link=0"}));
}

TEST_F(RecordTest, CsvHasARowForEveryReplyWithTheTextAsTheBoardSentIt)
{
    ASSERT_TRUE(record_open(at("s.csv").c_str(), "/dev/ttyACM0", "pinvista 1.0"));
    record_reply('B', "42", 42);
    record_reply('B', "42", 42);
    record_reply('C', "1,2", 1);
    record_reply('D', "\"x", 0);
    record_reply('D', " +7", 7);
    record_unplug();
    record_close();
    const std::vector<std::string> lines = lines_of(contents(at("s.csv")));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "time_ms,port,value");
    const std::vector<std::string> rest{"PORTB,42",        "PORTB,42",  "PORTC,\"1,2\"",
                                        "PORTD,\"\"\"x\"", "PORTD, +7", "unplugged,"};
    long last = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
        const size_t comma = lines[i + 1].find(',');
        const long t = std::stol(lines[i + 1].substr(0, comma));
        EXPECT_GE(t, last);
        last = t;
        EXPECT_EQ(lines[i + 1].substr(comma + 1), rest[i]);
    }
    EXPECT_EQ(contents(at("s.csv")).back(), '\n');
}

// A file that can take no more (here a size limit, which fails the write as a full disk
// does, part-way through a record): one line on stderr, only whole records in the file, and
// the recording ends.
TEST_F(RecordTest, AFailedWriteEndsTheRecordingWithOnlyWholeRecordsInTheFile)
{
    for (const char* name : {"full.csv", "full.vcd"}) {
        SCOPED_TRACE(name);
        const std::string path = at(name);
        ASSERT_TRUE(record_open(path.c_str(), "/dev/ttyACM0", "pinvista 1.0"));
        const auto header = static_cast<rlim_t>(contents(path).size());
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{header + 100, RLIM_INFINITY};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const std::string said = stderr_of([] {
            for (int i = 0; i < 100; ++i) {
                const uint8_t v = i % 2 ? 0x3F : 0;
                record_reply("BCD"[i % 3], v ? "63" : "0", v);
            }
            record_unplug();
            record_close();
        });
        limit.rlim_cur = RLIM_INFINITY;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_EQ(said, "pinvista: recording to " + path +
                            " stopped: File too large; the file keeps what was recorded until "
                            "now, and the panel goes on\n");
        const std::string text = contents(path);
        EXPECT_LE(text.size(), header + 100);
        EXPECT_GT(text.size(), static_cast<size_t>(header));
        EXPECT_EQ(text.back(), '\n');
        for (const std::string& line : lines_of(text.substr(header))) {
            EXPECT_TRUE(
                std::regex_match(line, std::regex(R"(\d+,PORT[BCD],(0|63)|#\d+|[01][!-3])")))
                << line;
        }
    }
}

// Ended before the main loop (no port, no window): a file with only its header goes, so
// the same command works once the fault is mended; one with a record stays.
// (gtest runs suites named *DeathTest first; the cross build's unit run leaves them out.)
using RecordDeathTest = RecordTest;

TEST_F(RecordDeathTest, AnEndBeforeAnyRecordRemovesTheNewFile)
{
    // Forked as it is: the child only makes the file, writes and ends.
    const std::string empty = at("empty.vcd");
    const std::string kept = at("kept.csv");
    EXPECT_EXIT(
        {
            record_open(empty.c_str(), "/dev/ttyUSB0", "pinvista 1.0");
            std::exit(255);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_FALSE(exists(empty));
    EXPECT_EXIT(
        {
            record_open(kept.c_str(), "/dev/ttyUSB0", "pinvista 1.0");
            record_reply('B', "1", 1);
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(lines_of(contents(kept)).size(), 2u);
}

// The link phase marks a device that went away (the board's end of the line closed, as a
// USB adapter's terminal hangs up), once, after the lines that came before.
class RecordLinkTest : public PanelTest {};

TEST_F(RecordLinkTest, AnUnplugFoundByTheLinkPhaseIsMarkedOnceAfterTheLastReply)
{
    char name[] = "/tmp/pinvista-recordXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string path = std::string(name) + "/s.csv";
    BoardPty board;
    MODEMDEVICE = board.slave.c_str();
    ASSERT_TRUE(record_open(path.c_str(), MODEMDEVICE, "pinvista 1.0"));
    ASSERT_EQ(Inirs232(), 0);
    board.send("PORTD=12\r\n");
    LinkPhase();
    close(board.master);
    board.master = -1;
    CaptureStderr();
    for (int turn = 0; turn < 5; ++turn) {
        LinkPhase();
    }
    GetCapturedStderr();
    record_close();
    CloseSerie(serial_port());
    const std::vector<std::string> lines = lines_of(contents(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find(",PORTD,12"), std::string::npos);
    EXPECT_NE(lines[2].find(",unplugged,"), std::string::npos);
    std::remove(path.c_str());
    rmdir(name);
}

}  // namespace
