// flashprog on a pseudo-terminal and through a pipe, sent the keys a
// terminal sends for arrow, function and editing keys (escape sequences of
// several bytes), ESC with and without keys after it, and lines edited with
// DOS's editing keys. Every case runs on the host build and on FLASHPRO.EXE
// under dosrun, whose consoles share one key decoder and line editor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "flashprog_builds.h"
#include "run_program.h"

using namespace testsupport;

namespace {

const char kMenuEnd[] = "Q - Quit (and Restore MemCS0 Page Registers)\r\n";
const char kAdvancedOff[] = "A - Advanced Mode (allows flash erase, verify; enhances item 0)";
const char kAdvancedOn[] = "E - Exit Advanced Mode";
const char kAdvancedPrompt[] = "Advanced: A=Add File, E=Edit Image, D=Display Image, V=Verify Flash, C=Continue:\r\n ";

struct Key {
    const char* name;
    const char* bytes;
};

// Keys whose scan codes or bytes a menu would take for a letter: Up is
// ESC [ A, F7's scan code is 41H (A), Page Down's 51H (Q), F9's 43H (C),
// F10's 44H (D), Delete's 53H, Right's 4DH, End's 4FH.
const Key kKeys[] = {
    {"Up", "\x1b[A"},           {"Up (SS3)", "\x1bOA"},      {"Ctrl+Up", "\x1b[1;5A"},
    {"Shift+Up (rxvt)", "\x1b[a"}, {"Right", "\x1b[C"},      {"Right (SS3)", "\x1bOC"},
    {"Home", "\x1b[H"},          {"End (SS3)", "\x1bOF"},     {"Home (~)", "\x1b[1~"},
    {"Insert", "\x1b[2~"},       {"Delete", "\x1b[3~"},       {"Ctrl+Delete", "\x1b[3;5~"},
    {"Page Up", "\x1b[5~"},      {"Page Down", "\x1b[6~"},    {"F1", "\x1bOP"},
    {"Shift+F1", "\x1b[1;2P"},   {"F1 (Linux console)", "\x1b[[A"}, {"F5", "\x1b[15~"},
    {"F7", "\x1b[18~"},          {"F9", "\x1b[20~"},          {"F10", "\x1b[21~"},
    {"F11", "\x1b[23~"},         {"F12", "\x1b[24~"},         {"Ctrl+Insert (rxvt)", "\x1b[2^"},
    {"Shift+Tab", "\x1b[Z"},
    // Whole sequences of keys DOS has no scan code for here: one key of
    // code 0 each, not the 2 and 9 of the Odd and Random Features Menu
    // and its item 9, the 3 of the Extension ROM menu or the E that
    // leaves Advanced Mode.
    {"Menu", "\x1b[29~"},         {"Shift+F3 (rxvt)", "\x1b[25~"}, {"Shift+F9 (rxvt)", "\x1b[33~"},
    {"Shift+F10 (rxvt)", "\x1b[34~"}, {"keypad 5", "\x1b[E"},
};

class Terminal {
public:
    Terminal() {
        options_.cwd = dir_.path();
        options_.env["TORVANE_FLASH_IMAGE"] = dir_.File("flash.bin");
        WriteFile(dir_.File("flash.bin"), ErasedFlash());
        session_.reset(new PtySession(FlashprogProgram(), ForFlashprog(options_)));
    }
    PtySession& s() { return *session_; }
    std::vector<uint8_t> Flash() const { return ReadFile(dir_.File("flash.bin")); }
    // Waits until text has appeared count times in all the output.
    bool WaitForCount(const std::string& text, size_t count) {
        for (int i = 0; i < 200; i++) {
            if (CountOf(s().output(), text) >= count) return true;
            s().ReadFor(50);
        }
        return false;
    }
    // The output since the given length of it.
    std::string Since(size_t at) { return s().output().substr(at); }

private:
    TempDir dir_;
    RunOptions options_;
    std::unique_ptr<PtySession> session_;
};

class ConsoleKeys : public OnEachBuild {};

// The fault the decoding is there for: ESC [ A taken as three keys turns
// Advanced Mode on with its A. Through a terminal and through a pipe.
TEST_P(ConsoleKeys, UpInTheMainMenuLeavesAdvancedModeOff) {
    {
        SCOPED_TRACE("terminal");
        Terminal t;
        ASSERT_TRUE(t.WaitForCount(kMenuEnd, 1));
        t.s().Send("\x1b[A");
        ASSERT_TRUE(t.WaitForCount(kMenuEnd, 2));
        t.s().Send("q");
        EXPECT_EQ(t.s().Wait(), 0);
        EXPECT_EQ(CountOf(t.s().output(), kMenuEnd), 2u);
        EXPECT_EQ(t.s().output().find(kAdvancedOn), std::string::npos);
    }
    SCOPED_TRACE("pipe");
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    o.input = "\x1b[Aq";
    RunResult r = RunFlashprog(o);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(CountOf(r.out, kMenuEnd), 2u);
    EXPECT_EQ(r.out.find(kAdvancedOn), std::string::npos);
}

// Piped keys arrive all at once: each sequence is still one key.
TEST_P(ConsoleKeys, PipedSequencesAreOneKeyEach) {
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    for (const Key& key : kKeys) o.input += key.bytes;
    o.input += "q";
    RunResult r = RunFlashprog(o);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(CountOf(r.out, kMenuEnd), 1 + std::size(kKeys));
    EXPECT_EQ(r.out.find(kAdvancedOn), std::string::npos);
}

TEST_P(ConsoleKeys, EachSequenceIsOneKeyThatNoMenuTakes) {
    Terminal t;
    ASSERT_TRUE(t.WaitForCount(kMenuEnd, 1));
    size_t menus = 1;
    for (const Key& key : kKeys) {
        SCOPED_TRACE(key.name);
        size_t at = t.s().output().size();
        t.s().Send(key.bytes);
        ASSERT_TRUE(t.WaitForCount(kMenuEnd, ++menus)) << "the menu is drawn again once";
        std::string drawn = t.Since(at);
        EXPECT_NE(drawn.find(kAdvancedOff), std::string::npos) << "Advanced Mode stays off";
        EXPECT_EQ(CountOf(drawn, kMenuEnd), 1u) << "one key, not one per byte";
    }
    t.s().Send("q");
    EXPECT_EQ(t.s().Wait(), 0) << "no key quit the program before";
    EXPECT_EQ(CountOf(t.s().output(), kMenuEnd), menus);
}

TEST_P(ConsoleKeys, KeysAtTheAdvancedPromptDoNotContinueTheCopy) {
    Terminal t;
    ASSERT_TRUE(t.WaitForCount(kMenuEnd, 1));
    t.s().Send("A0T");
    ASSERT_TRUE(t.WaitForCount(kAdvancedPrompt, 1));
    size_t prompts = 1;
    for (const Key& key : kKeys) {
        SCOPED_TRACE(key.name);
        t.s().Send(key.bytes);
        ASSERT_TRUE(t.WaitForCount(kAdvancedPrompt, ++prompts)) << "the prompt asks again";
    }
    t.s().Send("v");  // verify only: the test pattern against the erased flash
    ASSERT_TRUE(t.s().WaitFor("ErrorCount = 262144\r\n"));
    t.s().Send(" q");
    EXPECT_EQ(t.s().Wait(), 0);
    const std::string out = t.s().output();
    EXPECT_EQ(out.find("erasing sector"), std::string::npos);
    EXPECT_EQ(out.find("Flash Pattern: "), std::string::npos);
    EXPECT_EQ(out.find("Display ROM Image"), std::string::npos);
    EXPECT_TRUE(t.Flash() == ErasedFlash()) << "no flash byte changed";
}

TEST_P(ConsoleKeys, LoneEscapeIsTheKeyEscape) {
    Terminal t;
    ASSERT_TRUE(t.WaitForCount(kMenuEnd, 1));
    t.s().Send("\x1b");  // nothing follows: after a short wait it is ESC, and the menu is drawn again
    ASSERT_TRUE(t.WaitForCount(kMenuEnd, 2));
    t.s().Send("[A");  // later bytes are keys of their own: A turns Advanced Mode on
    ASSERT_TRUE(t.s().WaitFor(kAdvancedOn));
    t.s().Send("\x1b\x1b[A");  // ESC, then Up
    ASSERT_TRUE(t.WaitForCount(kMenuEnd, 6));
    t.s().Send("\x1b" "E");  // in one write, as Alt+E sends it: ESC, then E (Advanced Mode off)
    ASSERT_TRUE(t.WaitForCount(kMenuEnd, 8));
    t.s().Send("q");
    EXPECT_EQ(t.s().Wait(), 0);
    EXPECT_EQ(CountOf(t.s().output(), kMenuEnd), 8u);
    EXPECT_EQ(CountOf(t.s().output(), kAdvancedOn), 4u);
    EXPECT_NE(t.s().output().rfind(kAdvancedOff), std::string::npos);
    EXPECT_GT(t.s().output().rfind(kAdvancedOff), t.s().output().rfind(kAdvancedOn));
}

// The flash of the pipe cases: all 00H, so that an erased sector shows.
std::vector<uint8_t> ZeroFlash() { return std::vector<uint8_t>(0x200000, 0x00); }

// ZeroFlash with the 64 KB sectors of the given paragraphs erased.
std::vector<uint8_t> ZeroFlashErased(const std::vector<uint32_t>& paragraphs) {
    std::vector<uint8_t> flash = ZeroFlash();
    for (uint32_t p : paragraphs) std::fill_n(flash.begin() + ((p * 16) & ~0xFFFFu), 0x10000, 0xFF);
    return flash;
}

// The "erasing sector" lines of the output, their paragraphs in order.
std::string ErasedSectors(const std::string& out) {
    std::string found;
    const std::string mark = "erasing sector ";
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1))
        found += out.substr(at + mark.size(), 9) + " ";
    return found;
}

