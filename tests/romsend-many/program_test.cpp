// The real romsend-many, running the real romsend against boardsims on
// pseudo-terminals, its output through pipes (plain lines, no table).
//
// boardsim signs on when it starts and when its reset button (SIGUSR1) is
// pressed. These tests press it for each board once romsend-many's plain
// line says that board's romsend waits for the monitor, as an engineer
// resets (or switches on) each board once the bench is started.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board_bench.h"
#include "torvane_version.h"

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

// The report's entry for each board, checked against the report's schema.
json BoardsOf(const std::string& path) {
    EXPECT_EQ(ReportSchemaErrors(path), "");
    std::ifstream in(path);
    return json::parse(in).at("boards");  // throws, failing the test, on a malformed report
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
    BoardBench bench;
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

    const json r = BoardsOf(report);
    ASSERT_EQ(r.size(), 8u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(r[i].at("port"), bench.boards()[i].link) << "the report keeps the ports' order";
    for (size_t i = 0; i < 6; ++i) {
        const SimBoard& b = bench.boards()[i];
        const json e = EntryFor(r, b.link);
        EXPECT_EQ(e.at("outcome"), "loaded") << e.dump();
        EXPECT_EQ(e.at("exit_status"), 0) << e.dump();
        EXPECT_GT(e.at("seconds").get<double>(), 0) << e.dump();
        EXPECT_EQ(e.at("packets_taken"), 4096) << e.dump();
        EXPECT_TRUE(b.FlashFrom1C0000(bench.bios().size()) == bench.bios()) << b.link << ": flash differs from the BIOS";
        // One plain line per change of phase.
        EXPECT_EQ(CountOf(run.out, "] " + b.link + ": waiting for the monitor\n"), 1u) << run.out;
        EXPECT_EQ(CountOf(run.out, "] " + b.link + ": Dorn upload, 3 blocks\n"), 1u) << run.out;
        EXPECT_EQ(CountOf(run.out, "] " + b.link + ": BIOS stream, 4096 packets\n"), 1u) << run.out;
        EXPECT_EQ(CountOf(run.out, "] " + b.link + ": reset upload, 2 blocks\n"), 1u) << run.out;
        EXPECT_EQ(CountOf(run.out, "] " + b.link + ": loaded in "), 1u) << run.out;
        // The board's whole console in its log: romsend's text and the board's echo.
        const std::string log = TextOf(e.at("log").get<std::string>());
        EXPECT_NE(log.find("Connect Null Modem Cable"), std::string::npos) << log;
        EXPECT_NE(log.find("Writing packet # 4096 of 4096."), std::string::npos) << log;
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
    EXPECT_NE(naks.at("reason").get<std::string>().find("the BIOS stream did not complete: 0 of 4096 packets"),
              std::string::npos)
        << naks.dump();
    EXPECT_TRUE(bench.boards()[6].FlashFrom1C0000(kBiosLength) != bench.bios());
    EXPECT_TRUE(bench.boards()[7].FlashFrom1C0000(kBiosLength) != bench.bios());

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
// where each board stopped, and the exit status is the signal's; after the
// reset buttons a second bench run on the same ports loads every board.
TEST(Bench, AnInterruptedRunStopsEveryRomsendAndSaysWhere) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        BoardBench bench;
        for (int i = 1; i <= 3; ++i) ASSERT_TRUE(bench.AddBoard("board" + std::to_string(i), {}));
        std::vector<std::string> before;
        for (const SimBoard& b : bench.boards()) before.push_back(testsupport::LineSettingsOf(b.link));
        const std::string report = bench.dir().File("report.json");
        const auto args = ManyArgs(bench, {"--logs", bench.dir().File("logs"), "--report", report});
        std::vector<std::string> reset;
        bool sent = false;
        ManyRun run = RunMany(args, [&](const std::string& out, const ManyRun& r) {
            ResetBoardsAsTheirRomsendsWait(bench, out, reset);
            if (!sent && CountOf(out, ": BIOS stream, 4096 packets\n") == 3) {
                kill(r.pid, sig);
                sent = true;
            }
        });
        ASSERT_TRUE(sent) << run.out << run.err;
        EXPECT_EQ(run.exit_status, 128 + sig) << run.out << run.err;
        EXPECT_NE(run.out.find("\n0 of 3 boards loaded\n"), std::string::npos) << "the summary came first:\n" << run.out;
        EXPECT_NE(run.err.find(std::string("romsend-many: stopped by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM")),
                  std::string::npos)
            << run.err;
        const json r = BoardsOf(report);
        ASSERT_EQ(r.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            const SimBoard& b = bench.boards()[i];
            const json e = r[i];
            EXPECT_EQ(e.at("outcome"), "stopped") << e.dump();
            EXPECT_EQ(e.at("exit_status"), 128 + sig) << e.dump();
            EXPECT_EQ(e.at("phase"), "stream") << e.dump();
            const int taken = e.at("packets_taken");
            EXPECT_LT(taken, 4096) << e.dump();
            const std::string where = "in the BIOS stream at packet " + std::to_string(taken + 1) + " of 4096 (" +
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
    BoardBench bench;
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(bench.AddBoard("board" + std::to_string(i), {}));
    const std::string report = bench.dir().File("report.json");
    std::vector<std::string> reset;
    bool done[2] = {false, false};
    ManyRun run = RunMany(
        ManyArgs(bench, {"--logs", bench.dir().File("logs"), "--report", report, "--stall-limit", "3"}),
        [&](const std::string& out, const ManyRun& r) {
            ResetBoardsAsTheirRomsendsWait(bench, out, reset);
            // The romsends of board1 and board2 in their streams, found by their ROMSEND_COM1.
            for (int i = 0; i < 2; ++i) {
                const std::string& link = bench.boards()[static_cast<size_t>(i)].link;
                if (done[i] || out.find("] " + link + ": BIOS stream, 4096 packets\n") == std::string::npos) continue;
                for (pid_t child : ChildrenOf(r.pid)) {
                    const std::string environment = TextOf("/proc/" + std::to_string(child) + "/environ");
                    if (environment.find("ROMSEND_COM1=" + link + '\0') == std::string::npos) continue;
                    // SIGKILL as the kernel ends a romsend (SIGSEGV would be the sanitizers' to catch).
                    kill(child, i == 0 ? SIGKILL : SIGSTOP);
                    done[i] = true;
                }
            }
        });
    ASSERT_TRUE(done[0] && done[1]) << run.out << run.err;
    EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
    const json r = BoardsOf(report);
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
        EXPECT_TRUE(bench.boards()[i].FlashFrom1C0000(kBiosLength) == bench.bios());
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
    BoardBench bench;
    for (const Case& c : cases) ASSERT_TRUE(bench.AddBoard(c.name, c.options));
    const std::string report = bench.dir().File("report.json");
    std::vector<std::string> reset;
    ManyRun run = RunMany(ManyArgs(bench, {"--logs", bench.dir().File("logs"), "--report", report}),
                          [&](const std::string& out, const ManyRun&) { ResetBoardsAsTheirRomsendsWait(bench, out, reset); });
    EXPECT_EQ(run.exit_status, 3) << run.out << run.err;
    const json r = BoardsOf(report);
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
    BoardBench bench;
    ASSERT_TRUE(bench.AddBoard("board1", {}));
    const std::string missing = bench.dir().File("no-such-port");
    const std::string plain = bench.dir().Write("plain-file", {1, 2, 3});
    // A port another program holds (its lock, as a second romsend's).
    ASSERT_TRUE(bench.AddBoard("held", {}));
    const int held = open(bench.boards()[1].link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const std::string report = bench.dir().File("report.json");
    std::vector<std::string> args = {"--logs", bench.dir().File("logs"), "--report", report, missing, plain,
                                     bench.boards()[1].link, bench.boards()[0].link};
    for (const std::string& f : bench.Files()) args.push_back(f);
    std::vector<std::string> reset;
    ManyRun run = RunMany(args, [&](const std::string& out, const ManyRun&) {
        ResetBoardsAsTheirRomsendsWait(bench, out, reset);
    });
    close(held);
    EXPECT_EQ(run.exit_status, 3) << run.out << run.err;
    const json r = BoardsOf(report);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].at("outcome"), "port");
    EXPECT_EQ(r[0].at("exit_status"), 1);
    EXPECT_NE(r[0].at("reason").get<std::string>().find("no such port"), std::string::npos) << r[0].dump();
    EXPECT_NE(TextOf(r[0].at("log")).find("CreateFile failed with error 2."), std::string::npos);
    EXPECT_EQ(r[1].at("outcome"), "port");
    EXPECT_EQ(r[1].at("exit_status"), 1);
    EXPECT_NE(r[1].at("reason").get<std::string>().find("could not be opened or set up"), std::string::npos)
        << r[1].dump();
    EXPECT_EQ(r[2].at("outcome"), "port");
    EXPECT_EQ(r[2].at("reason"), "the port is busy: another program holds it (EBUSY)") << r[2].dump();
    EXPECT_EQ(r[3].at("outcome"), "loaded") << r[3].dump();
}

struct Refusal {
    const char* name;
    // "PORT": the board's link, "LINK2": a second name of it, "FILES": "--"
    // and the three files, "DORN", "BIOS", "RESET": one of them, "MISSING": a file
    // that does not exist, "SHORT", "EMPTY": a BIOS of 65,536 or 0 bytes,
    // "LONG": a BIOS of 2,097,152 bytes (a whole-flash backup),
    // "FOLDER": a folder, "FIFO": a named pipe, "DEVICE": /dev/null,
    // "UNWRITABLE": a report in a missing folder,
    // "UNDERFILE": a path below a plain file, "PORTS30": 30 ports.
    std::vector<std::string> args;
    const char* message;
    const char* setup = nullptr;   // a shell's before romsend-many ("ulimit -n 40")
    // --logs "." on a drive of its own with these mount options ("size=1m,ro":
    // read-only; "size=4k": full once a page is written).
    const char* logs_drive = nullptr;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class Refused : public ::testing::TestWithParam<Refusal> {};

// Input that stops the whole bench is refused before any romsend starts:
// nothing reaches a board, no log is made, no copy of the files is left,
// status 101.
TEST_P(Refused, BeforeAnyPortIsOpened) {
    const Refusal& c = GetParam();
    BoardBench bench;
    ASSERT_TRUE(bench.AddBoard("board1", {}));
    const std::string link = bench.boards()[0].link;
    const std::string link2 = bench.dir().File("same-board");
    std::filesystem::create_symlink(std::filesystem::canonical(link), link2);
    std::filesystem::create_directory(bench.dir() / "tmp");
    std::filesystem::create_directory(bench.dir() / "a-folder");
    const std::string logs = bench.dir().File("logs");
    std::vector<std::string> args = {"--logs", c.logs_drive != nullptr ? "." : logs};
    for (const std::string& a : c.args) {
        if (a == "PORT") args.push_back(link);
        else if (a == "LINK2") args.push_back(link2);
        else if (a == "FILES")
            for (const std::string& f : bench.Files()) args.push_back(f);
        else if (a == "DORN" || a == "BIOS" || a == "RESET") args.push_back(bench.Files()[a == "DORN" ? 1 : a == "BIOS" ? 2 : 3]);
        else if (a == "MISSING") args.push_back(bench.dir().File("no-such-bios.rom"));
        else if (a == "SHORT") args.push_back(bench.dir().Write("short.rom", Bytes(65536, 0xAA)));
        else if (a == "EMPTY") args.push_back(bench.dir().Write("empty.rom", {}));
        else if (a == "LONG") args.push_back(bench.dir().Write("whole-flash.rom", Bytes(2097152, 0xAA)));
        else if (a == "FOLDER") args.push_back(bench.dir().File("a-folder"));
        else if (a == "FIFO") {
            const std::string fifo = bench.dir().File("a-fifo");
            EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            args.push_back(fifo);
        } else if (a == "DEVICE") args.push_back("/dev/null");
        else if (a == "UNWRITABLE") args.push_back(bench.dir().File("no-such-folder/report.json"));
        else if (a == "UNDERFILE") args.push_back(bench.Files()[1] + "/logs");
        else if (a == "PORTS30")
            for (int i = 0; i < 30; ++i) args.push_back(bench.dir().File("port" + std::to_string(i)));
        else args.push_back(a);
    }
    const std::string tmp = "export TMPDIR=" + bench.dir().File("tmp");
    ManyRun run;
    std::string left;
    if (c.logs_drive != nullptr) {
        if (!testsupport::DrivesOfTheirOwnWork()) GTEST_SKIP() << "no drive of its own here (unshare)";
        testsupport::RunOptions o;
        o.args = args;
        o.cwd = bench.dir().File("a-folder");
        o.env["TMPDIR"] = bench.dir().File("tmp");
        const testsupport::RunResult r = testsupport::RunOnDriveOfItsOwn(ROMSEND_MANY_PROGRAM, o, c.logs_drive, left);
        run.exit_status = r.exitStatus;
        run.out = r.out;
        run.err = r.err;
    } else {
        run = RunManyAfter(c.setup != nullptr ? tmp + " && " + c.setup : tmp, args, nullptr, std::chrono::seconds(20));
    }
    EXPECT_EQ(run.exit_status, 101) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(logs)) << "a log folder was made";
    EXPECT_EQ(left, "") << "left on the log folder's drive";
    for (const auto& copy : std::filesystem::recursive_directory_iterator(bench.dir() / "tmp"))
        EXPECT_EQ(copy.path().filename().string().rfind("romsend-many-", 0), std::string::npos)
            << "the files' copies were left: " << copy.path();
    EXPECT_TRUE(testsupport::ReadFile(bench.boards()[0].line_log).empty()) << "bytes reached the board";
}

INSTANTIATE_TEST_SUITE_P(
    Input, Refused,
    ::testing::Values(Refusal{"NoPorts", {"FILES"}, "no ports were given"},
                      Refusal{"PortTwice", {"PORT", "PORT", "FILES"}, "is named twice"},
                      Refusal{"PortTwiceByTwoNames", {"PORT", "LINK2", "FILES"}, "is named twice"},
                      Refusal{"MissingFile", {"PORT", "--", "DORN", "MISSING", "RESET"}, "no-such-bios.rom: No such file"},
                      Refusal{"ShortBios", {"PORT", "--", "DORN", "SHORT", "RESET"},
                              "short.rom: 65536 bytes, shorter than a BIOS of 262144 bytes; no port was opened"},
                      Refusal{"EmptyBios", {"PORT", "--", "DORN", "EMPTY", "RESET"}, "empty.rom: 0 bytes, shorter"},
                      Refusal{"FolderAsBios", {"PORT", "--", "DORN", "FOLDER", "RESET"}, "a-folder: not a regular file"},
                      Refusal{"FolderAsResetProgram", {"PORT", "--", "DORN", "BIOS", "FOLDER"}, "a-folder: not a regular file"},
                      Refusal{"FifoAsDornApplication", {"PORT", "--", "FIFO", "BIOS", "RESET"}, "a-fifo: not a regular file"},
                      Refusal{"FifoAsBios", {"PORT", "--", "DORN", "FIFO", "RESET"}, "a-fifo: not a regular file"},
                      Refusal{"DeviceAsResetProgram", {"PORT", "--", "DORN", "BIOS", "DEVICE"}, "/dev/null: not a regular file"},
                      Refusal{"TwoFiles", {"PORT", "--", "a", "b"}, "three files after \"--\""},
                      Refusal{"ReportCannotBeMade", {"--report", "UNWRITABLE", "PORT", "FILES"}, "cannot write the report"},
                      Refusal{"ReportIsAFolder", {"--report", "FOLDER", "PORT", "FILES"}, "a-folder: it is a folder"},
                      Refusal{"LogFolderBelowAFile", {"--logs", "UNDERFILE", "PORT", "FILES"}, "cannot make the log folder"},
                      Refusal{"LongBios", {"PORT", "--", "DORN", "LONG", "RESET"},
                              "whole-flash.rom: 2097152 bytes, longer than a BIOS of 262144 bytes (a whole-flash backup"},
                      Refusal{"LogFolderReadOnly", {"PORT", "FILES"}, "cannot make the run's folder in the log folder", nullptr,
                              "size=1m,ro"},
                      // A full drive still takes folders: the run's start must be written.
                      Refusal{"LogFolderOnAFullDrive", {"PORT", "FILES"}, "cannot write in the log folder .: no room for ",
                              nullptr, "size=4k"},
                      Refusal{"ReportOnAFullDrive", {"--report", "report.json", "PORT", "FILES"},
                              "cannot write the report report.json: no room for ", nullptr, "size=4k"},
                      Refusal{"MorePortsThanOpenFiles", {"PORTS30", "FILES"}, "30 ports need 46 open files, and the limit is 40",
                              "ulimit -n 40"},
                      Refusal{"CopiesTooLongForTheUploadHeader", {"PORT", "FILES"}, "is too long for the upload's header",
                              "t=$TMPDIR/$(printf '%0100d' 0) && mkdir \"$t\" && export TMPDIR=\"$t\""},
                      Refusal{"BadLimit", {"--sign-on-limit", "-1", "PORT", "FILES"}, "bad value for --sign-on-limit"}),
    [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

// A soft limit of open files below what the ports need is raised to the
// hard one, and every board starts.
TEST(Limits, ASoftOpenFileLimitIsRaisedToTheHardOne) {
    BoardBench bench;
    std::vector<std::string> args = {"--logs", bench.dir().File("logs"), "--romsend", "/bin/true"};
    for (int i = 0; i < 30; ++i) args.push_back(bench.dir().File("port" + std::to_string(i)));
    for (const std::string& f : bench.Files()) args.push_back(f);
    ManyRun run = RunManyAfter("ulimit -Sn 20 && ulimit -Hn 200", args);
    // /bin/true confirms nothing: 30 boards started, none loaded.
    EXPECT_EQ(run.exit_status, 30) << run.out << run.err;
    // Each board's end: its plain line and its line below the summary.
    EXPECT_EQ(CountOf(run.out, ": no confirmation: romsend ended with status 0 without confirming"), 60u) << run.out;
    EXPECT_EQ(CountOf(run.out, "  no confirmation       0  "), 30u) << run.out;
    EXPECT_EQ(CountOf(run.out, "not started"), 0u) << run.out;
}

// The exit status counts the boards that were not loaded, up to 100 (100
// for 100 or more). /bin/true confirms nothing: no board is loaded.
TEST(ExitStatus, TheBoardsNotLoadedAtMost100) {
    for (const auto& [ports, status] : {std::pair{1, 1}, {99, 99}, {100, 100}, {101, 100}, {130, 100}}) {
        SCOPED_TRACE(std::to_string(ports) + " ports");
        BoardBench bench;
        std::vector<std::string> args = {"--logs", bench.dir().File("logs"), "--romsend", "/bin/true"};
        for (int i = 0; i < ports; ++i) args.push_back(bench.dir().File("port" + std::to_string(i)));
        for (const std::string& f : bench.Files()) args.push_back(f);
        ManyRun run = RunMany(args);
        EXPECT_EQ(run.exit_status, status) << run.err;
        EXPECT_NE(run.out.find("0 of " + std::to_string(ports) + " boards loaded"), std::string::npos) << run.out;
    }
}

// The bench as a stand-in romsend plays it, one case a port: a board is
// loaded only on romsend's word that the stream and the reset upload were
// taken whole; status 6 with that word is "verify". Every romsend gets the
// files as they were at the start, from a private copy removed at the end,
// though the BIOS is replaced on disk during the run.
TEST(Confirmation, LoadedOnlyOnRomsendsWordFromTheFilesAsTheyWereAtTheStart) {
    struct Case {
        const char* name;
        const char* lines;
        int status;
        const char* outcome;
        const char* reason;  // the start of it
    };
    const std::string stream = "phase name=stream packets=4096\npacket n=4096 of=4096\ndone step=stream\n";
    const std::string reset = "phase name=reset blocks=2\nblock n=2 of=2\ndone step=reset\n";
    const std::string all = "start version=1 port=x romsend=9.8.7\ndone step=dorn\n" + stream + reset;
    const std::string noisy = all + "warning text=the%20line%20corrupted%2025%25%20of%20it\n";
    const std::string failed_stream = "phase name=stream packets=4096\npacket n=1035 of=4096\n" + reset;
    struct Played {
        const char* name;
        std::string lines;
        int status;
        const char* outcome;
        const char* reason;
    };
    const Played cases[] = {
        {"confirmed", all + "outcome status=0 result=loaded resends=3\n", 0, "loaded", ""},
        {"reset-unconfirmed", "done step=dorn\n" + stream + "phase name=reset blocks=2\n", 0, "no confirmation",
         "romsend ended with status 0 without confirming the reset upload"},
        {"nothing-confirmed", "", 0, "no confirmation",
         "romsend ended with status 0 without confirming the BIOS stream and the reset upload"},
        {"noisy", noisy, 6, "verify", "every step was acknowledged, but the line corrupted bytes"},
        {"noisy-unconfirmed", "done step=dorn\n" + stream, 6, "no confirmation",
         "romsend ended with status 6 without confirming the reset upload"},
        {"stream-failed", failed_stream, 4, "stream", "the BIOS stream did not complete: 1035 of 4096 packets taken"},
    };
    BoardBench bench;
    const std::string fake = WriteFakeRomsend(bench.dir());
    const std::string tmp = bench.dir().File("tmp");
    std::filesystem::create_directory(tmp);
    const Bytes original = bench.bios();
    const std::string keep = bench.dir().Write("bios-as-given.rom", original);
    std::vector<std::string> ports;
    for (const Played& c : cases) {
        const std::string port = bench.dir().File(c.name);
        ports.push_back(port);
        testsupport::WriteFile(port + ".lines", c.lines);
        testsupport::WriteFile(port + ".status", std::to_string(c.status));
        // The first replaces the BIOS on disk; the others take theirs after.
        if (ports.size() == 1) {
            testsupport::WriteFile(port + ".replace", Bytes(kBiosLength, 0x55));
            testsupport::WriteFile(port + ".original", bench.Files()[2]);
        } else {
            testsupport::WriteFile(port + ".wait", ports[0] + ".replaced");
        }
    }
    const std::string report = bench.dir().File("report.json");
    std::vector<std::string> args = {"--logs", bench.dir().File("logs"), "--report", report, "--romsend", fake};
    args.insert(args.end(), ports.begin(), ports.end());
    for (const std::string& f : bench.Files()) args.push_back(f);
    ManyRun run = RunManyAfter("export TMPDIR=" + tmp, args);
    EXPECT_EQ(run.exit_status, 5) << "five boards not loaded, the verify one among them\n" << run.out << run.err;
    EXPECT_TRUE(testsupport::ReadFile(bench.Files()[2]) != original) << "the BIOS was not replaced during the run";

    const json r = BoardsOf(report);
    ASSERT_EQ(r.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Played& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r[i].at("outcome"), c.outcome) << r[i].dump();
        EXPECT_EQ(r[i].at("exit_status"), c.status) << r[i].dump();
        EXPECT_EQ(r[i].at("reason").get<std::string>().rfind(c.reason, 0), 0u) << r[i].dump();
        EXPECT_TRUE(testsupport::ReadFile(ports[i] + ".bios") == original) << "romsend was not handed the BIOS as it was";
        const std::string handed = TextOf(ports[i] + ".args");
        EXPECT_EQ(handed.rfind(tmp + "/romsend-many-", 0), 0u) << handed;
        EXPECT_EQ(TextOf(ports[i] + ".mode"), "700\n");
    }
    EXPECT_EQ(r[0].at("resends"), 3) << "romsend's own count of resends";
    EXPECT_EQ(r[0].at("romsend_version"), "9.8.7");
    EXPECT_EQ(r[3].at("warnings"), json::array({"the line corrupted 25% of it"}));
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the files' copies were left";
    EXPECT_NE(run.out.find("\n1 of 6 boards loaded\n1 board loaded over a noisy line: verify it on the board\n"),
              std::string::npos)
        << run.out;

    // The files' identity, as sha256sum gives it for the files as given.
    std::ifstream in(report);
    const json files = json::parse(in).at("run").at("files");
    testsupport::RunOptions o;
    o.args = {bench.Files()[1], keep, bench.Files()[3]};
    const std::string sums = testsupport::RunProgram("/usr/bin/sha256sum", o).out;
    const char* roles[] = {"dorn", "bios", "reset"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(files[i].at("role"), roles[i]);
        EXPECT_EQ(files[i].at("path"), bench.Files()[i + 1]);
        EXPECT_NE(sums.find(files[i].at("sha256").get<std::string>() + "  " + o.args[i]), std::string::npos) << sums;
    }
    EXPECT_EQ(files[1].at("size"), kBiosLength);

}

// Ctrl+C, SIGTERM and SIGHUP end the bench with 128 + the signal, after the
// summary and the report, the private copy removed. A board stopped in the
// reset upload after a stream that failed names the stream first; one whose
// stream was whole says so. romsend-many's note in a log starts on a line of
// its own, after romsend's progress line (ended by CR).
TEST(Confirmation, AStopSignalGivesItsOwnStatusAfterTheSummaryAndTheReport) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
        SCOPED_TRACE(name);
        BoardBench bench;
        const std::string fake = WriteFakeRomsend(bench.dir());
        const std::string tmp = bench.dir().File("tmp");
        std::filesystem::create_directory(tmp);
        const std::string failed = bench.dir().File("after-a-failed-stream"), whole = bench.dir().File("after-a-whole-stream");
        const std::string reset = "phase name=reset blocks=2\n";
        testsupport::WriteFile(failed + ".hold", "phase name=stream packets=4096\npacket n=1035 of=4096\n" + reset);
        testsupport::WriteFile(whole + ".hold", "phase name=stream packets=4096\npacket n=4096 of=4096\n" + reset);
        testsupport::WriteFile(whole + ".console", "Writing packet # 4096 of 4096.\r");
        const std::string report = bench.dir().File("report.json");
        std::vector<std::string> args = {"--logs", bench.dir().File("logs"), "--report", report, "--romsend", fake, failed, whole};
        for (const std::string& f : bench.Files()) args.push_back(f);
        bool sent = false;
        ManyRun run = RunManyAfter("export TMPDIR=" + tmp, args, [&](const std::string& out, const ManyRun& r) {
            if (!sent && CountOf(out, ": reset upload, 2 blocks\n") == 2) {
                kill(r.pid, sig);
                sent = true;
            }
        });
        ASSERT_TRUE(sent) << run.out << run.err;
        EXPECT_EQ(run.exit_status, 128 + sig) << run.out << run.err;
        EXPECT_NE(run.out.find("\n0 of 2 boards loaded\n"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("romsend-many: stopped by " + name), std::string::npos) << run.err;
        const json r = BoardsOf(report);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].at("outcome"), "stopped");
        EXPECT_EQ(r[0].at("reason"), "BIOS stream incomplete: 1035 of 4096 packets; then stopped by " + name +
                                         " in the reset upload at block 1 of 2")
            << r[0].dump();
        EXPECT_EQ(r[1].at("reason"), "stopped by " + name + " in the reset upload at block 1 of 2, after the complete BIOS stream")
            << r[1].dump();
        EXPECT_EQ(TextOf(r[1].at("log")), "Writing packet # 4096 of 4096.\r\nromsend-many: " + name + " passed on to romsend\n");
        std::ifstream in(report);
        const json record = json::parse(in);
        EXPECT_EQ(record.at("run").at("signal"), name);
        EXPECT_EQ(record.at("run").at("exit_status"), 128 + sig);
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the files' copies were left";
    }
}

