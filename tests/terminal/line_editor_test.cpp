// DOS's line editing straight: keys in, the echo on standard output (a
// pipe here) and the line out. What an erase takes off the screen must be
// what the character took on it, wherever the line began.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "line_editor.h"
#include "terminal.h"

namespace {

struct Edited {
    std::string echo, text;
};

// The line typed as keys, begun after `before` on the console, in a line
// of `capacity` (its Enter included) that offers `templateText` again.
Edited Edit(const std::string& before, const std::string& keys, uint8_t capacity = 20,
            const std::string& templateText = "") {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const int saved = dup(1);
    dup2(fds[1], 1);
    terminal::WriteConsole("\r", 1);
    terminal::WriteConsole(before.data(), before.size());
    terminal::LineEditor line(capacity, templateText.data(), uint8_t(templateText.size()));
    for (char key : keys) line.Take(uint8_t(key));
    dup2(saved, 1);
    close(saved);
    close(fds[1]);
    std::string out;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
    close(fds[0]);
    return {out.substr(1 + before.size()), std::string(line.text(), line.length())};
}

std::string Erases(int columns) {
    std::string s;
    for (int i = 0; i < columns; i++) s += "\b \b";
    return s;
}

TEST(LineEditor, AnEraseTakesOffAsManyColumnsAsTheCharacterTook) {
    const struct {
        const char* name;
        std::string before, keys, echo, text;
    } cases[] = {
        {"two Tabs from column 1", "", "1\t\t\b\b", "1\t\t" + Erases(8) + Erases(7), "1"},
        {"a Tab from column 5, then Left", "12345", "\tA\b" + std::string(1, '\0') + "\x4B" "B",
         "\tA" + Erases(1) + Erases(3) + "B", "B"},
        {"a Tab at a tab stop", "12345678", "\t\x7F", "\t" + Erases(8), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Edited e = Edit(c.before, c.keys);
        EXPECT_EQ(e.echo, c.echo);
        EXPECT_EQ(e.text, c.text);
    }
}

const std::string F1 = std::string(1, '\0') + "\x3B", F3 = std::string(1, '\0') + "\x3D";

// The line holds its capacity less the Enter, and the template's position
// follows what is taken and erased.
TEST(LineEditor, AFullLineRingsAndTheTemplateFollowsTheLine) {
    const struct {
        const char* name;
        uint8_t capacity;
        std::string templateText, keys, echo, text;
    } cases[] = {
        {"a line of 5 takes 4 characters", 5, "", "abcdef", "abcd\a\a", "abcd"},
        {"a line of 1 takes none", 1, "", "a", "\a", ""},
        {"a Tab counts as one character", 3, "", "\t\tx", "\t\t\a", "\t\t"},
        {"an erase makes room again", 3, "", "ab\bc", "ab" + Erases(1) + "c", "ac"},
        {"F1 copies the next one", 20, "hello", "x" + F1, "xe", "xe"},
        {"an erase steps back in the template", 20, "hello", "xy\b\b" + F1, "xy" + Erases(2) + "h", "h"},
        {"F3 the rest", 20, "hello", "ab" + F3, "abllo", "abllo"},
        {"F3 fills a line to its Enter", 4, "hel", F3 + "x", "hel\a", "hel"},
        {"a template that leaves no room for the Enter is none", 5, "hello", F3 + "ab", "ab", "ab"},
        {"ESC takes the template back to its start", 20, "hello", "xy\x1b" + F1, "xy\\\r\nh", "h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Edited e = Edit("", c.keys, c.capacity, c.templateText);
        EXPECT_EQ(e.echo, c.echo);
        EXPECT_EQ(e.text, c.text);
    }
}

}  // namespace
