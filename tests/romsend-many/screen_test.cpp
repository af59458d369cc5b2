// romsend-many's table as an operator sees it on a bench of 40 boards, one
// of which never signs on, read through a terminal emulator (libvterm) at
// 80x24 and at 40x10, a terminal resized on the way, and the run ended by
// Ctrl+C.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/ioctl.h>

#include "board_bench.h"
#include "terminal_screen.h"

namespace {

using namespace manytest;
using Clock = std::chrono::steady_clock;

constexpr int kBoards = 40, kSilent = 23;

struct FortyBoards {
    BoardBench bench;
    std::string silent;  // the port of the board whose monitor never signs on
    FortyBoards() {
        for (int i = 1; i <= kBoards; ++i)
            EXPECT_TRUE(bench.AddBoard("b" + std::to_string(i), {i == kSilent ? "--no-prompt" : "--dtr-reset"}));
        silent = bench.boards()[kSilent - 1].link;
    }
};

// The terminal at each of its sizes, and what came while it had that size.
class Terminal {
public:
    Terminal(const FortyBoards& f, int rows, int columns) : rows_(rows), columns_(columns) {
        testsupport::RunOptions o;
        o.args = {"-c", "stty rows " + std::to_string(rows) + " cols " + std::to_string(columns) + " && exec \"$0\" \"$@\"",
                  ROMSEND_MANY_PROGRAM, "--logs", "logs"};
        for (const SimBoard& b : f.bench.boards()) o.args.push_back(b.link);
        for (const std::string& file : f.bench.Files()) o.args.push_back(file);
        o.cwd = f.bench.dir().path();
        o.timeoutMs = 120000;
        session_ = std::make_unique<testsupport::PtySession>("/bin/sh", o);
    }

    testsupport::PtySession& session() { return *session_; }
    // Reads what comes for `ms` milliseconds.
    void Pump(int ms) { session_->ReadFor(ms); }
    void Resize(int rows, int columns) {
        Pump(0);
        pieces_.push_back({rows_, columns_, session_->output().substr(taken_)});
        taken_ = session_->output().size();
        rows_ = rows;
        columns_ = columns;
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(session_->masterFd(), TIOCSWINSZ, &size);
    }
    testsupport::ScreenState Screen() const {
        std::vector<testsupport::SizedOutput> pieces = pieces_;
        pieces.push_back({rows_, columns_, session_->output().substr(taken_)});
        return testsupport::ScreenAfter(pieces, true);
    }
    // Pumps until `ok` holds for the screen, at most `ms`.
    template <typename Ok>
    bool Until(Ok ok, int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            if (ok(Screen().rows)) return true;
            Pump(20);
        }
        return ok(Screen().rows);
    }

private:
    std::unique_ptr<testsupport::PtySession> session_;
    int rows_, columns_;
    std::vector<testsupport::SizedOutput> pieces_;
    size_t taken_ = 0;
};

std::string Text(const std::vector<std::string>& rows) {
    std::string all;
    for (const std::string& r : rows) all += r + "\n";
    return all;
}

// The row of the board on `port`, found by its name's tail; -1 when none.
int RowOf(const std::vector<std::string>& rows, const std::string& port) {
    const std::string tail = port.substr(port.rfind('/')) + " ";
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].find(tail) != std::string::npos) return static_cast<int>(i);
    return -1;
}

// The silent board's port is opened (romsend's log says it is connected);
// within a second its row is on screen and says what to do.
void SilentBoardShownWithinASecond(const FortyBoards& f, Terminal& t) {
    const std::string suffix = "_b" + std::to_string(kSilent) + ".log";
    const std::filesystem::path logs = std::filesystem::path(f.bench.dir().path()) / "logs";
    const auto opened = [&] {
        std::error_code ec;
        // Each run keeps its logs in a folder of its own under logs/.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(logs, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
            std::ifstream in(entry.path());
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            if (text.find("Connect Null Modem Cable") != std::string::npos) return true;
        }
        return false;
    };
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (!opened() && Clock::now() < give_up) t.Pump(10);
    ASSERT_TRUE(opened()) << "the silent board's port was not opened";
    const bool shown = t.Until(
        [&](const std::vector<std::string>& rows) {
            const int r = RowOf(rows, f.silent);
            return r >= 0 && rows[static_cast<size_t>(r)].find("reset it now") != std::string::npos;
        },
        1000);
    EXPECT_TRUE(shown) << "a second after its port opened:\n" << Text(t.Screen().rows);
}

