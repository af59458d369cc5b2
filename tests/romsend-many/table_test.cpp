// romsend-many's live table, plain lines and summary in-process, and the
// time left of a board fed with event lines at known times.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_port.h"
#include "event_line.h"
#include "shown_text.h"
#include "table.h"

namespace {

using many::BenchPort;
using many::Clock;

const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

Clock::time_point At(double seconds) {
    return kStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void Feed(BenchPort& b, const std::string& line, double at) {
    many::EventLine e;
    ASSERT_TRUE(many::ParseEventLine(line, e)) << line;
    b.ApplyEvent(e, At(at));
}

// A board of 3 Dorn blocks, 64 packets and 1 reset block, at the state
// named: "monitor", "stream" (20 packets taken), or an exit status.
BenchPort Board(const std::string& port, const std::string& state) {
    BenchPort b;
    b.port = port;
    b.log = "logs/x.log";
    b.started = kStart;
    b.work.dorn_blocks = 3;
    b.work.packets = 64;
    b.work.reset_blocks = 1;
    Feed(b, "phase name=monitor", 0.1);
    if (state == "monitor") return b;
    Feed(b, "phase name=dorn blocks=3", 0.2);
    Feed(b, "phase name=stream packets=64", 2);
    Feed(b, "packet n=20 of=64", 3);
    if (state == "stream") return b;
    const int status = std::stoi(state);
    if (status == 0 || status == 6) {
        // romsend's word that the stream and the reset upload were taken:
        // without it an exit status of 0 is no load.
        Feed(b, "done step=dorn", 2);
        Feed(b, "packet n=64 of=64", 3.5);
        Feed(b, "done step=stream", 3.5);
        Feed(b, "phase name=reset blocks=1", 3.6);
        Feed(b, "done step=reset", 3.9);
    }
    b.Finish(status << 8, At(4));
    return b;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

TEST(Table, RowsByWhatTheyAskOfTheOperatorAndTheRestSummedUp) {
    // In the order given: two loaded, running, waiting, failed, verify, loaded.
    const std::vector<BenchPort> boards = {
        Board("/dev/ttyUSB0", "0"), Board("/dev/ttyUSB1", "0"), Board("/dev/ttyUSB2", "stream"),
        Board("/dev/ttyUSB3", "monitor"), Board("/dev/ttyUSB4", "4"), Board("/dev/ttyUSB5", "6"),
        Board("/dev/ttyUSB6", "0")};
    // Eight rows of terminal: head, columns, four boards, the rest.
    const std::vector<std::string> lines = many::LiveTable(boards, At(3.5), 79, 8);
    ASSERT_EQ(lines.size(), 7u) << Joined(lines);
    EXPECT_EQ(lines[0].rfind("1 to reset  1 failed  1 verify  1 running  3 loaded  ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" left  ["), std::string::npos) << lines[0];
    const char* expected[][2] = {{"/dev/ttyUSB3", "reset it now"},
                                 {"/dev/ttyUSB4", "failed"},
                                 {"/dev/ttyUSB5", "verify"},
                                 {"/dev/ttyUSB2", "running"}};
    for (size_t i = 0; i < 4; ++i) {
        const std::string& row = lines[2 + i];
        EXPECT_EQ(row.rfind(expected[i][0], 0), 0u) << Joined(lines);
        EXPECT_NE(row.find(std::string("  ") + expected[i][1] + " "), std::string::npos) << row;
    }
    EXPECT_NE(lines[2].find("  reset the board or switch it on"), std::string::npos) << "what to do: " << lines[2];
    EXPECT_NE(lines[3].find("  stream: the BIOS"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[6], "3 more loaded");
    // The bench's time left is its longest: here the waiting board's whole
    // load, as though it signed on now; an ended board has none.
    const double whole = load_seconds_from(boards[3].work, LoadPart::DornUpload, kLoadLineSpeed);
    EXPECT_NEAR(many::BenchSecondsLeft(boards, At(3.5)), whole, 0.01);
    EXPECT_NE(lines[0].find("  " + many::Duration(whole) + " left  "), std::string::npos) << lines[0];
    const size_t left_end = lines[1].find("LEFT") + 4;
    EXPECT_EQ(lines[3].substr(left_end - 2, 2), " -") << lines[3];
    // Once every board ended: no time left, the bar full.
    const std::vector<BenchPort> ended = {boards[0], boards[4]};
    const std::string head = many::LiveTable(ended, At(9), 79, 0)[0];
    EXPECT_EQ(head.find(" left"), std::string::npos) << head;
    EXPECT_NE(head.find("[####################] 100%"), std::string::npos) << head;

    // With room for all, every board once and nothing summed up.
    const std::string all = Joined(many::LiveTable(boards, At(3.5), 0, 0));
    for (const BenchPort& b : boards) EXPECT_NE(all.find("\n" + b.port + "  "), std::string::npos) << all;
    EXPECT_EQ(all.find(" more "), std::string::npos) << all;
}

// A narrow terminal or a long port name costs the port's head and then the
// columns on the right that matter least; the state and the time left stay.
TEST(Table, NarrowTerminalsKeepTheStateAndTheTimeLeft) {
    const std::string by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285B0-if00-port0";
    const std::vector<BenchPort> boards = {Board(by_id, "stream"), Board("/dev/ttyUSB1", "monitor")};
    struct Case {
        size_t width;
        bool elapsed, resends;
    };
    for (const Case& c : {Case{199, true, true}, Case{109, true, false}, Case{79, false, false}, Case{39, false, false}}) {
        const std::vector<std::string> lines = many::LiveTable(boards, At(3.5), c.width, 24);
        const std::string all = Joined(lines);
        for (const std::string& l : lines) EXPECT_LE(l.size(), c.width) << l;
        EXPECT_NE(lines[1].find("STATE"), std::string::npos) << all;
        EXPECT_NE(lines[1].find("LEFT"), std::string::npos) << all;
        EXPECT_EQ(lines[1].find("ELAPSED") != std::string::npos, c.elapsed) << all;
        EXPECT_EQ(lines[1].find("RESENDS") != std::string::npos, c.resends) << all;
        // The port's tail stays: at 80 columns with the adapter's serial.
        const std::string tail = c.width < 40 ? "-port0  " : "A50285B0-if00-port0  ";
        EXPECT_TRUE(lines[3].rfind("..", 0) == 0 || lines[3].rfind(by_id, 0) == 0) << all;
        EXPECT_NE(lines[3].find(tail), std::string::npos) << all;
        EXPECT_NE(all.find("reset it now"), std::string::npos) << all;
        const std::string& running = lines[3];
        EXPECT_NE(running.find("running"), std::string::npos) << all;
        // The time left is shown at the column's right edge.
        const size_t left_end = lines[1].find("LEFT") + 4;
        const std::string left = many::Duration(boards[0].SecondsLeft(At(3.5)));
        EXPECT_EQ(running.substr(left_end - left.size(), left.size()), left) << all;
        EXPECT_NE(left, "-");
        if (c.width > 150) EXPECT_NE(all.find(by_id), std::string::npos) << all;
        else EXPECT_EQ(all.find("/dev/serial/by-id"), std::string::npos) << all;
    }
}

// At 80 columns, with the long names of ports by id, a board in the middle
// of its stream shows its phase whole ("stream packet 2062 of 4096"): the
// elapsed time goes before the phase is cut.
TEST(Table, ThePhaseKeepsItsNumbersAt80Columns) {
    BenchPort b = Board("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285B0-if00-port0", "monitor");
    Feed(b, "phase name=stream packets=4096", 2);
    Feed(b, "packet n=2062 of=4096", 3);
    const std::vector<BenchPort> boards = {b, Board("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285B1-if00-port0", "stream")};
    const std::vector<std::string> lines = many::LiveTable(boards, At(3.5), 79, 24);
    EXPECT_NE(lines[2].find("stream packet 2062 of 4096"), std::string::npos) << Joined(lines);
    EXPECT_EQ(lines[1].find("ELAPSED"), std::string::npos) << Joined(lines);
}

// Names in UTF-8 (two bytes for one character, or one character as wide as
// two) keep their rows' columns in line with the others, in the live
// table and in the summary.
TEST(Table, NamesInUtf8KeepTheColumnsInLine) {
    const std::vector<BenchPort> boards = {Board("/dev/ttyUSB0", "stream"), Board("/dev/Über-Adapter", "stream"),
                                           Board("/dev/串口-1", "stream")};
    // The column on the terminal where `word` begins in `line`.
    const auto column_of = [](const std::string& line, const std::string& word) {
        return many::DisplayWidth(line.substr(0, line.find(word)));
    };
    for (size_t width : {size_t{0}, size_t{79}}) {
        const std::vector<std::string> lines = many::LiveTable(boards, At(3.5), width, 24);
        ASSERT_EQ(lines.size(), 5u);
        for (size_t i = 2; i < 5; ++i)
            EXPECT_EQ(column_of(lines[i], "running"), column_of(lines[1], "STATE")) << Joined(lines);
    }
    std::vector<BenchPort> ended = {Board("/dev/ttyUSB0", "0"), Board("/dev/Über-Adapter", "0"), Board("/dev/串口-1", "0")};
    const std::string summary = many::Summary(ended);
    size_t at = summary.find('\n') + 1;
    for (int row = 0; row < 3; ++row, at = summary.find('\n', at) + 1)
        EXPECT_EQ(column_of(summary.substr(at), "loaded"), column_of(summary, "OUTCOME")) << summary;
}

TEST(Table, ControlCharactersInPortNamesAreShownEscaped) {
    BenchPort b = Board(std::string("/dev/tty\nX\x1b[2J\x7f"), "4");
    const std::vector<BenchPort> boards = {b};
    const std::string shown = Joined(many::LiveTable(boards, At(5), 0, 0)) +
                              many::PlainLine(b, kStart, At(5)) + many::Summary(boards);
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x7f'), std::string::npos) << shown;
    EXPECT_EQ(shown.find("tty\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("/dev/tty\\x0AX\\x1B[2J\\x7F"), std::string::npos) << shown;
}

// A load whose blocks and packets come at the model's pace plus a latency
// on each reply (an adapter's, a board's): the time left is the time that
// really is left, within 3 %, at every tenth after the first, and never
// shows as none while work is left.
TEST(TimeLeft, TheWorkLeftCorrectedByThePaceSeen) {
    LoadWork work;
    work.dorn_blocks = 24;
    work.packets = 4096;
    work.reset_blocks = 5;
    for (double latency : {0.0, 0.016}) {
        // The times of the event lines, in order.
        std::vector<std::pair<double, std::string>> lines;
        double t = 0.1;
        lines.push_back({t, "phase name=monitor"});
        const struct {
            LoadPart part;
            const char* phase;
            const char* unit;
        } kParts[] = {{LoadPart::DornUpload, "phase name=dorn blocks=24", "block"},
                      {LoadPart::DornSign, "phase name=sign", nullptr},
                      {LoadPart::Stream, "phase name=stream packets=4096", "packet"},
                      {LoadPart::ResetUpload, "phase name=reset blocks=5", "block"}};
        for (const auto& p : kParts) {
            t += 0.05;
            lines.push_back({t, p.phase});
            const PartTime pt = part_time(work, p.part, kLoadLineSpeed);
            t += pt.lead;
            for (long n = 1; n <= pt.units; ++n) {
                t += pt.unit + latency;
                lines.push_back({t, std::string(p.unit) + " n=" + std::to_string(n) + " of=" + std::to_string(pt.units)});
            }
            t += pt.tail;
        }
        const double end = t;

        BenchPort b;
        b.started = kStart;
        b.work = work;
        // Checked at every tenth, within 3 %; at the stream's start, where
        // only the blocks have shown the latency, within 5 %; and just after
        // each line of the reset upload, where a block is a few percent of
        // what is left.
        struct Check {
            double at, within;
        };
        std::vector<Check> checks;
        for (int tenth = 0; tenth <= 9; ++tenth) checks.push_back({end * tenth / 10 + 0.01, 0.03});
        for (const auto& [at, line] : lines) {
            if (line.rfind("phase name=stream", 0) == 0) checks.push_back({at + 0.001, 0.05});
            if (at > end - 5) checks.push_back({at + 0.001, 0.03});
        }
        std::sort(checks.begin(), checks.end(), [](const Check& x, const Check& y) { return x.at < y.at; });
        size_t next = 0;
        for (const Check& c : checks) {
            for (; next < lines.size() && lines[next].first <= c.at; ++next) Feed(b, lines[next].second, lines[next].first);
            const double left = b.SecondsLeft(At(c.at));
            if (c.at < lines[1].first) EXPECT_LT(left, 0) << "nothing to go on before the monitor signed on";
            else EXPECT_NEAR(left / (end - c.at), 1.0, c.within) << "latency " << latency << " at " << c.at << " s of "
                                                                 << end << ": " << left << " s shown";
        }
        for (; next < lines.size(); ++next) Feed(b, lines[next].second, lines[next].first);
        EXPECT_EQ(many::Duration(b.SecondsLeft(At(end + 20))), "0:01") << "work left, shown as none";
    }
}

// The model against loads timed on boardsim (romsend's event lines, from
// the Dorn upload's phase line to romsend's end; 24 Dorn blocks, 5 reset
// blocks).
TEST(LoadTime, MatchesLoadsTimedOnTheSimulatedBoard) {
    const struct {
        uint32_t bits_per_second;
        long packets;
        double seconds;
    } kTimed[] = {{9600, 4096, 304.83}, {9600, 256, 30.30}, {115200, 256, 13.55}};
    for (const auto& t : kTimed) {
        LoadWork work;
        work.dorn_blocks = 24;
        work.packets = t.packets;
        work.reset_blocks = 5;
        EXPECT_NEAR(load_seconds_from(work, LoadPart::DornUpload, t.bits_per_second) / t.seconds, 1.0, 0.005)
            << t.bits_per_second << " bit/s, " << t.packets << " packets";
    }
}

}  // namespace