// The paragraphs as ErasedSectors lists them.
std::string SectorList(const std::vector<uint32_t>& paragraphs) {
    std::string lines;
    char text[16];
    for (uint32_t p : paragraphs) {
        std::snprintf(text, sizeof text, "%08XH ", unsigned(p));
        lines += text;
    }
    return lines;
}

// Runs the current build with its standard input a pipe that gets first,
// then after pauseMs the rest, then ends (a shell writes it).
RunResult RunPaced(const RunOptions& options, const std::string& first, int pauseMs, const std::string& rest) {
    auto printf = [](const std::string& bytes) {
        std::string command = "printf '";
        char octal[8];
        for (unsigned char c : bytes) {
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            command += octal;
        }
        return command + "'";
    };
    RunOptions o = ForFlashprog(options);
    const std::string script = "{ " + printf(first) + "; sleep " + std::to_string(pauseMs / 1000.0) + "; " +
                               printf(rest) + "; } | \"$0\" \"$@\"";
    o.args.insert(o.args.begin(), {"-c", script, FlashprogProgram()});
    return RunProgram("/bin/sh", o);
}

// Keys on a pipe, with ESC among them. ESC has no meaning of its own in
// flashprog (the main menu draws itself again, a pause goes on): only the
// sequence of a key that it begins is taken with it, never another byte,
// and on a pipe the bytes alone decide, not when they come.
struct EscapeCase {
    const char* name;
    const char* keys;
    int pauseMs;  // not 0: a pause, then more keys
    const char* afterPause;
    int exitStatus;
    size_t menus;               // main menus drawn
    bool advancedAtEnd;         // the last menu drawn is the advanced one
    std::vector<uint32_t> erased;  // the sectors erased (by paragraph)
};

