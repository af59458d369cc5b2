// flashprog on a pseudo-terminal (and through a pipe), sent the keys a
// terminal sends for arrow, function and editing keys (escape sequences of
// several bytes). Each must be one key that no menu takes, as on the board,
// where DOS hands such a key over as 00H and its scan code. Every case runs
// on the host build and on FLASHPRO.EXE under dosrun, whose console decodes
// the sequences the same way.
#include <gtest/gtest.h>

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
            s().WaitFor("\x01 not in any output", 50);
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

TEST_P(ConsoleKeys, UnknownSequencesAreDroppedWhole) {
    Terminal t;
    ASSERT_TRUE(t.WaitForCount(kMenuEnd, 1));
    t.s().Send("A");
    ASSERT_TRUE(t.WaitForCount(kMenuEnd, 2));
    ASSERT_NE(t.s().output().find(kAdvancedOn), std::string::npos);
    size_t at = t.s().output().size();
    // Their bytes hold E (leave Advanced Mode) and q (quit): a private
    // marker, an intermediate byte, an unknown number, an unknown SS3 key,
    // Alt+q, a mouse report and the start of a paste; then the key E.
    t.s().Send("\x1b[?5E" "\x1b[1$E" "\x1b[99~" "\x1bOE" "\x1bq" "\x1b[<0;3;4M" "\x1b[200~" "E");
    ASSERT_TRUE(t.WaitForCount(kMenuEnd, 3));
    t.s().Send("q");
    EXPECT_EQ(t.s().Wait(), 0);
    std::string after = t.Since(at);
    EXPECT_EQ(CountOf(after, kMenuEnd), 1u) << "only the E was a key";
    EXPECT_NE(after.find(kAdvancedOff), std::string::npos);
    EXPECT_EQ(after.find(kAdvancedOn), std::string::npos);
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
    t.s().Send("q");
    EXPECT_EQ(t.s().Wait(), 0);
    EXPECT_EQ(CountOf(t.s().output(), kMenuEnd), 6u);
    EXPECT_EQ(CountOf(t.s().output(), kAdvancedOn), 3u);
}

// A control byte inside a sequence ends it and is a key of its own: Enter
// ends the line (the sequence's bytes are not in it), Ctrl+C is the break.
TEST_P(ConsoleKeys, AControlByteCutsASequenceShortAndIsAKey) {
    {
        SCOPED_TRACE("Enter");
        TempDir dir;
        RunOptions o;
        o.cwd = dir.path();
        o.input = "P16\x1b[3\r384\r\r\r q";  // the size 16, then the base 384
        RunResult r = RunFlashprog(o);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_NE(r.out.find("16\r\r\n Enter this Value for Size (below) = "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("(example DC000) 384\r"), std::string::npos) << r.out;
    }
    SCOPED_TRACE("Ctrl+C");
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    o.input = "A\x1b[1;\x03" "E";
    RunResult r = RunFlashprog(o);
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_NE(r.out.find(std::string(kMenuEnd) + "^C\r\nExiting after CTRL+C"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kAdvancedOn), std::string::npos);
}

TEST_P(ConsoleKeys, LineReadsTakeNoPartOfASequence) {
    Terminal t;
    ASSERT_TRUE(t.WaitForCount(kMenuEnd, 1));
    t.s().Send("P");
    ASSERT_TRUE(t.s().WaitFor("Helper: Enter Window Size between 8K and 16384K: "));
    t.s().Send("16\x1b[D\x1b[3~\x1bOP\x1b[99~384\r");
    ASSERT_TRUE(t.s().WaitFor("Enter Desired Window Base"));
    EXPECT_NE(t.s().output().find("16384\r\r\n Enter this Value for Size (below) = FFF000H\r\n"), std::string::npos)
        << t.s().output();
    t.s().Send("\r\r\r q");
    EXPECT_EQ(t.s().Wait(), 0);
}

}  // namespace

FLASHPROG_ON_EACH_BUILD(ConsoleKeys);
