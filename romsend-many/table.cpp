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
    for (const BenchPort& b : boards) width = std::max(width, DisplayWidth(Shown(b.port)));
    return width;
}

// Padded by the columns the text takes on the terminal, not its bytes: a
// port's name in UTF-8 keeps its row's columns in line.
std::string Pad(const std::string& text, size_t width) {
    const size_t has = DisplayWidth(text);
    return has >= width ? text : text + std::string(width - has, ' ');
}

std::string PadLeft(const std::string& text, size_t width) {
    const size_t has = DisplayWidth(text);
    return has >= width ? text : std::string(width - has, ' ') + text;
}

// A port's name in `width` characters: its tail, where the names of one
// bench's ports differ (a number, an adapter's serial), after "..".
std::string PortIn(const std::string& port, size_t width) {
    const std::string name = Shown(port);
    if (DisplayWidth(name) <= width) return Pad(name, width);
    if (width <= 2) return Pad(TailToWidth(name, width), width);
    return Pad(".." + TailToWidth(name, width - 2), width);
}

void CutTo(std::string& line, size_t width) {
    if (width > 0 && DisplayWidth(line) > width) line = HeadToWidth(line, width);
}

struct StateText {
    const char* word;   // the row's STATE
    const char* count;  // its count in the head line and the line of rows not shown
};
// In the order of RowState.
constexpr StateText kStates[] = {
    {"reset it now", "to reset"}, {"failed", "failed"}, {"verify", "verify"},
    {"running", "running"},       {"loaded", "loaded"},
};
constexpr size_t kStateCount = sizeof kStates / sizeof kStates[0];

const StateText& TextOf(RowState state) { return kStates[static_cast<size_t>(state)]; }

// What the row says beside its state: the phase, what to do, or why it
// failed.
std::string Detail(const BenchPort& b) {
    if (b.running())
        return b.phase == Phase::Monitor ? "reset the board or switch it on" : b.PhaseText();
    if (b.outcome == Outcome::Loaded) return "done";
    return std::string(OutcomeWord(b.outcome)) + ": " + b.reason;
}

// The columns a row has room for.
constexpr size_t kStateWidth = 12, kTimeWidth = 7, kGap = 2;
struct Columns {
    size_t port = 0;
    bool elapsed = true, resends = true;
};

Columns ColumnsFor(size_t longest_port, size_t width) {
    Columns c;
    c.port = longest_port;
    if (width == 0) return c;
    // The port (its tail), the state and the time left always; then the
    // elapsed time where the phase keeps 26 characters (the longest phase
    // of a stream, "stream packet 4096 of 4096", whole), the resends where
    // it keeps 31 (what to do for a board that waits for its monitor).
    // The port gets up to 40 characters where that leaves the phase its
    // least, and 24 in any case.
    constexpr size_t kPhaseAtLeast = 26, kPhaseWithResends = 31, kPortAtLeast = 24, kPortAtMost = 40;
    const size_t always = kGap + kStateWidth + kGap + kTimeWidth;
    const size_t fair = width > always + kGap + kPhaseAtLeast ? width - always - kGap - kPhaseAtLeast : 0;
    c.port = std::min(longest_port, std::max(kPortAtLeast, std::min(kPortAtMost, fair)));
    if (width < c.port + always) c.port = width > always + 6 ? width - always : 6;
    const size_t rest = width > c.port + always ? width - c.port - always : 0;
    const size_t optional = kGap + kTimeWidth;
    c.elapsed = rest >= optional + kGap + kPhaseAtLeast;
    c.resends = rest >= 2 * optional + kGap + kPhaseWithResends;
    // Room beyond a phase as long as "stream packet 4096 of 4096" goes to
    // the port's name.
    const size_t used = (c.elapsed ? optional : 0) + (c.resends ? optional : 0) + kGap + kPhaseAtLeast;
    if (rest > used) c.port = std::min(longest_port, c.port + rest - used);
    return c;
}

std::string Row(const Columns& c, const std::string& port, const std::string& state, const std::string& left,
                const std::string& elapsed, const std::string& resends, const std::string& phase) {
    std::string line = port + "  " + Pad(state, kStateWidth) + "  " + PadLeft(left, kTimeWidth);
    if (c.elapsed) line += "  " + PadLeft(elapsed, kTimeWidth);
    if (c.resends) line += "  " + PadLeft(resends, kTimeWidth);
    return line + "  " + phase;
}