bool AllOthersLoaded(const std::vector<std::string>& rows) {
    return !rows.empty() && rows[0].find(std::to_string(kBoards - 1) + " loaded") != std::string::npos;
}

// Ctrl+C: the bench ends, the cursor is shown again.
void StopAndShowTheCursor(Terminal& t) {
    EXPECT_FALSE(t.Screen().cursor_visible) << "the cursor blinks over the table";
    t.session().Send("\x03");
    EXPECT_NE(t.session().Wait(30000), -1) << t.session().output().substr(t.session().output().size() - 2000);
    EXPECT_TRUE(t.Screen().cursor_visible) << "the cursor stays hidden after Ctrl+C";
}

TEST(Screen, FortyBoardsAt80x24) {
    FortyBoards f;
    Terminal t(f, 24, 80);
    SilentBoardShownWithinASecond(f, t);
    ASSERT_TRUE(t.Until(AllOthersLoaded, 90000)) << Text(t.Screen().rows);
    // The counts, the columns, the board to reset first, loaded ones in
    // the rows left, the rest summed up; nothing reaches the last row.
    const std::vector<std::string> rows = t.Screen().rows;
    const std::string screen = Text(rows);
    EXPECT_EQ(rows[0].rfind("1 to reset  39 loaded  ", 0), 0u) << screen;
    EXPECT_EQ(rows[1].rfind("PORT ", 0), 0u) << screen;
    EXPECT_EQ(RowOf(rows, f.silent), 2) << screen;
    for (int r = 3; r < 22; ++r) EXPECT_NE(rows[static_cast<size_t>(r)].find("  loaded "), std::string::npos) << screen;
    EXPECT_EQ(rows[22], "20 more loaded") << screen;
    EXPECT_EQ(rows[23], "") << screen;
    StopAndShowTheCursor(t);
}

// At 40x10, then widened to 200x50, made narrow again and widened once
// more: each time a terminal made taller brings back rows that had
// scrolled off, and none of them may stay beside the table.
TEST(Screen, FortyBoardsAt40x10AndResized) {
    FortyBoards f;
    Terminal t(f, 10, 40);
    SilentBoardShownWithinASecond(f, t);
    ASSERT_TRUE(t.Until(AllOthersLoaded, 90000)) << Text(t.Screen().rows);
    std::vector<std::string> rows = t.Screen().rows;
    EXPECT_EQ(RowOf(rows, f.silent), 2) << Text(rows);
    EXPECT_EQ(rows[8], "34 more loaded") << Text(rows);
    for (const std::string& r : rows) EXPECT_LE(r.size(), 40u) << r;

    for (auto size : {std::pair{50, 200}, std::pair{10, 40}, std::pair{50, 200}}) {
        t.Resize(size.first, size.second);
        t.Pump(1000);
    }
    rows = t.Screen().rows;
    const std::string screen = Text(rows);
    EXPECT_EQ(RowOf(rows, f.silent), 2) << screen;
    for (const SimBoard& b : f.bench.boards()) {
        const std::string tail = b.link.substr(b.link.rfind('/')) + " ";
        EXPECT_EQ(testsupport::CountOf(screen, tail), 1u) << b.link << " shown other than once:\n" << screen;
    }
    EXPECT_EQ(testsupport::CountOf(screen, "PORT "), 1u) << screen;
    StopAndShowTheCursor(t);
}

}  // namespace
