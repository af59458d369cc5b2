// The real romsend-many, running the real romsend against boardsims on
// pseudo-terminals, its output through pipes (plain lines, no table).
//
// boardsim signs on when it starts and when its reset button (SIGUSR1) is
// pressed. These tests press it for each board once romsend-many's plain
// line says that board's romsend waits for the monitor, as an engineer
// resets (or switches on) each board once the bench is started.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "board_bench.h"

namespace {

using namespace manytest;
using nlohmann::json;
using testsupport::CountOf;
using testsupport::FileExists;

std::string TextOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

json ReportOf(const std::string& path) {
    std::ifstream in(path);
    return json::parse(in);  // throws, failing the test, on a malformed report
}

// The report's entry for a port.
json EntryFor(const json& report, const std::string& port) {
    for (const json& e : report)
        if (e.at("port") == port) return e;
    ADD_FAILURE() << "no entry for " << port;
    return json::object();
}

std::vector<std::string> ManyArgs(const BoardBench& bench, std::vector<std::string> options) {
    for (const SimBoard& b : bench.boards()) options.push_back(b.link);
    for (const std::string& f : bench.Files()) options.push_back(f);
    return options;
}

// Eight boards at once, two of them faulty: one whose monitor never says a
// word, one whose Dorn application answers every packet with NAK. One of
// the good boards' ports has a quote and a backslash in its name, which the
// report must carry.
TEST(Bench, EightBoardsSixLoadedTwoFailedWithTheirReasons) {
    BoardBench bench(16384);  // 256 packets
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(bench.AddBoard("board" + std::to_string(i), {}));
    ASSERT_TRUE(bench.AddBoard("board\"6\\", {}));
    ASSERT_TRUE(bench.AddBoard("silent", {"--no-prompt"}));
    ASSERT_TRUE(bench.AddBoard("naks", {"--packet-nak", "1000000"}));
    const std::string report = bench.dir().File("report.json"), logs = bench.dir().File("logs");
    std::vector<std::string> reset;
    ManyRun run = RunMany(ManyArgs(bench, {"--logs", logs, "--report", report, "--sign-on-limit", "20"}),
                          [&](const std::string& out, const ManyRun&) { ResetBoardsAsTheirRomsendsWait(bench, out, reset); });
    EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "a table drawn in place where no terminal is";

    const json r = ReportOf(report);
    ASSERT_EQ(r.size(), 8u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(r[i].at("port"), bench.boards()[i].link) << "the report keeps the ports' order";
    for (size_t i = 0; i < 6; ++i) {
        const SimBoard& b = bench.boards()[i];
        const json e = EntryFor(r, b.link);
        EXPECT_EQ(e.at("outcome"), "loaded") << e.dump();
        EXPECT_EQ(e.at("exit_status"), 0) << e.dump();
        EXPECT_GT(e.at("seconds").get<double>(), 0) << e.dump();
        EXPECT_EQ(e.at("packets_taken"), 256) << e.dump();
        EXPECT_TRUE(b.FlashFrom1C0000(bench.bios().size()) == bench.bios()) << b.link << ": flash differs from the BIOS";
        // One plain line per change of phase.
        EXPECT_EQ(CountOf(run.out, "] " + b.link + ": waiting for the monitor\n"), 1u) << run.out;
        EXPECT_EQ(CountOf(run.out, "] " + b.link + ": Dorn upload, 3 blocks\n"), 1u) << run.out;
        EXPECT_EQ(CountOf(run.out, "] " + b.link + ": BIOS stream, 256 packets\n"), 1u) << run.out;
        EXPECT_EQ(CountOf(run.out, "] " + b.link + ": reset upload, 2 blocks\n"), 1u) << run.out;
        EXPECT_EQ(CountOf(run.out, "] " + b.link + ": loaded in "), 1u) << run.out;
        // The board's whole console in its log: romsend's text and the board's echo.
        const std::string log = TextOf(e.at("log").get<std::string>());
        EXPECT_NE(log.find("Connect Null Modem Cable"), std::string::npos) << log;
        EXPECT_NE(log.find("Writing packet #  256 of 4096."), std::string::npos) << log;
        EXPECT_NE(log.find("Preparing to downolad reset command."), std::string::npos) << log;
    }
    const json silent = EntryFor(r, bench.boards()[6].link);
    EXPECT_EQ(silent.at("outcome"), "no monitor") << silent.dump();
    EXPECT_EQ(silent.at("exit_status"), 143) << "its romsend is stopped with SIGTERM and gives its port back";
    EXPECT_EQ(silent.at("phase"), "monitor");
    EXPECT_NE(silent.at("reason").get<std::string>().find("did not sign on within 20 s"), std::string::npos);
    EXPECT_NE(TextOf(silent.at("log")).find("romsend: stopped by SIGTERM while waiting for the monitor's prompt"),
              std::string::npos)
        << TextOf(silent.at("log"));
    const json naks = EntryFor(r, bench.boards()[7].link);
    EXPECT_EQ(naks.at("outcome"), "stream") << naks.dump();
    EXPECT_EQ(naks.at("exit_status"), 4) << naks.dump();
    EXPECT_EQ(naks.at("packets_taken"), 0);
    EXPECT_GE(naks.at("resends").get<int>(), 4) << "every NAK is a resend";
    EXPECT_NE(naks.at("reason").get<std::string>().find("the BIOS stream did not complete: 0 of 256 packets"),
              std::string::npos)
        << naks.dump();
    EXPECT_TRUE(bench.boards()[6].FlashFrom1C0000(16384) != bench.bios());
    EXPECT_TRUE(bench.boards()[7].FlashFrom1C0000(16384) != bench.bios());

    // The summary: the table, why the two failed, the count.
    EXPECT_NE(run.out.find("PORT"), std::string::npos);
    EXPECT_NE(run.out.find(bench.boards()[6].link + ": no monitor: the monitor did not sign on within 20 s"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(bench.boards()[7].link + ": stream: the BIOS stream did not complete"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\n6 of 8 boards loaded\n"), std::string::npos) << run.out;
    for (const SimBoard& b : bench.boards()) {
        size_t row = run.out.find("\n" + b.link + " ");
        ASSERT_NE(row, std::string::npos) << b.link << " has no row in the summary:\n" << run.out;
        std::string line = run.out.substr(row + 1, run.out.find('\n', row + 1) - row - 1);
        const std::string log = EntryFor(r, b.link).at("log");
        EXPECT_EQ(line.substr(line.size() - log.size()), log) << line;
    }
}

// Ctrl+C (SIGINT) or SIGTERM during the BIOS streams: passed to every
// romsend, each stops, gives its port back and says where; the report says
// where each board stopped; after the reset buttons a second bench run on
// the same ports loads every board.
TEST(Bench, AnInterruptedRunStopsEveryRomsendAndSaysWhere) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        BoardBench bench(16384);
        for (int i = 1; i <= 3; ++i) ASSERT_TRUE(bench.AddBoard("board" + std::to_string(i), {"--baud", "19200"}));
        std::vector<std::string> before;
        for (const SimBoard& b : bench.boards()) before.push_back(testsupport::LineSettingsOf(b.link));
        const std::string report = bench.dir().File("report.json");
        const auto args = ManyArgs(bench, {"--logs", bench.dir().File("logs"), "--report", report});
        std::vector<std::string> reset;
        bool sent = false;
        ManyRun run = RunMany(args, [&](const std::string& out, const ManyRun& r) {
            ResetBoardsAsTheirRomsendsWait(bench, out, reset);
            if (!sent && CountOf(out, ": BIOS stream, 256 packets\n") == 3) {
                kill(r.pid, sig);
                sent = true;
            }
        });
        ASSERT_TRUE(sent) << run.out << run.err;
        EXPECT_EQ(run.exit_status, 3) << "three boards not loaded\n" << run.out << run.err;
        EXPECT_NE(run.err.find(std::string("romsend-many: stopped by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM")),
                  std::string::npos)
            << run.err;
        const json r = ReportOf(report);
        ASSERT_EQ(r.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            const SimBoard& b = bench.boards()[i];
            const json e = r[i];
            EXPECT_EQ(e.at("outcome"), "stopped") << e.dump();
            EXPECT_EQ(e.at("exit_status"), 128 + sig) << e.dump();
            EXPECT_EQ(e.at("phase"), "stream") << e.dump();
            const int taken = e.at("packets_taken");
            EXPECT_LT(taken, 256) << e.dump();
            const std::string where = "in the BIOS stream at packet " + std::to_string(taken + 1) + " of 256 (" +
                                      std::to_string(taken) + " taken)";
            EXPECT_NE(e.at("reason").get<std::string>().find(where), std::string::npos) << e.dump();
            // romsend's own note in the log names the same packet.
            const std::string log = TextOf(e.at("log"));
            EXPECT_NE(log.find("at packet " + std::to_string(taken + 1) + " of 4096 of the BIOS stream"),
                      std::string::npos)
                << log;
            EXPECT_EQ(testsupport::LineSettingsOf(b.link), before[i]) << b.link << ": line settings not restored";
        }
        // The ports were given back: the same ports load again, each board
        // reset once its new romsend waits (a second press before would
        // leave a stale sign-on on the line).
        reset.clear();
        ManyRun again = RunMany(args, [&](const std::string& out, const ManyRun&) {
            ResetBoardsAsTheirRomsendsWait(bench, out, reset);
        });
        EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
        for (const SimBoard& b : bench.boards())
            EXPECT_TRUE(b.FlashFrom1C0000(bench.bios().size()) == bench.bios()) << b.link;
    }
}

// A romsend that dies of a signal and one that hangs in the stream: each
// board fails on its own, the others load.
TEST(Bench, ACrashOrAHangOfOneRomsendLeavesTheOthersLoading) {
    BoardBench bench(16384);
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(bench.AddBoard("board" + std::to_string(i), {"--baud", "19200"}));
    const std::string report = bench.dir().File("report.json");
    std::vector<std::string> reset;
    bool done = false;
    ManyRun run = RunMany(
        ManyArgs(bench, {"--logs", bench.dir().File("logs"), "--report", report, "--stall-limit", "3"}),
        [&](const std::string& out, const ManyRun& r) {
            ResetBoardsAsTheirRomsendsWait(bench, out, reset);
            if (done || CountOf(out, ": BIOS stream, 256 packets\n") < 4) return;
            // The romsends of board1 and board2, found by their ROMSEND_COM1.
            for (pid_t child : ChildrenOf(r.pid)) {
                const std::string environment = TextOf("/proc/" + std::to_string(child) + "/environ");
                if (environment.find(std::string("ROMSEND_COM1=") + bench.boards()[0].link + '\0') != std::string::npos)
                    kill(child, SIGKILL);  // as the kernel ends it (SIGSEGV would be the sanitizers' to catch)
                if (environment.find(std::string("ROMSEND_COM1=") + bench.boards()[1].link + '\0') != std::string::npos)
                    kill(child, SIGSTOP);
            }
            done = true;
        });
    ASSERT_TRUE(done) << run.out << run.err;
    EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
    const json r = ReportOf(report);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].at("outcome"), "crashed") << r[0].dump();
    EXPECT_EQ(r[0].at("signal"), "SIGKILL") << r[0].dump();
    EXPECT_TRUE(r[0].at("exit_status").is_null()) << r[0].dump();
    EXPECT_EQ(r[1].at("outcome"), "stalled") << r[1].dump();
    EXPECT_EQ(r[1].at("signal"), "SIGKILL") << "a stopped romsend cannot act on SIGTERM: " << r[1].dump();
    EXPECT_NE(r[1].at("reason").get<std::string>().find("romsend wrote no event for 3 s in the BIOS stream"),
              std::string::npos)
        << r[1].dump();
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(r[i].at("outcome"), "loaded") << r[i].dump();
        EXPECT_TRUE(bench.boards()[i].FlashFrom1C0000(16384) == bench.bios());
    }
}

