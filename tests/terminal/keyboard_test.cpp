// The key decoder straight: the bytes of a pipe in, the keys as DOS hands
// them over out. Each sequence a terminal sends for a key must give 00H and
// that key's own DOS scan code.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "keyboard.h"

namespace {

// All the keys the bytes make (a key without a character: 00H, then its
// scan code), to the end of input.
std::vector<int> KeysOf(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // Everything is written before anything is read, which works because these short inputs fit in
    // the pipe's buffer. Closing the writing end then lets the decoder meet a real end of input,
    // on which the cases with a lone or cut-off ESC depend.
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fds[1]);
    terminal::Keyboard keyboard(fds[0]);
    keyboard.StopBreakChecks();  // 03H is a key here
    std::vector<int> keys;
    uint8_t key;
    while (keyboard.Next(key) == terminal::KeyRead::Key) keys.push_back(key);
    close(fds[0]);
    return keys;
}

// One form of one key: the name appears in a failure's trace, and scanCode is the second value
// expected, after 00H.
struct Sequence {
    const char* name;
    const char* bytes;
    int scanCode;
};

// Terminals differ in what they send, so a key has several rows with the same code. Modifiers do
// not change it here: Ctrl+Up gives 48H just as Up does. The numbers before ~ have gaps, F5 being
// 15 and F6 17, and the scan codes jump as well, from 44H for F10 to 85H for F11.
const Sequence kSequences[] = {
    {"Up", "\x1b[A", 0x48},          {"Up (SS3)", "\x1bOA", 0x48},       {"Shift+Up (rxvt)", "\x1b[a", 0x48},
    {"Ctrl+Up (rxvt)", "\x1bOa", 0x48}, {"Ctrl+Up", "\x1b[1;5A", 0x48}, {"Down", "\x1b[B", 0x50},
    {"Down (SS3)", "\x1bOB", 0x50},  {"Shift+Down (rxvt)", "\x1b[b", 0x50}, {"Right", "\x1b[C", 0x4D},
    {"Right (SS3)", "\x1bOC", 0x4D}, {"Shift+Right (rxvt)", "\x1b[c", 0x4D}, {"Left", "\x1b[D", 0x4B},
    {"Left (SS3)", "\x1bOD", 0x4B},  {"Shift+Left (rxvt)", "\x1b[d", 0x4B}, {"Home", "\x1b[H", 0x47},
    {"Home (SS3)", "\x1bOH", 0x47},  {"Home (1~)", "\x1b[1~", 0x47},     {"Home (7~)", "\x1b[7~", 0x47},
    {"End", "\x1b[F", 0x4F},         {"End (SS3)", "\x1bOF", 0x4F},      {"End (4~)", "\x1b[4~", 0x4F},
    {"End (8~)", "\x1b[8~", 0x4F},   {"Insert", "\x1b[2~", 0x52},        {"Ctrl+Insert (rxvt)", "\x1b[2^", 0x52},
    {"Delete", "\x1b[3~", 0x53},     {"Shift+Delete (rxvt)", "\x1b[3$", 0x53}, {"Ctrl+Delete", "\x1b[3;5~", 0x53},
    {"Page Up", "\x1b[5~", 0x49},    {"Ctrl+Shift+Page Up (rxvt)", "\x1b[5@", 0x49}, {"Page Down", "\x1b[6~", 0x51},
    {"Shift+Tab", "\x1b[Z", 0x0F},   {"F1", "\x1bOP", 0x3B},             {"F1 (11~)", "\x1b[11~", 0x3B},
    {"F1 (Linux console)", "\x1b[[A", 0x3B}, {"Shift+F1", "\x1b[1;2P", 0x3B}, {"F2", "\x1bOQ", 0x3C},
    {"F2 (12~)", "\x1b[12~", 0x3C},  {"F2 (Linux console)", "\x1b[[B", 0x3C}, {"F3", "\x1bOR", 0x3D},
    {"F3 (13~)", "\x1b[13~", 0x3D},  {"F3 (Linux console)", "\x1b[[C", 0x3D}, {"F4", "\x1bOS", 0x3E},
    {"F4 (14~)", "\x1b[14~", 0x3E},  {"F4 (Linux console)", "\x1b[[D", 0x3E}, {"F5", "\x1b[15~", 0x3F},
    {"F5 (Linux console)", "\x1b[[E", 0x3F}, {"F6", "\x1b[17~", 0x40},   {"F7", "\x1b[18~", 0x41},
    {"F8", "\x1b[19~", 0x42},        {"F9", "\x1b[20~", 0x43},           {"F10", "\x1b[21~", 0x44},
    {"F11", "\x1b[23~", 0x85},       {"F12", "\x1b[24~", 0x86},
};