// Two boards whose romsends (`romsend`, the fake or a wrapper of it) hold in
// the BIOS stream until they are stopped: the ports, and romsend-many's
// arguments for them.
std::vector<std::string> TwoHeldBoards(const BoardBench& bench, const std::string& romsend,
                                       std::vector<std::string>* ports) {
    for (const char* name : {"first", "second"}) {
        ports->push_back(bench.dir().File(name));
        testsupport::WriteFile(ports->back() + ".hold", "phase name=stream packets=4096\npacket n=100 of=4096\n");
    }
    std::vector<std::string> args = {"--logs", bench.dir().File("logs"), "--report", bench.dir().File("report.json"),
                                      "--romsend", romsend};
    args.insert(args.end(), ports->begin(), ports->end());
    for (const std::string& f : bench.Files()) args.push_back(f);
    return args;
}

// Started with SIGINT and SIGHUP ignored (nohup, a shell's job in the
// background), romsend-many leaves them ignored, and so does every
// romsend it starts: neither stops the bench; SIGTERM still does.
TEST(Stops, SignalsIgnoredAtTheStartStayIgnored) {
    BoardBench bench;
    std::vector<std::string> ports;
    const std::vector<std::string> args = TwoHeldBoards(bench, WriteFakeRomsend(bench.dir()), &ports);
    bool sent = false;
    ManyRun run = RunManyAfter("trap '' INT HUP", args, [&](const std::string& out, const ManyRun& r) {
        if (sent || CountOf(out, ": BIOS stream, 4096 packets\n") != 2) return;
        for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
            kill(r.pid, sig);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        sent = true;
    }, std::chrono::seconds(30));
    ASSERT_TRUE(sent) << run.out << run.err;
    EXPECT_EQ(run.exit_status, 143) << run.out << run.err;
    EXPECT_NE(run.err.find("romsend-many: stopped by SIGTERM"), std::string::npos) << run.err;
    for (const std::string& port : ports) {
        // SigIgn: a hexadecimal mask, bit 0 SIGHUP, bit 1 SIGINT.
        const std::string line = TextOf(port + ".sigign");
        ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << port << ": " << line;
        const unsigned long mask = std::stoul(line.substr(7), nullptr, 16);
        EXPECT_EQ(mask & 3, 3u) << port << ": its romsend does not ignore SIGHUP and SIGINT: " << line;
    }
}