const EscapeCase kEscapeCases[] = {
    {"ESC q", "\x1bq", 0, "", 0, 2, false, {}},
    {"ESC A", "\x1b" "Aq", 0, "", 0, 3, true, {}},
    {"ESC Enter", "\x1b\rq", 0, "", 0, 3, false, {}},
    {"ESC ESC q", "\x1b\x1bq", 0, "", 0, 3, false, {}},
    {"ESC at the end of input", "\x1b", 0, "", 4, 2, false, {}},
    {"ESC, 30 ms, q", "\x1b", 30, "q", 0, 2, false, {}},
    {"ESC, 300 ms, q", "\x1b", 300, "q", 0, 2, false, {}},
    {"ESC [, 300 ms, A: still Up", "\x1b[", 300, "Aq", 0, 2, false, {}},
    {"an unknown sequence: one key", "\x1b[99~q", 0, "", 0, 2, false, {}},
    {"ESC [ E: one key, Advanced Mode stays on", "A\x1b[Eq", 0, "", 0, 3, true, {}},
    {"not a whole sequence: every byte a key", "\x1b[9 q", 0, "", 0, 5, false, {}},
    // The 03H waiting behind the ; is the break before the menu is drawn again.
    {"Ctrl+C cuts a sequence short", "\x1b[;\x03q", 0, "", 3, 3, false, {}},
    // The script that erased sector 0C0000H: the 1 was taken with the ESC.
    {"item 8 with ESC before the sector", "8\r\x1b" "1C000\rAAAA\r q", 0, "", 0, 2, false, {0x1C000}},
};

