// What each romsend is started with (its environment and its first four
// descriptors) and the exit status a script reads at the run's end, with a
// romsend of the test's own that shows what it was given in its log.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "board_bench.h"

namespace {

using namespace manytest;
using nlohmann::json;

std::vector<std::string> LinesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A romsend that writes to its console (the board's log) the environment
// it was started with, one setting a line, and where its descriptors 0 to
// 3 lead ("fd0=/dev/null"); then runs the commands of the file
// `before-end` beside it, when there is one; then confirms the stream and
// the reset upload and exits 0.
std::string WriteRomsendShowingItsStart(const testsupport::TempDir& dir) {
    const std::string path = dir.File("romsend");
    testsupport::WriteFile(path, std::string(R"SH(#!/bin/sh
tr '\0' '\n' < /proc/$$/environ
for fd in 0 1 2 3; do echo "fd$fd=$(readlink /proc/$$/fd/$fd)"; done
here=$(dirname "$0")
[ -f "$here/before-end" ] && . "$here/before-end"
printf 'done step=stream\ndone step=reset\n' >&3
exit 0
)SH"));
    chmod(path.c_str(), 0755);
    return path;
}

// Every setting of `lines` whose name is `name`.
std::vector<std::string> SettingsNamed(const std::vector<std::string>& lines, const std::string& name) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.rfind(name + "=", 0) == 0) found.push_back(line);
    return found;
}

// The operator's shell has a port of its own in ROMSEND_COM1 and an event
// file in ROMSEND_EVENTS: neither reaches a romsend, which gets its own
// port and the event pipe once each; every other setting reaches it as it
// was. Standard input is /dev/null, standard output and error its log,
// descriptor 3 the pipe its confirmations come through.
TEST(EachRomsend, GetsItsOwnPortAndEventPipeAndNothingOfTheOperatorsPort) {
    BoardBench bench;
    const std::string romsend = WriteRomsendShowingItsStart(bench.dir());
    const std::vector<std::string> ports = {bench.dir().File("port1"), bench.dir().File("port 2=two")};
    const std::string report = bench.dir().File("report.json");
    std::vector<std::string> args = {"--logs", bench.dir().File("logs"), "--report", report, "--romsend", romsend};
    args.insert(args.end(), ports.begin(), ports.end());
    for (const std::string& f : bench.Files()) args.push_back(f);
    const std::string operators = "export ROMSEND_COM1=/dev/ttyS9 ROMSEND_EVENTS=" + bench.dir().File("operators-events") +
                                  " ROMSEND_COM10=/dev/ttyTEN ROMSEND_PACE=slow NOT_A_PORT=ROMSEND_COM1=/dev/ttyX";
    const ManyRun run = RunManyAfter(operators, args, nullptr, std::chrono::seconds(20));
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;

    EXPECT_EQ(ReportSchemaErrors(report), "");
    std::ifstream in(report);
    const json boards = json::parse(in).at("boards");
    ASSERT_EQ(boards.size(), ports.size());
    for (size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(ports[i]);
        EXPECT_EQ(boards[i].at("outcome"), "loaded") << "its confirmations did not come through descriptor 3";
        const std::string log = boards[i].at("log");
        const std::vector<std::string> given = LinesOf(log);
        EXPECT_EQ(SettingsNamed(given, "ROMSEND_COM1"), std::vector<std::string>{"ROMSEND_COM1=" + ports[i]});
        EXPECT_EQ(SettingsNamed(given, "ROMSEND_EVENTS"), std::vector<std::string>{"ROMSEND_EVENTS=fd:3"});
        EXPECT_EQ(SettingsNamed(given, "ROMSEND_COM10"), std::vector<std::string>{"ROMSEND_COM10=/dev/ttyTEN"});
        EXPECT_EQ(SettingsNamed(given, "ROMSEND_PACE"), std::vector<std::string>{"ROMSEND_PACE=slow"});
        EXPECT_EQ(SettingsNamed(given, "NOT_A_PORT"), std::vector<std::string>{"NOT_A_PORT=ROMSEND_COM1=/dev/ttyX"});
        const std::string own = std::filesystem::canonical(log).string();
        EXPECT_EQ(SettingsNamed(given, "fd0"), std::vector<std::string>{"fd0=/dev/null"});
        EXPECT_EQ(SettingsNamed(given, "fd1"), std::vector<std::string>{"fd1=" + own});
        EXPECT_EQ(SettingsNamed(given, "fd2"), std::vector<std::string>{"fd2=" + own});
        const std::vector<std::string> events = SettingsNamed(given, "fd3");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].rfind("fd3=pipe:", 0), 0u) << events[0];
    }
}

// How romsend-many is started: from a shell, or by a launcher that leaves
// signals blocked in the mask it inherits (also one already sent).
enum class Launcher { Shell, SignalsBlocked, TermPending };