// A --romsend that does not exec the real one (a wrapper script that runs
// it and waits) is stopped whole: the stop signal goes to each romsend's
// process group, and a board counts as stopped only once its group is
// gone, so that nothing of it drives the line after romsend-many ended.
TEST(Stops, ReachTheWholeProcessGroupOfEachRomsend) {
    BoardBench bench;
    const std::string fake = WriteFakeRomsend(bench.dir());
    const std::string wrapper = bench.dir().Write("wrapper", {});
    testsupport::WriteFile(wrapper, "#!/bin/sh\n\"" + fake + "\" \"$@\" &\necho $! > \"$ROMSEND_COM1.child\"\nwait $!\n");
    chmod(wrapper.c_str(), 0755);
    std::vector<std::string> ports;
    const std::vector<std::string> args = TwoHeldBoards(bench, wrapper, &ports);
    bool sent = false;
    ManyRun run = RunMany(args, [&](const std::string& out, const ManyRun& r) {
        if (!sent && CountOf(out, ": BIOS stream, 4096 packets\n") == 2) {
            kill(r.pid, SIGTERM);
            sent = true;
        }
    }, std::chrono::seconds(30));
    ASSERT_TRUE(sent) << run.out << run.err;
    EXPECT_EQ(run.exit_status, 143) << run.out << run.err;
    for (const std::string& port : ports) {
        const pid_t child = static_cast<pid_t>(std::stol(TextOf(port + ".child")));
        const bool still_there = kill(child, 0) == 0;
        if (still_there) kill(child, SIGKILL);
        EXPECT_FALSE(still_there) << port << ": its romsend still runs after romsend-many ended";
    }
    const json r = BoardsOf(bench.dir().File("report.json"));
    ASSERT_EQ(r.size(), 2u);
    for (const json& board : r) {
        EXPECT_EQ(board.at("outcome"), "stopped") << board.dump();
        // Each romsend had the signal itself: none had to be killed.
        EXPECT_EQ(TextOf(board.at("log")).find("SIGKILL"), std::string::npos) << TextOf(board.at("log"));
    }
}