TEST_P(ConsoleKeys, EscapeTakesNoOtherKeyWithIt) {
    for (const EscapeCase& c : kEscapeCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunOptions o;
        o.cwd = dir.path();
        o.env["TORVANE_FLASH_IMAGE"] = dir.Write("flash.bin", ZeroFlash());
        if (!c.pauseMs) o.input = c.keys;
        RunResult r = c.pauseMs ? RunPaced(o, c.keys, c.pauseMs, c.afterPause) : RunFlashprog(o);
        EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
        EXPECT_EQ(CountOf(r.out, kMenuEnd), c.menus) << r.out;
        const size_t lastMenu = r.out.rfind("Main Menu");
        ASSERT_NE(lastMenu, std::string::npos);
        EXPECT_EQ(r.out.find(kAdvancedOn, lastMenu) != std::string::npos, c.advancedAtEnd);
        EXPECT_EQ(ErasedSectors(r.out), SectorList(c.erased));
        EXPECT_TRUE(ReadFile(dir.File("flash.bin")) == ZeroFlashErased(c.erased)) << "the sectors erased";
        if (c.exitStatus == 3) {
            EXPECT_NE(r.out.find("^C\r\nExiting after CTRL+C", r.out.rfind(kMenuEnd)), std::string::npos);
        }
    }
}