struct Ending {
    const char* name;
    // Commands for the romsend before it confirms and ends ("@REPORT": the
    // --report file; "@RUN": the run's folder; "@HOLD": it says it waits
    // for the monitor and waits until a stop signal ends it, 128 + n).
    std::string before_end;
    // Sent to romsend-many once its romsend waits; each after the one
    // before reached the romsend.
    std::vector<int> signals;
    Launcher launcher;
    int status;
    const char* error;        // a part of standard error ("" for none)
    const char* signal_name;  // the report's run.signal; null when no report is written
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

// It takes a stop signal in its own time (0.3 s), after it made the file
// `stopping` beside it.
const char kHold[] =
    "stop() { touch \"$here/stopping\"; sleep 0.3; exit $1; }\n"
    "trap 'stop 129' HUP; trap 'stop 130' INT; trap 'stop 143' TERM\n"
    "printf 'phase name=monitor\\n' >&3\n"
    "while :; do sleep 0.05; done\n";

class RunEnd : public ::testing::TestWithParam<Ending> {};

// Each status a script reads at the end of a run: the count of boards not
// loaded, 102 when a report could not be written (also after a stop),
// 128 + the first stop signal however many came, also when the launcher
// left the signals blocked, and when it came before any board started.
TEST_P(RunEnd, GivesTheStatusAScriptReads) {
    const Ending& c = GetParam();
    BoardBench bench;
    const std::string romsend = WriteRomsendShowingItsStart(bench.dir());
    const std::string report = bench.dir().File("report.json"), logs = bench.dir().File("logs");
    const std::string tmp = bench.dir().File("tmp");
    std::filesystem::create_directory(tmp);
    std::string commands = c.before_end;
    for (const auto& [mark, text] : {std::pair<std::string, std::string>{"@REPORT", report},
                                     {"@RUN", "$(dirname \"$(readlink /proc/$$/fd/1)\")"}, {"@HOLD", kHold}})
        for (size_t at; (at = commands.find(mark)) != std::string::npos;) commands.replace(at, mark.size(), text);
    testsupport::WriteFile(bench.dir().File("before-end"), commands);
    std::vector<std::string> args = {"--logs", logs, "--report", report, "--romsend", romsend, bench.dir().File("port1")};
    for (const std::string& f : bench.Files()) args.push_back(f);

    // The launcher: the signals blocked in the mask romsend-many starts with.
    std::string setup = "export TMPDIR=" + tmp;
    const std::string exec = "os.execv(sys.argv[1], sys.argv[1:])";
    if (c.launcher == Launcher::SignalsBlocked)
        setup += std::string(" && exec ") + PYTHON3_PROGRAM +
                 " -c 'import os, signal, sys; signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGCHLD, signal.SIGINT, "
                 "signal.SIGTERM, signal.SIGHUP]); " + exec + "' \"$0\" \"$@\"";
    if (c.launcher == Launcher::TermPending)
        setup += std::string(" && exec ") + PYTHON3_PROGRAM +
                 " -c 'import os, signal, sys; signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM]); "
                 "os.kill(os.getpid(), signal.SIGTERM); " + exec + "' \"$0\" \"$@\"";
    bool sent = false;
    const ManyRun run = RunManyAfter(setup, args, [&](const std::string& out, const ManyRun& r) {
        if (sent || c.signals.empty() || out.find(": waiting for the monitor\n") == std::string::npos) return;
        const std::string stopping = bench.dir().File("stopping");
        for (size_t i = 0; i < c.signals.size(); ++i) {
            for (int wait = 0; i > 0 && !testsupport::FileExists(stopping) && wait < 500; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            kill(r.pid, c.signals[i]);
        }
        sent = true;
    }, std::chrono::seconds(20));
    EXPECT_EQ(run.exit_status, c.status) << run.out << run.err;
    EXPECT_EQ(sent, !c.signals.empty()) << run.out;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    if (c.launcher == Launcher::TermPending) {
        EXPECT_FALSE(std::filesystem::exists(logs)) << "the log folder was left";
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the files' copies were left";
        EXPECT_EQ(run.out, "") << "a board was started";
    } else {
        EXPECT_NE(run.out.find(" boards loaded\n"), std::string::npos) << "no summary:\n" << run.out;
    }
    if (c.signal_name == nullptr) {
        EXPECT_FALSE(std::filesystem::exists(report));
        return;
    }
    EXPECT_EQ(ReportSchemaErrors(report), "");
    std::ifstream in(report);
    const json record = json::parse(in).at("run");
    EXPECT_EQ(record.at("exit_status"), c.status);
    EXPECT_EQ(record.at("signal"), *c.signal_name ? json(c.signal_name) : json(nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, RunEnd,
    ::testing::Values(
        Ending{"Loaded", "", {}, Launcher::Shell, 0, "", ""},
        Ending{"NotLoaded", "exit 4", {}, Launcher::Shell, 1, "", ""},
        Ending{"ReportCopyNotWritten", "mkdir '@REPORT.part'", {}, Launcher::Shell, 102,
               "romsend-many: cannot write the report: ", nullptr},
        Ending{"RunFoldersReportNotWritten", "mkdir \"@RUN/report.json.part\"", {}, Launcher::Shell, 102,
               "/report.json.part: Is a directory", nullptr},
        Ending{"StoppedAndNoReport", "mkdir '@REPORT.part'\n@HOLD", {SIGTERM}, Launcher::Shell, 102,
               "romsend-many: cannot write the report: ", nullptr},
        Ending{"TheFirstOfTwoStopSignals", "@HOLD", {SIGINT, SIGTERM}, Launcher::Shell, 130, "stopped by SIGINT", "SIGINT"},
        Ending{"HangUpBeforeCtrlC", "@HOLD", {SIGHUP, SIGINT}, Launcher::Shell, 129, "stopped by SIGHUP", "SIGHUP"},
        Ending{"SignalsLeftBlockedByTheLauncher", "@HOLD", {SIGINT}, Launcher::SignalsBlocked, 130, "stopped by SIGINT",
               "SIGINT"},
        Ending{"StopBeforeAnyBoardStarted", "", {}, Launcher::TermPending, 143,
               "romsend-many: stopped by SIGTERM before any board was started", nullptr}),
    [](const ::testing::TestParamInfo<Ending>& p) { return std::string(p.param.name); });

}  // namespace
