#include "table.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

#include "shown_text.h"

namespace many {

namespace {

size_t PortWidth(const std::vector<BenchPort>& boards) {
    size_t width = 4;  // "PORT"
    for (const BenchPort& b : boards) width = std::max(width, Shown(b.port).size());
    return std::min<size_t>(width, 40);
}

std::string Pad(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string PadLeft(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace

std::string Duration(double seconds) {
    if (seconds < 0) return "-";
    const long s = std::lround(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

std::vector<std::string> LiveTable(const std::vector<BenchPort>& boards, Clock::time_point now, size_t width) {
    const size_t port = PortWidth(boards);
    std::vector<std::string> lines;
    lines.push_back(Pad("PORT", port) + "  RESENDS  ELAPSED     LEFT  PHASE");
    for (const BenchPort& b : boards) {
        lines.push_back(Pad(Shown(b.port), port) + "  " + PadLeft(std::to_string(b.resends), 7) + "  " +
                        PadLeft(Duration(b.Seconds(now)), 7) + "  " + PadLeft(Duration(b.SecondsLeft(now)), 7) +
                        "  " + b.PhaseText());
    }
    if (width > 0)
        for (std::string& line : lines)
            if (line.size() > width) line.resize(width);
    return lines;
}

std::string PlainLine(const BenchPort& board, Clock::time_point since, Clock::time_point now) {
    const auto count = [](long n, const char* thing) {
        return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
    };
    // At a phase's start its count is the news: "Dorn upload, 3 blocks".
    std::string text;
    switch (board.phase) {
        case Phase::Dorn: text = "Dorn upload, " + count(board.of, "block"); break;
        case Phase::Stream: text = "BIOS stream, " + count(board.of, "packet"); break;
        case Phase::Reset: text = "reset upload, " + count(board.of, "block"); break;
        default:
            text = board.outcome == Outcome::Loaded
                       ? "loaded in " + Duration(board.Seconds(now)) + ", " + count(board.resends, "resend")
                       : board.PhaseText();
            break;
    }
    const double at = std::chrono::duration<double>(now - since).count();
    return "[" + Duration(at) + "] " + Shown(board.port) + ": " + text + "\n";
}

std::string Summary(const std::vector<BenchPort>& boards) {
    const size_t port = PortWidth(boards);
    std::string out = Pad("PORT", port) + "  OUTCOME      STATUS  TIME     RESENDS  LOG\n";
    size_t loaded = 0;
    for (const BenchPort& b : boards) {
        std::string status = b.exit_status >= 0 ? std::to_string(b.exit_status) : "-";
        out += Pad(Shown(b.port), port) + "  " + Pad(OutcomeWord(b.outcome), 11) + "  " + PadLeft(status, 6) + "  " +
               Pad(Duration(b.Seconds(b.ended)), 7) + "  " + PadLeft(std::to_string(b.resends), 7) + "  " + Shown(b.log) +
               "\n";
        if (b.outcome == Outcome::Loaded) ++loaded;
    }
    for (const BenchPort& b : boards)
        if (b.outcome != Outcome::Loaded) out += Shown(b.port) + ": " + OutcomeWord(b.outcome) + ": " + Shown(b.reason) + "\n";
    out += std::to_string(loaded) + " of " + std::to_string(boards.size()) + " boards loaded\n";
    return out;
}

void TableOnTerminal::Draw(const std::vector<BenchPort>& boards, Clock::time_point now) {
    winsize size{};
    size_t width = 0, height = 0;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
        if (size.ws_col > 1) width = size.ws_col - 1;
        height = size.ws_row;
    }
    std::vector<std::string> lines = LiveTable(boards, now, width);
    // The cursor cannot go back up over lines that scrolled off the top:
    // a table taller than the terminal is cut, and says so.
    if (height >= 4 && lines.size() > height - 1) {
        const size_t shown = height - 3;  // the head, the boards shown, the note
        const size_t more = lines.size() - 1 - shown;
        lines.resize(1 + shown);
        lines.push_back("... and " + std::to_string(more) + " more boards (the summary at the end lists every board)");
        if (width > 0 && lines.back().size() > width) lines.back().resize(width);
    }
    std::string table;
    for (const std::string& line : lines) table += line + "\n";
    if (table == last_) return;
    last_ = table;
    // The output goes up over the drawing it wrote last.
    std::string out;
    for (const std::string& line : lines) out += "\r" + line + "\x1b[K\n";
    output_.Frame(out, lines.size());
}

}  // namespace many