// The head line: the counts, the bench's time left and a bar of the share
// done; what does not fit is left out, the least important first.
std::string HeadLine(const std::vector<BenchPort>& boards, Clock::time_point now, size_t width) {
    size_t counts[kStateCount] = {};
    double share = 0;
    for (const BenchPort& b : boards) {
        ++counts[static_cast<size_t>(StateOf(b))];
        const double elapsed = b.Seconds(now), left = b.SecondsLeft(now);
        if (!b.running()) share += 1;
        else if (left > 0 && elapsed + left > 0) share += elapsed / (elapsed + left);
    }
    share = boards.empty() ? 1 : share / static_cast<double>(boards.size());
    const double left = BenchSecondsLeft(boards, now);

    // The pieces in the order shown, each with its rank (0 most important).
    struct Piece {
        std::string text;
        int rank;
    };
    std::vector<Piece> pieces;
    const int count_rank[kStateCount] = {0, 1, 2, 4, 5};
    for (size_t s = 0; s < kStateCount; ++s)
        if (counts[s] > 0) pieces.push_back({std::to_string(counts[s]) + " " + kStates[s].count, count_rank[s]});
    if (left >= 0) pieces.push_back({Duration(left) + " left", 3});

    // Taken by rank while they fit, shown in their order.
    std::vector<bool> taken(pieces.size(), false);
    size_t length = 0;
    for (int rank = 0; rank <= 5; ++rank)
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i].rank != rank) continue;
            const size_t more = pieces[i].text.size() + (length > 0 ? kGap : 0);
            if (width > 0 && length + more > width) continue;
            taken[i] = true;
            length += more;
        }
    // The bar last, in the room that is left: "[####......] 43%".
    constexpr size_t kBarAtMost = 20, kBarAtLeast = 5, kPercent = 5;  // " 100%"
    const size_t room = width == 0 ? kBarAtMost + 2 : width > length + kGap + kPercent ? width - length - kGap - kPercent : 0;
    if (room >= kBarAtLeast + 2) {
        const size_t bar = std::min(kBarAtMost, room - 2);
        const size_t filled = static_cast<size_t>(std::lround(share * static_cast<double>(bar)));
        pieces.push_back({"[" + std::string(filled, '#') + std::string(bar - filled, '.') + "] " +
                              std::to_string(static_cast<int>(std::floor(share * 100))) + "%",
                          6});
        taken.push_back(true);
    }
    std::string line;
    for (size_t i = 0; i < pieces.size(); ++i)
        if (taken[i]) line += (line.empty() ? "" : "  ") + pieces[i].text;
    return line;
}

}  // namespace