// In each menu the whole sequences of keys the table does not know do what
// as many Up arrows do, keys every menu ignores: the same output, the same
// flash, no file written.
TEST_P(ConsoleKeys, UnknownSequencesDoNothingInAnyMenu) {
    const char* const unknown[] = {"\x1b[29~", "\x1b[25~", "\x1b[33~", "\x1b[34~", "\x1b[E"};
    const struct {
        const char* menu;
        const char* enter;
        const char* leave;
    } cases[] = {
        {"main menu", "", "q"},
        {"main menu in Advanced Mode", "A", "q"},
        {"Odd and Random Features Menu", "2", "qq"},
        {"Extension ROM menu", "3", "qq"},
        {"Extension ROM menu, set up to add", "311\r2000\r32\ry ", "qq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.menu);
        std::string outputs[2];
        for (int run = 0; run < 2; run++) {
            TempDir dir;
            RunOptions o;
            o.cwd = dir.path();
            o.env["TORVANE_FLASH_IMAGE"] = dir.Write("flash.bin", ZeroFlash());
            o.input = c.enter;
            for (const char* keys : unknown) o.input += run == 0 ? keys : "\x1b[A";
            o.input += c.leave;
            RunResult r = RunFlashprog(o);
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            EXPECT_TRUE(ReadFile(dir.File("flash.bin")) == ZeroFlash()) << "the flash as it was";
            EXPECT_FALSE(FileExists(dir.File("crcBIOS")) || FileExists(dir.File("CRCBIOS")));
            outputs[run] = r.out;
        }
        EXPECT_EQ(outputs[0], outputs[1]);
    }
}

const char kSectorPrompt[] = "Enter Sector to Clear (1C000, C000 as an example) or AAAA to quit  ";

// Lines typed at item 8's sector prompt, through a pipe, edited with the
// keys of DOS's buffered line input. The template is the line entered
// before; each row starts a new run, so the first line has none.
struct LineCase {
    const char* name;
    const char* keys;      // the lines typed (AAAA ends the dialog after them)
    const char* echo;      // the prompt's last line as it shows (a blank stands for the prompt's column)
    std::vector<uint32_t> erased;
};

const LineCase kLineCases[] = {
    {"ESC voids the line", "C000\x1b" "1C000\r", "C000\\\r\n@1C000\r", {0x1C000}},
    {"Left erases like Backspace", "1C0000\x1b[D\r", "1C0000\b \b\r", {0x1C000}},
    {"Backspace and DEL", "1C0000\b1\x7f\r", "1C0000\b \b1\b \b\r", {0x1C000}},
    {"F3 copies the rest of the template", "1C000\r0\x1bOR\r", "0C000\r", {0x1C000, 0xC000}},
    {"F3 (ESC [ 13 ~) after an erase", "1C000\r0\b1D\x1b[13~\r", "0\b \b1D000\r", {0x1C000, 0x1D000}},
    {"Right and F1 copy one character each", "1C000\r\x1b[C\x1bOP\r", "1C\r", {0x1C000, 0x1C}},
    {"copies end at the template's end", "1C\r\x1bOP\x1b[C\x1b[[A\x1bOR" "000\r", "1C000\r", {0x1C, 0x1C000}},
    {"ESC keeps the template", "1C000\rD\x1b\x1bOR\r", "D\\\r\n@1C000\r", {0x1C000, 0x1C000}},
    {"DOS's other editing keys do nothing",
     "1C000\r\x1bOQ\x1bOS\x1b[15~\x1b[17~\x1b[18~\x1b[2~\x1b[3~\x1b[A\x1b[B" "C000\r", "C000\r", {0x1C000, 0xC000}},
    // 25 characters: 19 taken, then a bell for each of the 6 others; a
    // twentieth taken would make the number 1C0009H, beyond the flash.
    {"a full line rings the bell", "000000000000001C000999999\r", "000000000000001C000\a\a\a\a\a\a\r", {0x1C000}},
};

TEST_P(ConsoleKeys, LinesAreEditedAsDosEditsThem) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunOptions o;
        o.cwd = dir.path();
        o.env["TORVANE_FLASH_IMAGE"] = dir.Write("flash.bin", ZeroFlash());
        o.input = std::string("8\r") + c.keys + "AAAA\r q";
        RunResult r = RunFlashprog(o);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        std::string echo = std::string(kSectorPrompt) + c.echo;
        const size_t column = echo.find('@');
        if (column != std::string::npos) echo.replace(column, 1, std::string(sizeof kSectorPrompt - 1, ' '));
        EXPECT_NE(r.out.find(echo), std::string::npos) << r.out;
        EXPECT_EQ(ErasedSectors(r.out), SectorList(c.erased));
        EXPECT_TRUE(ReadFile(dir.File("flash.bin")) == ZeroFlashErased(c.erased)) << "the sectors erased";
    }
}

// On a terminal the ESC typed in a line is ESC after the short wait: the
// line is void, and the number typed after it is the one erased.
TEST_P(ConsoleKeys, EscapeVoidsALineOnATerminal) {
    Terminal t;
    ASSERT_TRUE(t.WaitForCount(kMenuEnd, 1));
    t.s().Send("8\r");
    ASSERT_TRUE(t.s().WaitFor(kSectorPrompt));
    t.s().Send("C000\x1b");
    ASSERT_TRUE(t.s().WaitFor("C000\\\r\n" + std::string(sizeof kSectorPrompt - 1, ' ')));
    t.s().Send("1C000\r");
    ASSERT_TRUE(t.s().WaitFor("erasing sector 0001C000H"));
    t.s().Send("AAAA\r q");
    EXPECT_EQ(t.s().Wait(), 0);
    EXPECT_EQ(ErasedSectors(t.s().output()), "0001C000H ");
}

}  // namespace

FLASHPROG_ON_EACH_BUILD(ConsoleKeys);