// romsend's own failures, each named by the step that failed, though
// romsend goes on to the reset upload after each of them.
TEST(Bench, RomsendsFailuresAreNamedByTheStepThatFailed) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* outcome;
        int status;
        const char* reason;
    };
    const Case cases[] = {
        {"no-dls", {"--dls-reply", "dls segment: none\\r\\n:"}, "dorn", 3, "no dls address from the monitor"},
        {"frames-naked", {"--frame-reply", "nak"}, "dorn", 3, "the Dorn application's upload failed after 0 of 3 blocks"},
        {"esc-sign", {"--start-sign", "esc"}, "stream", 4, "the Dorn application did not take the BIOS stream"},
        {"good", {}, "loaded", 0, ""},
    };
    BoardBench bench(4096);
    for (const Case& c : cases) ASSERT_TRUE(bench.AddBoard(c.name, c.options));
    const std::string report = bench.dir().File("report.json");
    std::vector<std::string> reset;
    ManyRun run = RunMany(ManyArgs(bench, {"--logs", bench.dir().File("logs"), "--report", report}),
                          [&](const std::string& out, const ManyRun&) { ResetBoardsAsTheirRomsendsWait(bench, out, reset); });
    EXPECT_EQ(run.exit_status, 3) << run.out << run.err;
    const json r = ReportOf(report);
    ASSERT_EQ(r.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(r[i].at("outcome"), cases[i].outcome) << r[i].dump();
        EXPECT_EQ(r[i].at("exit_status"), cases[i].status) << r[i].dump();
        EXPECT_EQ(r[i].at("reason").get<std::string>().rfind(cases[i].reason, 0), 0u) << r[i].dump();
    }
}