std::string Duration(double seconds) {
    if (seconds < 0) return "-";
    // Rounded before it is split, so 59.6 gives 1:00 and not 0:60; 3725 gives 1:02:05.
    const long s = std::lround(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

RowState StateOf(const BenchPort& b) {
    if (b.running()) return b.phase == Phase::Monitor ? RowState::ResetNow : RowState::Running;
    if (b.outcome == Outcome::Loaded) return RowState::Loaded;
    if (b.outcome == Outcome::Verify) return RowState::Verify;
    return RowState::Failed;
}

double BenchSecondsLeft(const std::vector<BenchPort>& boards, Clock::time_point now) {
    double left = -1;
    for (const BenchPort& b : boards) {
        if (!b.running()) continue;
        const double own = b.SecondsLeft(now);
        left = std::max(left, own >= 0 ? own : load_seconds_from(b.work, LoadPart::DornUpload, kLoadLineSpeed));
    }
    return left;
}

std::vector<std::string> LiveTable(const std::vector<BenchPort>& boards, Clock::time_point now, size_t width,
                                   size_t height) {
    const Columns c = ColumnsFor(PortWidth(boards), width);
    std::vector<std::string> lines;
    lines.push_back(HeadLine(boards, now, width));
    lines.push_back(Row(c, Pad("PORT", c.port), "STATE", "LEFT", "ELAPSED", "RESENDS", "PHASE"));

    std::vector<const BenchPort*> order;
    for (const BenchPort& b : boards) order.push_back(&b);
    std::stable_sort(order.begin(), order.end(),
                     [](const BenchPort* a, const BenchPort* b) { return StateOf(*a) < StateOf(*b); });
    // The cursor cannot go back up over lines that scrolled off the top:
    // the table takes at most the terminal's height less one line.
    size_t shown = order.size();
    if (height > 0 && lines.size() + order.size() > height - 1)
        shown = height - 1 > lines.size() + 1 ? height - 1 - lines.size() - 1 : 0;
    for (size_t i = 0; i < shown; ++i) {
        const BenchPort& b = *order[i];
        lines.push_back(Row(c, PortIn(b.port, c.port), TextOf(StateOf(b)).word, Duration(b.SecondsLeft(now)),
                            Duration(b.Seconds(now)), std::to_string(b.resends), Detail(b)));
    }
    if (shown < order.size()) {
        size_t hidden[kStateCount] = {};
        for (size_t i = shown; i < order.size(); ++i) ++hidden[static_cast<size_t>(StateOf(*order[i]))];
        std::string more;
        for (size_t s = 0; s < kStateCount; ++s)
            if (hidden[s] > 0) more += (more.empty() ? "" : ", ") + std::to_string(hidden[s]) + " more " + kStates[s].count;
        lines.push_back(more);
    }
    for (std::string& line : lines) CutTo(line, width);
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
        case Phase::Ended:
            text = board.outcome == Outcome::Loaded
                       ? "loaded in " + Duration(board.Seconds(now)) + ", " + count(board.resends, "resend")
                       : Detail(board);
            break;
        default: text = board.PhaseText(); break;
    }
    const double at = std::chrono::duration<double>(now - since).count();
    return "[" + Duration(at) + "] " + Shown(board.port) + ": " + text + "\n";
}

std::string Summary(const std::vector<BenchPort>& boards) {
    const size_t port = std::min<size_t>(PortWidth(boards), 40);
    std::string out = Pad("PORT", port) + "  OUTCOME      STATUS  TIME     RESENDS  LOG\n";
    size_t loaded = 0;
    for (const BenchPort& b : boards) {
        std::string status = b.exit_status >= 0 ? std::to_string(b.exit_status) : "-";
        out += Pad(Shown(b.port), port) + "  " + Pad(OutcomeWord(b.outcome), 11) + "  " + PadLeft(status, 6) +
               "  " + Pad(Duration(b.Seconds(b.ended)), 7) + "  " + PadLeft(std::to_string(b.resends), 7) + "  " +
               Shown(b.log) + "\n";
        if (b.outcome == Outcome::Loaded) ++loaded;
    }
    for (const BenchPort& b : boards)
        if (b.outcome != Outcome::Loaded)
            out += Shown(b.port) + ": " + OutcomeWord(b.outcome) + ": " + Shown(b.reason) + "\n";
    out += std::to_string(loaded) + " of " + std::to_string(boards.size()) + " boards loaded\n";
    return out;
}

TableOnTerminal::~TableOnTerminal() {
    if (cursor_hidden_) output_.Line("\x1b[?25h");
}

void TableOnTerminal::Draw(const std::vector<BenchPort>& boards, Clock::time_point now) {
    winsize size{};
    size_t width = 0, height = 0;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
        if (size.ws_col > 1) width = size.ws_col - 1;
        height = size.ws_row;
    }
    // After a resize the terminal may have rewrapped or scrolled what it
    // showed, so going back up over the last drawing would miss it: the
    // screen is cleared and the table drawn from its top.
    const bool resized = !last_.empty() && (resized_ || size.ws_row != rows_ || size.ws_col != columns_);
    resized_ = false;
    rows_ = size.ws_row;
    columns_ = size.ws_col;
    const std::vector<std::string> lines = LiveTable(boards, now, width, height >= 4 ? height : 0);
    std::string table;
    for (const std::string& line : lines) table += line + "\n";
    if (table == last_ && !resized) return;
    last_ = table;
    // The output goes up over the drawing it wrote last.
    std::string out;
    if (!cursor_hidden_) output_.Line("\x1b[?25l");
    cursor_hidden_ = true;
    for (const std::string& line : lines) out += "\r" + line + "\x1b[K\n";
    output_.Frame(out, lines.size(), resized);
}

}  // namespace many
