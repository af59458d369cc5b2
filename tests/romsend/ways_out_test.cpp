// However romsend ends (at the end of its run, after a failure, or stopped
// by Ctrl+C, SIGTERM or SIGHUP), the port is left as romsend found it: the
// same line settings (stty -g) and no exclusive use, so that another user's
// program can open it. A stopped run says where it stopped, and after the
// board's reset button a second run programs the whole BIOS.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <algorithm>
#include <cctype>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "other_user.h"
#include "processes.h"

using namespace std::chrono_literals;

namespace {

// Settings that differ from romsend's own in speed, stop bits, line
// editing and read limits; without echo, which would send boardsim's bytes
// back to it.
bool set_found_line(const std::string& device) {
    return std::system(("stty -F '" + device + "' 4800 cstopb icanon -echo min 1 time 5").c_str()) == 0;
}

// Opens the device as a user other than root (nobody, when the tests run
// as root) and closes it again. Returns 0, or the errno of the failed open.
int open_as_other_user(const std::string& device) {
    pid_t pid = fork();
    if (pid == 0) {
        if (!testsupport::BecomeOtherUser()) _exit(200);
        int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) _exit(errno);
        close(fd);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

struct WayOut {
    const char* name;
    int signal;          // 0: the run ends by itself
    std::vector<std::string> sim_options;
    int exit_code;
};

void PrintTo(const WayOut& w, std::ostream* os) { *os << w.name; }

class WaysOut : public ::testing::TestWithParam<WayOut> {};

TEST_P(WaysOut, LeaveThePortAsFound) {
    const WayOut w = GetParam();
    Rig s(262144);
    // --stay: the line outlives the run, to be looked at afterwards.
    std::vector<std::string> options = w.sim_options;
    options.push_back("--stay");
    BoardSim sim(s.dir, s.sim_options(options));
    ASSERT_TRUE(sim.ready());
    const std::string device = std::filesystem::canonical(sim.link()).string();
    // The pseudo-terminal is its maker's alone; open it to everyone, so that
    // only romsend's exclusive use can keep another user out.
    ASSERT_EQ(chmod(device.c_str(), 0666), 0);
    ASSERT_TRUE(set_found_line(device));
    const std::string before = testsupport::LineSettingsOf(device);
    ASSERT_EQ(open_as_other_user(device), 0) << "the port is open to others before romsend";

    RunOptions o;
    o.limit = 120s;
    o.reset_when_connected = &sim;
    o.env = {{"ROMSEND_EVENTS", (s.dir / "romsend-events").string()}};
    if (w.signal != 0) {
        o.stop_when = "Writing packet #  200 of 4096";
        o.stop_signal = w.signal;
    }
    RunResult r = run_romsend(s.args(), sim.link(), o);
    EXPECT_EQ(r.killed_by, 0) << "romsend must exit, not die of the signal";
    EXPECT_EQ(r.exit_code, w.exit_code) << r.err;
    EXPECT_EQ(testsupport::LineSettingsOf(device), before) << "line settings not restored";
    EXPECT_EQ(open_as_other_user(device), 0) << "another user still cannot open the port (16 is EBUSY)";

    const std::vector<std::string> events = read_lines(s.dir / "romsend-events");
    ASSERT_FALSE(events.empty()) << "no event lines";
    if (w.signal == 0) {
        EXPECT_EQ(r.err.find("stopped by"), std::string::npos) << r.err;
        EXPECT_EQ(events.back(), "outcome status=" + std::to_string(w.exit_code) + " result=" +
                                     (w.exit_code == 0 ? "loaded" : "stream") + " resends=0");
        return;
    }
    const char* word = w.signal == SIGINT ? "INT" : w.signal == SIGTERM ? "TERM" : "HUP";
    EXPECT_EQ(events.back(), "outcome status=" + std::to_string(w.exit_code) + " result=signal signal=" + word +
                                 " resends=0");
    // One note: the packet that was cut and what the flash holds, matching
    // the last progress line (packets the board acknowledged).
    int last_taken = -1;
    const std::string mark = "Writing packet #";
    for (size_t at = r.out.find(mark); at != std::string::npos; at = r.out.find(mark, at + 1)) {
        size_t digits = r.out.find_first_not_of(' ', at + mark.size());
        if (digits == std::string::npos || !std::isdigit(static_cast<unsigned char>(r.out[digits]))) continue;
        size_t end = r.out.find_first_not_of("0123456789", digits);
        if (end != std::string::npos && r.out.compare(end, 8, " of 4096") == 0)
            last_taken = std::stoi(r.out.substr(digits, end - digits));
    }
    ASSERT_GE(last_taken, 200);
    // What is known: the packets acknowledged; when the next one was on
    // its way, perhaps that one too.
    const std::string head = "packet " + std::to_string(last_taken + 1) + " of 4096 of the BIOS stream (" +
                             s.bios_path + "). The board's flash holds ";
    const std::string taken = "the first " + std::to_string(last_taken) + " x 64 = " + std::to_string(64 * last_taken) +
                              " bytes of the new BIOS";
    const std::string perhaps = ", perhaps " + std::to_string(last_taken + 1) + " x 64 = " +
                                std::to_string(64 * (last_taken + 1)) + " (packet " + std::to_string(last_taken + 1) +
                                " was sent, its answer not seen): ";
    EXPECT_EQ(count_of(r.err, "romsend: stopped by "), 1u) << r.err;
    EXPECT_TRUE(r.err.find(head + taken + ": ") != std::string::npos ||
                r.err.find(head + "at least " + taken + perhaps) != std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("romsend: status " + std::to_string(w.exit_code) + ", stopped by signal " +
                         std::to_string(w.signal) + "; took "),
              std::string::npos)
        << r.err;
    const char* name = w.signal == SIGINT ? "Ctrl+C (SIGINT)" : w.signal == SIGTERM ? "SIGTERM" : "SIGHUP";
    EXPECT_NE(r.err.find(std::string("stopped by ") + name + " at "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Preparing to downolad"), std::string::npos) << "the run went on after the stop";
    // What the message claims is in the flash is there.
    Bytes flash = s.flash_top();
    ASSERT_EQ(flash.size(), s.bios.size());
    EXPECT_TRUE(std::equal(s.bios.begin(), s.bios.begin() + 64 * last_taken, flash.begin()));
}

INSTANTIATE_TEST_SUITE_P(Program, WaysOut,
                         ::testing::Values(WayOut{"end", 0, {}, 0},
                                           WayOut{"failure", 0, {"--packet-esc", "3"}, 4},
                                           WayOut{"sigint", SIGINT, {}, 130},
                                           WayOut{"sigterm", SIGTERM, {}, 143},
                                           WayOut{"sighup", SIGHUP, {}, 129}),
                         [](const ::testing::TestParamInfo<WayOut>& p) { return std::string(p.param.name); });

// Stops before the stream name the step and say that the flash is untouched.
TEST(Program, StopsBeforeTheStreamNameTheStep) {
    struct Case {
        const char* stop_when;  // on standard output
        std::vector<std::string> sim_options;
        int signal;
        std::string note;       // after "romsend: stopped by "
    };
    Rig s(262144);
    const Case cases[] = {
        // A board that never prompts keeps the run at its sign-on.
        {"Connect Null Modem Cable", {"--no-prompt"}, SIGTERM, "SIGTERM while waiting for the monitor's prompt on "},
        {"yload 70:0", {}, SIGINT, "Ctrl+C (SIGINT) during the upload of the Dorn application " + s.dorn_path +
                                   ". It was not started; the board's flash is as it was."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stop_when);
        BoardSim sim(s.dir, s.sim_options(c.sim_options));
        ASSERT_TRUE(sim.ready());
        RunOptions o;
        o.stop_when = c.stop_when;
        o.stop_signal = c.signal;
        o.reset_when_connected = &sim;
        RunResult r = run_romsend(s.args(), sim.link(), o);
        EXPECT_EQ(r.exit_code, 128 + c.signal);
        EXPECT_EQ(r.err.rfind("\nromsend: stopped by " + c.note, 0), 0u) << r.err;
        EXPECT_EQ(count_of(r.err, "\n"), 3u) << "one note and the summary: " << r.err;
        EXPECT_TRUE(s.flash_top() == Bytes(262144, 0xFF)) << "the flash was touched";
    }
}

// A stopped stream leaves part of a BIOS; a second run, with the board
// reset once it waits, programs all of it.
TEST(Program, SecondRunAfterAStoppedOneProgramsTheWholeBios) {
    Scenario s(262144, {});
    ASSERT_TRUE(s.sim.ready());
    RunOptions o;
    o.stop_when = "Writing packet # 1000 of 4096";
    o.stop_signal = SIGINT;
    RunResult first = s.run(o);
    ASSERT_EQ(first.exit_code, 130) << first.err;
    EXPECT_FALSE(s.flash_top() == s.bios) << "the first run was to be cut";

    // The second run is started, then the board reset (Scenario::run).
    RunResult second = s.run(120s);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_NE(second.out.find("Writing packet # 4096 of 4096. \r"), std::string::npos);
    EXPECT_EQ(s.sim.wait_exit(10s), 0) << "boardsim ends after the speed command";
    EXPECT_TRUE(s.flash_top() == s.bios) << "flash 1C0000H..1FFFFFH differs from the BIOS file";
    std::vector<std::string> events = s.sim.events();
    EXPECT_NE(std::find(events.begin(), events.end(), "board restart"), events.end());
}

}  // namespace