// Ports that cannot be used fail on their own, with the reason; the
// others load.
TEST(Bench, APortThatCannotBeUsedFailsAloneWithItsReason) {
    BoardBench bench(4096);
    ASSERT_TRUE(bench.AddBoard("board1", {}));
    const std::string missing = bench.dir().File("no-such-port");
    const std::string plain = bench.dir().Write("plain-file", {1, 2, 3});
    const std::string report = bench.dir().File("report.json");
    std::vector<std::string> args = {"--logs", bench.dir().File("logs"), "--report", report, missing, plain,
                                     bench.boards()[0].link};
    for (const std::string& f : bench.Files()) args.push_back(f);
    std::vector<std::string> reset;
    ManyRun run = RunMany(args, [&](const std::string& out, const ManyRun&) {
        ResetBoardsAsTheirRomsendsWait(bench, out, reset);
    });
    EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
    const json r = ReportOf(report);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].at("outcome"), "port");
    EXPECT_EQ(r[0].at("exit_status"), 1);
    EXPECT_NE(r[0].at("reason").get<std::string>().find("no such port"), std::string::npos) << r[0].dump();
    EXPECT_NE(TextOf(r[0].at("log")).find("CreateFile failed with error 2."), std::string::npos);
    EXPECT_EQ(r[1].at("outcome"), "port");
    EXPECT_EQ(r[1].at("exit_status"), 1);
    EXPECT_NE(r[1].at("reason").get<std::string>().find("could not be opened or set up"), std::string::npos)
        << r[1].dump();
    EXPECT_EQ(r[2].at("outcome"), "loaded") << r[2].dump();
}

