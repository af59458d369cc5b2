// romsend-many at a terminal: the table redrawn in place, seen through a
// terminal emulator (libvterm), and a terminal held by Ctrl+S. The boards here sign on when their port is
// opened (boardsim --dtr-reset, a board that the port's DTR resets),
// since a test that watches a screen has no plain lines to press reset by.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/ioctl.h>

#include <nlohmann/json.hpp>

#include "board_bench.h"
#include "terminal_screen.h"

namespace {

using namespace manytest;

constexpr int kRows = 25, kColumns = 100;

std::vector<std::string> Screen(const std::string& output) {
    return testsupport::ScreenRows(output, kRows, kColumns, true);
}

size_t RowsStarting(const std::vector<std::string>& rows, const std::string& start) {
    size_t n = 0;
    for (const std::string& r : rows)
        if (r.rfind(start, 0) == 0) ++n;
    return n;
}

TEST(Terminal, OneRowPerBoardRedrawnInPlaceThenTheSummary) {
    BoardBench bench;
    for (const char* name : {"b1", "b2", "b3"}) ASSERT_TRUE(bench.AddBoard(name, {"--dtr-reset"}));
    testsupport::RunOptions o;
    o.args = {"--logs", "logs"};
    for (const SimBoard& b : bench.boards()) o.args.push_back(b.link);
    for (const std::string& f : bench.Files()) o.args.push_back(f);
    o.cwd = bench.dir().path();
    testsupport::PtySession s(ROMSEND_MANY_PROGRAM, o);
    const std::string port1 = bench.boards()[0].link;

    // In the middle of the streams: the head and one row per board, each
    // with its packet count, however often the table was drawn.
    ASSERT_TRUE(s.WaitFor("stream packet ", 60000)) << s.output();
    ASSERT_TRUE(s.WaitFor("\x1b[5A", 10000)) << "the table is not drawn over itself";
    std::vector<std::string> middle = Screen(s.output());
    std::string screen;
    for (const std::string& r : middle) screen += r + "\n";
    EXPECT_EQ(RowsStarting(middle, "PORT"), 1u) << screen;
    for (const SimBoard& b : bench.boards()) EXPECT_EQ(RowsStarting(middle, b.link + " "), 1u) << screen;
    EXPECT_NE(screen.find("stream packet "), std::string::npos) << screen;

    EXPECT_EQ(s.Wait(120000), 0) << s.output();
    std::vector<std::string> end = Screen(s.output());
    screen.clear();
    for (const std::string& r : end) screen += r + "\n";
    // The last drawing shows every board done; the summary follows it.
    EXPECT_EQ(RowsStarting(end, "PORT"), 2u) << "the live table's head and the summary's:\n" << screen;
    for (const SimBoard& b : bench.boards()) {
        EXPECT_EQ(RowsStarting(end, b.link + " "), 2u) << screen;
        EXPECT_TRUE(b.FlashFrom1C0000(kBiosLength) == bench.bios()) << b.link;
    }
    EXPECT_NE(screen.find("  done"), std::string::npos) << screen;
    EXPECT_NE(screen.find("3 of 3 boards loaded"), std::string::npos) << screen;
    EXPECT_GT(testsupport::CountOf(s.output(), "\x1b[5A"), 4u) << "redrawn a few times a second";
    EXPECT_EQ(s.output().find("] " + port1 + ": "), std::string::npos) << "plain lines on a terminal";
}

// A table taller than the terminal cannot be drawn over itself (the lines
// that scrolled off the top are out of the cursor's reach): it is cut to
// the terminal, with a line saying how many boards are not shown.
TEST(Terminal, ATableTallerThanTheTerminalIsCut) {
    BoardBench bench;
    for (int i = 1; i <= 6; ++i) ASSERT_TRUE(bench.AddBoard("b" + std::to_string(i), {"--dtr-reset"}));
    testsupport::RunOptions o;
    // A terminal of six rows, set before romsend-many starts.
    o.args = {"-c", "stty rows 6 cols 80 && exec \"$0\" \"$@\"", ROMSEND_MANY_PROGRAM, "--logs", "logs"};
    for (const SimBoard& b : bench.boards()) o.args.push_back(b.link);
    for (const std::string& f : bench.Files()) o.args.push_back(f);
    o.cwd = bench.dir().path();
    testsupport::PtySession s("/bin/sh", o);
    EXPECT_EQ(s.Wait(120000), 0) << s.output();
    // The counts, the column heads, two boards, the line of the others:
    // five lines, drawn over each time.
    EXPECT_NE(s.output().find("4 more loaded"), std::string::npos) << s.output();
    EXPECT_GT(testsupport::CountOf(s.output(), "\x1b[5A"), 0u) << s.output();
    for (int up = 6; up <= 8; ++up)
        EXPECT_EQ(s.output().find("\x1b[" + std::to_string(up) + "A"), std::string::npos) << "drawn over more lines than fit";
    EXPECT_NE(s.output().find("6 of 6 boards loaded"), std::string::npos) << s.output();
}

// A burst of resizes that ends at the size the table was drawn for (a
// window dragged smaller and back between two drawings) still gets a whole
// drawing: the terminal may have rewrapped or dropped what it showed, and
// a table drawn over it in place would leave rows of the old one behind.
TEST(Terminal, AResizeBackToTheSameSizeGetsAWholeDrawing) {
    BoardBench bench;
    const std::string fake = WriteFakeRomsend(bench.dir());
    std::vector<std::string> ports;
    testsupport::RunOptions o;
    o.args = {"-c", "stty rows " + std::to_string(kRows) + " cols " + std::to_string(kColumns) + " && exec \"$0\" \"$@\"",
              ROMSEND_MANY_PROGRAM, "--logs", "logs", "--romsend", fake};
    for (const char* name : {"board-one", "board-two", "board-three"}) {
        ports.push_back(bench.dir().File(name));
        testsupport::WriteFile(ports.back() + ".hold", "phase name=stream packets=4096\npacket n=100 of=4096\n");
        o.args.push_back(ports.back());
    }
    for (const std::string& f : bench.Files()) o.args.push_back(f);
    o.cwd = bench.dir().path();
    testsupport::PtySession s("/bin/sh", o);
    ASSERT_TRUE(s.WaitFor("stream packet 100 of 4096", 10000)) << s.output();
    s.ReadFor(600);  // drawn again since, in place
    std::vector<testsupport::SizedOutput> pieces = {{kRows, kColumns, s.output()}};
    const size_t taken = s.output().size();
    for (auto size : {std::pair{8, 30}, std::pair{kRows, kColumns}}) {
        pieces.push_back({size.first, size.second, ""});
        winsize w{};
        w.ws_row = static_cast<unsigned short>(size.first);
        w.ws_col = static_cast<unsigned short>(size.second);
        ioctl(s.masterFd(), TIOCSWINSZ, &w);
    }
    s.ReadFor(1000);
    pieces.back().output = s.output().substr(taken);
    // Many terminals rewrap their lines on a resize (the libvterm here does
    // not): what keeps them clean is a drawing from the top of a cleared
    // screen.
    EXPECT_NE(pieces.back().output.find("\x1b[H\x1b[2J"), std::string::npos) << "no whole drawing after the resizes";
    const std::vector<std::string> rows = testsupport::ScreenAfter(pieces, true).rows;
    std::string screen;
    for (const std::string& r : rows) screen += r + "\n";
    EXPECT_EQ(RowsStarting(rows, "PORT"), 1u) << screen;
    for (const std::string& port : ports) EXPECT_EQ(testsupport::CountOf(screen, port + " "), 1u) << port << ":\n" << screen;
    s.Signal(SIGTERM);
    EXPECT_EQ(s.Wait(20000), 143) << s.output();
}

// Nothing the bench's terminal or its operator does may hold up a romsend's
// line: the terminal held by Ctrl+S (XOFF) for 60 s and, within that,
// romsend-many stopped (SIGSTOP) for 30 s, both from the middle of the
// streams (about 25 s at 115,200 bit/s, so they end while it is stopped).
// Every board is loaded, and the record of the run is written while the
// terminal is still held: only the summary waits for it.
TEST(Held, ATerminalHeldByCtrlSOrARomsendManyStoppedHoldsUpNoBoard) {
    BoardBench bench;
    for (const char* name : {"b1", "b2", "b3"}) ASSERT_TRUE(bench.AddBoard(name, {"--baud", "115200", "--dtr-reset"}));
    testsupport::RunOptions o;
    o.args = {"--logs", "logs"};
    for (const SimBoard& b : bench.boards()) o.args.push_back(b.link);
    for (const std::string& f : bench.Files()) o.args.push_back(f);
    o.cwd = bench.dir().path();
    testsupport::PtySession s(ROMSEND_MANY_PROGRAM, o);
    ASSERT_TRUE(s.WaitFor("stream packet ", 60000)) << s.output();

    const auto held = std::chrono::steady_clock::now();
    s.Send("\x13");  // Ctrl+S
    std::this_thread::sleep_for(std::chrono::seconds(1));
    s.Signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(30));
    s.Signal(SIGCONT);
    std::string report;
    while (report.empty() && std::chrono::steady_clock::now() - held < std::chrono::seconds(55)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (const auto& run : std::filesystem::directory_iterator(bench.dir() / "logs"))
            if (std::filesystem::exists(run.path() / "report.json")) report = (run.path() / "report.json").string();
    }
    ASSERT_FALSE(report.empty()) << "no report while the terminal was held";
    EXPECT_EQ(ReportSchemaErrors(report), "");
    std::ifstream in(report);
    const nlohmann::json record = nlohmann::json::parse(in);
    for (const auto& board : record.at("boards")) EXPECT_EQ(board.at("outcome"), "loaded") << board.dump();
    std::this_thread::sleep_until(held + std::chrono::seconds(60));
    s.Send("\x11");  // Ctrl+Q

    EXPECT_EQ(s.Wait(30000), 0) << s.output();
    for (const SimBoard& b : bench.boards()) EXPECT_TRUE(b.FlashFrom1C0000(kBiosLength) == bench.bios()) << b.link;
    std::string screen;
    for (const std::string& r : Screen(s.output())) screen += r + "\n";
    EXPECT_NE(screen.find("3 of 3 boards loaded"), std::string::npos) << screen;
}

}  // namespace