// A BIOS.ROM rewritten in place, at its size, while romsend-many takes its
// copy is refused (101), never taken mixed: the copy each romsend gets is
// one of the two whole images or there is none.
TEST(Snapshot, AFileRewrittenWhileItIsCopiedIsRefused) {
    BoardBench bench;
    const std::string fake = WriteFakeRomsend(bench.dir());
    const std::string port = bench.dir().File("board");
    testsupport::WriteFile(port + ".status", "0");
    const std::string bios = bench.Files()[2];
    const Bytes first(kBiosLength, 0x55), second(kBiosLength, 0xAA);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        const int fd = open(bios.c_str(), O_WRONLY | O_CLOEXEC);
        for (int round = 0; writing && fd >= 0; ++round) {
            const Bytes& image = round % 2 == 0 ? first : second;
            // In pieces, as an editor or a copy writes it, with a pause
            // after each half: meanwhile the file holds two images' halves
            // and nothing moves, what a copy taken then cannot see.
            for (size_t at = 0; at < image.size(); at += 4096) {
                if (pwrite(fd, image.data() + at, 4096, static_cast<off_t>(at)) != 4096) break;
                if ((at + 4096) % (image.size() / 2) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(60));
            }
        }
        if (fd >= 0) close(fd);
    });
    int refused = 0, taken = 0;
    for (int i = 0; i < 4; ++i) {
        unlink((port + ".bios").c_str());
        std::vector<std::string> args = {"--logs", bench.dir().File("logs"), "--romsend", fake, port};
        for (const std::string& f : bench.Files()) args.push_back(f);
        ManyRun run = RunMany(args, nullptr, std::chrono::seconds(20));
        if (run.exit_status == 101) {
            ++refused;
            EXPECT_NE(run.err.find("it changed while it was read"), std::string::npos) << run.err;
            continue;
        }
        ++taken;
        const Bytes handed = testsupport::ReadFile(port + ".bios");
        EXPECT_TRUE(handed == first || handed == second) << "run " << i << ": romsend was handed a mixed BIOS";
    }
    writing = false;
    writer.join();
    std::printf("a BIOS rewritten during the copy: %d runs refused, %d took a whole image\n", refused, taken);
}

TEST(CommandLine, HelpAndVersionOnStandardOutput) {
    ManyRun run = RunMany({"--help"}, nullptr, std::chrono::seconds(20));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out.rfind("usage: romsend-many ", 0), 0u) << run.out;
    for (const char* part : {"--version", "report.json", "at most 1000000", "Exit status:", "101 ", "102 ", "129, 130, 143"})
        EXPECT_NE(run.out.find(part), std::string::npos) << part << " in\n" << run.out;
    EXPECT_EQ(run.err, "");
    ManyRun version = RunMany({"--version"}, nullptr, std::chrono::seconds(20));
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, std::string("romsend-many ") + TORVANE_VERSION + "\n");
}

}  // namespace
