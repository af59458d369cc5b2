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

// The line typed as keys, begun after `before` on the console.
Edited Edit(const std::string& before, const std::string& keys) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const int saved = dup(1);
    dup2(fds[1], 1);
    terminal::WriteConsole("\r", 1);
    terminal::WriteConsole(before.data(), before.size());
    terminal::LineEditor line(20, "", 0);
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

}  // namespace
