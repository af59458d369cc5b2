// The screen as a person at a terminal sees it: flashprog on a
// pseudo-terminal, its output run through a terminal emulator (libvterm)
// of 25 rows by 80 columns, and the rows read back as text.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "flashprog_builds.h"
#include "run_program.h"
#include "terminal_screen.h"

namespace {

// The 25 rows of the screen after the given output, trailing blanks cut.
std::vector<std::string> Screen(const std::string& output) { return testsupport::ScreenRows(output, 25, 80, false); }

// Reads output until text has appeared count times.
bool WaitForCount(testsupport::PtySession& s, const std::string& text, size_t count) {
    for (int i = 0; i < 200; i++) {
        if (testsupport::CountOf(s.output(), text) >= count) return true;
        s.ReadFor(50);
    }
    return false;
}

// The program of the build under test on a pseudo-terminal, in a folder
// and with a flash of its own, its main menu drawn.
struct Session {
    testsupport::TempDir dir;
    testsupport::PtySession s{testsupport::FlashprogProgram(), Options(dir)};

    static testsupport::RunOptions Options(const testsupport::TempDir& dir) {
        testsupport::RunOptions o;
        o.env["TORVANE_FLASH_IMAGE"] = dir.File("flash.bin");
        o.cwd = dir.path();
        return testsupport::ForFlashprog(o);
    }
    bool Started() { return s.WaitFor("Q - Quit (and Restore MemCS0 Page Registers)\r\n"); }
};

class TerminalScreen : public testsupport::OnEachBuild {};

TEST_P(TerminalScreen, PauseOnTheBottomRowAndTheMenuOnAClearedScreen) {
    Session session;
    testsupport::PtySession& s = session.s;
    ASSERT_TRUE(session.Started());
    auto menu = Screen(s.output());
    EXPECT_EQ(menu[1], "        Torvane Integrated Development System AMD Flash Programmer");
    EXPECT_EQ(menu[3], "                                Main Menu");
    EXPECT_EQ(menu[24], "");

    s.Send("0x");  // item 0, then neither T nor B
    ASSERT_TRUE(s.WaitFor("Press Any Key to Continue"));
    auto pause = Screen(s.output());
    EXPECT_EQ(pause[0], " Copy Torvane BIOS to AMD Flash using MEMCS0");
    EXPECT_EQ(pause[1], " Enter T for Test Pattern, B for BIOS:");
    EXPECT_EQ(pause[2], "You must enter T or B");
    for (int r = 3; r < 24; r++) EXPECT_EQ(pause[r], "") << "row " << r << ": the menu was cleared away";
    EXPECT_EQ(pause[24], "Press Any Key to Continue");

    s.Send("k");
    ASSERT_TRUE(WaitForCount(s, "Q - Quit (and Restore MemCS0 Page Registers)\r\n", 2));
    auto again = Screen(s.output());
    EXPECT_EQ(again, menu) << "the menu is drawn again on a cleared screen: no pause text is left";
    s.Send("q");
    EXPECT_EQ(s.Wait(), 0);
}

// Backspace over a Tab takes the Tab's whole width off the screen, so that
// what shows is the number taken: after 1, Tab, Backspace and C000 the
// screen reads 1C000 and sector 1C000H is erased.
TEST_P(TerminalScreen, BackspaceOverATabErasesAllOfIt) {
    const char prompt[] = "Enter Sector to Clear (1C000, C000 as an example) or AAAA to quit  ";
    Session session;
    testsupport::PtySession& s = session.s;
    ASSERT_TRUE(session.Started());
    s.Send("8\r");
    ASSERT_TRUE(s.WaitFor(prompt));
    const size_t typed = testsupport::CountOf(s.output(), "C000");
    s.Send("1\t\bC000");
    ASSERT_TRUE(WaitForCount(s, "C000", typed + 1));
    const std::vector<std::string> rows = Screen(s.output());
    std::string row;
    for (const std::string& r : rows)
        if (r.find(prompt) != std::string::npos) row = r;
    EXPECT_EQ(row.substr(row.find(prompt) + sizeof prompt - 1), "1C000");
    s.Send("\r");
    ASSERT_TRUE(s.WaitFor("erasing sector 0001C000H"));
    s.Send("AAAA\r q");
    EXPECT_EQ(s.Wait(), 0);
}

}  // namespace

FLASHPROG_ON_EACH_BUILD(TerminalScreen);