TEST(Keyboard, EachSequenceGivesItsScanCode) {
    for (const Sequence& s : kSequences) {
        SCOPED_TRACE(s.name);
        // Comparing the whole list also catches bytes left over: if the final ~ of Delete were not
        // consumed, it would show up as a third key.
        EXPECT_EQ(KeysOf(s.bytes), (std::vector<int>{0x00, s.scanCode}));
    }
}

// What is no whole sequence: ESC, and then each byte is a key of its own.
TEST(Keyboard, AnEscapeThatBeginsNoWholeSequenceIsEscape) {
    const struct {
        const char* name;
        std::string bytes;
        std::vector<int> keys;
    } cases[] = {
        {"ESC q", "\x1bq", {0x1B, 'q'}},
        {"ESC ESC q", "\x1b\x1bq", {0x1B, 0x1B, 'q'}},
        {"ESC Enter", "\x1b\r", {0x1B, 0x0D}},
        {"ESC at the end", "\x1b", {0x1B}},
        {"a sequence cut short by the end", "\x1b[1;", {0x1B, '[', '1', ';'}},
        {"a sequence cut short by Ctrl+C", "\x1b[\x03" "A", {0x1B, '[', 0x03, 'A'}},
        {"ESC, then Up", "\x1b\x1b[A", {0x1B, 0x00, 0x48}},
        {"a blank before the final byte", "\x1b[1 q", {0x1B, '[', '1', ' ', 'q'}},
        {"SS3 and Enter", "\x1bO\r", {0x1B, 'O', 0x0D}},
        {"the Linux console's form and a digit", "\x1b[[1", {0x1B, '[', '[', '1'}},
        {"parameters beyond the longest sequence", "\x1b[" + std::string(15, '1') + "A",
         [] {
             std::vector<int> keys = {0x1B, '['};
             keys.insert(keys.end(), 15, '1');
             keys.push_back('A');
             return keys;
         }()},
        {"NUL: Ctrl+@", std::string(1, '\0'), {0x00, 0x03}},
        {"CR LF: one Enter", "\r\n\n", {0x0D, 0x0D}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeysOf(c.bytes), c.keys);
    }
}

// A whole sequence that is no key of the table is one key without a
// character, of scan code 0, and the bytes after it are keys again. The
// numbers next to the table's (0, 9, 10, 16, 22, 25: one past F12, its last
// entry) are among them.
TEST(Keyboard, AWholeSequenceOfNoKnownKeyIsOneKeyOfScanCodeZero) {
    const struct {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"Menu key", "\x1b[29~"},       {"Shift+F3 (rxvt)", "\x1b[25~"},  {"Shift+F9 (rxvt)", "\x1b[33~"},
        {"Shift+F10 (rxvt)", "\x1b[34~"}, {"keypad 5", "\x1b[E"},         {"keypad 5 (SS3)", "\x1bOE"},
        {"number 0", "\x1b[0~"},         {"number 9", "\x1b[9~"},          {"number 10", "\x1b[10~"},
        {"number 16", "\x1b[16~"},       {"number 22", "\x1b[22~"},        {"number 99", "\x1b[99~"},
        {"an unknown letter with modifiers", "\x1b[1;5E"}, {"a private marker", "\x1b[?5A"},
        {"the Linux console's form with another letter", "\x1b[[F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeysOf(std::string(c.bytes) + "q"), (std::vector<int>{0x00, 0x00, 'q'}));
    }
}

}  // namespace