struct Refusal {
    const char* name;
    // "PORT": the board's link, "LINK2": a second name of it, "FILES": "--"
    // and the three files, "DORN", "RESET": one of them, "MISSING": a file
    // that does not exist, "UNWRITABLE": a report in a missing folder.
    std::vector<std::string> args;
    const char* message;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class Refused : public ::testing::TestWithParam<Refusal> {};

// Input that stops the whole bench is refused before any romsend starts:
// nothing reaches a board, no log is made, status 101.
TEST_P(Refused, BeforeAnyPortIsOpened) {
    const Refusal& c = GetParam();
    BoardBench bench(4096);
    ASSERT_TRUE(bench.AddBoard("board1", {}));
    const std::string link = bench.boards()[0].link;
    const std::string link2 = bench.dir().File("same-board");
    std::filesystem::create_symlink(std::filesystem::canonical(link), link2);
    const std::string logs = bench.dir().File("logs");
    std::vector<std::string> args = {"--logs", logs};
    for (const std::string& a : c.args) {
        if (a == "PORT") args.push_back(link);
        else if (a == "LINK2") args.push_back(link2);
        else if (a == "FILES")
            for (const std::string& f : bench.Files()) args.push_back(f);
        else if (a == "DORN" || a == "RESET") args.push_back(bench.Files()[a == "DORN" ? 1 : 3]);
        else if (a == "MISSING") args.push_back(bench.dir().File("no-such-bios.rom"));
        else if (a == "UNWRITABLE") args.push_back(bench.dir().File("no-such-folder/report.json"));
        else args.push_back(a);
    }
    ManyRun run = RunMany(args, nullptr, std::chrono::seconds(20));
    EXPECT_EQ(run.exit_status, 101) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(logs)) << "a log folder was made";
    EXPECT_TRUE(testsupport::ReadFile(bench.boards()[0].line_log).empty()) << "bytes reached the board";
}

INSTANTIATE_TEST_SUITE_P(
    Input, Refused,
    ::testing::Values(Refusal{"NoPorts", {"FILES"}, "no ports were given"},
                      Refusal{"PortTwice", {"PORT", "PORT", "FILES"}, "is named twice"},
                      Refusal{"PortTwiceByTwoNames", {"PORT", "LINK2", "FILES"}, "is named twice"},
                      Refusal{"MissingFile", {"PORT", "--", "DORN", "MISSING", "RESET"}, "cannot read"},
                      Refusal{"TwoFiles", {"PORT", "--", "a", "b"}, "three files after \"--\""},
                      Refusal{"ReportCannotBeMade", {"--report", "UNWRITABLE", "PORT", "FILES"}, "cannot write the report"},
                      Refusal{"BadLimit", {"--sign-on-limit", "-1", "PORT", "FILES"}, "bad value for --sign-on-limit"}),
    [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

TEST(CommandLine, HelpOnStandardOutput) {
    ManyRun run = RunMany({"--help"}, nullptr, std::chrono::seconds(20));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out.rfind("usage: romsend-many ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("Exit status: 0 when every board was loaded"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

}  // namespace
