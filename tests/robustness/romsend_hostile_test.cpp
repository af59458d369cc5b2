// The real romsend against a hostile boardsim: a noisy or lossy line, a
// line that falls silent after each step in turn, a board that answers
// every YMODEM frame with 'C', CAN or NAK, packets refused, the flash
// application's other signs, and monitor replies longer than any buffer or
// full of noise. For every scenario: romsend ends (no crash, no sanitizer
// report, within a generous bound), and the board's flash holds either the
// exact BIOS, reported complete, or a run reported incomplete whose written
// part is the BIOS's own beginning; nothing is written outside the BIOS
// sectors, and romsend never shows the last packet as sent when the board
// did not take them all.
//
// Scenarios marked slow (long silences) run only with TORVANE_ROBUST_LONG=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "boardsim_process.h"
#include "figures.h"
#include "noise_relay.h"
#include "run_program.h"

using namespace testsupport;

namespace {

constexpr uint32_t kBiosBase = 0x1C0000;
constexpr uint32_t kBiosSize = 0x40000;

struct Scenario {
    std::string name;
    std::vector<std::string> options;  // boardsim's fault options
    bool slow = false;
    bool faulty = true;  // the line or the board misbehaves
    robust::NoiseSettings hostNoise{};  // noise on the way to romsend (through a relay)
};

std::vector<Scenario> Scenarios() {
    std::vector<Scenario> s = {
        {"clean", {}, false, false},
        {"error_rate_0_1_percent", {"--error-rate", "0.001", "--seed", "11"}},
        {"error_rate_2_percent", {"--error-rate", "0.02", "--seed", "12"}},
        {"drop_rate_1_percent", {"--drop-rate", "0.01", "--seed", "13"}},
        {"errors_and_drops", {"--error-rate", "0.005", "--drop-rate", "0.005", "--seed", "14"}},
        {"noise_at_115200", {"--baud", "115200", "--error-rate", "0.003", "--seed", "15"}},
        {"frames_answered_c", {"--frame-reply", "c"}},
        {"frames_answered_can", {"--frame-reply", "can"}},
        {"frames_answered_nak", {"--frame-reply", "nak"}},
        {"frames_unanswered", {"--frame-reply", "none"}, true},
        {"first_eot_naked", {"--eot-nak"}},
        {"packets_naked_4_times", {"--packet-nak", "4"}},
        {"packets_naked_5_times", {"--packet-nak", "5"}},
        {"packet_100_escaped", {"--packet-esc", "100"}},
        {"start_sign_nak", {"--start-sign", "nak"}},
        {"start_sign_esc", {"--start-sign", "esc"}},
        {"start_sign_none", {"--start-sign", "none"}, true},
        {"dls_reply_300_bytes", {"--dls-reply", std::string(300, 'A') + "\\r\\n:"}},
        {"dls_reply_5000_bytes_no_prompt", {"--dls-reply", std::string(5000, '7')}, true},
        {"dls_reply_noise", {"--dls-reply", "\\x00\\xff\\x1b[2J\\x07\\x15\\x06\\x18\\x18\\x1b:\\x01\\x04"}},
        {"dls_reply_number_then_noise", {"--dls-reply", " 9f0a\\x00\\x01\\x02\\x03:\\x04\\x05\\x06:"}},
    };
    // Noise on the way from the board to romsend.
    s.push_back({"noise_to_host_1_percent", {}, false, true, {0.01, 0, 0, 21}});
    s.push_back({"noise_to_host_10_percent", {}, false, true, {0.10, 0, 0, 25}});
    s.push_back({"noise_bursts_to_host", {}, false, true, {0, 48, 700, 22}});
    s.push_back({"noise_both_ways", {"--error-rate", "0.002", "--seed", "23"}, false, true, {0.003, 16, 1500, 24}});
    // The line falls silent after each step in turn.
    for (const char* event : {"cmd dls", "cmd yload", "ymodem header", "ymodem block 1", "ymodem block 3",
                              "ymodem eot", "ymodem end", "cmd g", "flash-app start", "flash-app ready",
                              "packet 1", "packet 200", "stream eot", "cmd db", "reset-program start"}) {
        std::string name = std::string("silent_after_") + event;
        for (char& c : name)
            if (c == ' ' || c == '-') c = '_';
        // Silence after the first steps costs romsend its long prompt waits.
        bool slow = std::string(event) != "packet 200" && std::string(event) != "packet 1" &&
                    std::string(event) != "stream eot" && std::string(event) != "reset-program start";
        s.push_back({name, {"--silent-after", event}, slow});
    }
    return s;
}

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> b(n);
    uint32_t x = seed;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = uint8_t(x >> 16);
    }
    return b;
}

// boardsim as a child process, ready once it has printed its ready line.
class BoardsimProcess {
public:
    BoardsimProcess(const std::vector<std::string>& args) {
        int out = -1;
        pid_ = testsupport::SpawnBoardsim(BOARDSIM_PROGRAM, args, &out);
        if (pid_ < 0) return;
        // The line boardsim names in its ready line is the one after --link.
        auto link = std::find(args.begin(), args.end(), "--link");
        ready_ = link != args.end() && link + 1 != args.end() && testsupport::WaitForReadyLine(out, *(link + 1), 20000);
        close(out);
    }
    ~BoardsimProcess() { Stop(); }
    bool ready() const { return ready_; }
    // The board's reset button (SIGUSR1).
    void Reset() const {
        if (pid_ > 0) kill(pid_, SIGUSR1);
    }
    // Ends it (it ends by itself after the speed command); its exit status,
    // or -1 when it died by a signal other than the one sent here.
    int Stop() {
        if (pid_ <= 0) return status_;
        int st = 0;
        for (int i = 0; i < 300 && waitpid(pid_, &st, WNOHANG) == 0; i++) usleep(10000);
        if (waitpid(pid_, &st, WNOHANG) == 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, &st, 0);
        }
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    int status_ = -1;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class Hostile : public ::testing::TestWithParam<Scenario> {};

TEST_P(Hostile, RomsendEndsAndTheFlashIsRightOrReportedIncomplete) {
    const Scenario& sc = GetParam();
    if (sc.slow && !std::getenv("TORVANE_ROBUST_LONG")) GTEST_SKIP() << "long silences: scripts/robustness long";
    TempDir dir;
    const std::vector<uint8_t> bios = Bytes(kBiosSize, 3), dorn = Bytes(300, 4), reset = Bytes(200, 5);
    WriteFile(dir.File("bios.rom"), bios);
    WriteFile(dir.File("dorn.bin"), dorn);
    WriteFile(dir.File("reset.bin"), reset);
    mkdir(dir.File("received").c_str(), 0755);
    std::vector<std::string> args = {"--link",     dir.File("tty"),    "--events", dir.File("events"),
                                     "--flash",    dir.File("flash.img"), "--received", dir.File("received"),
                                     "--timeout",  "400"};
    args.insert(args.end(), sc.options.begin(), sc.options.end());
    BoardsimProcess board(args);
    ASSERT_TRUE(board.ready()) << sc.name;
    std::string port = dir.File("tty");
    std::unique_ptr<robust::NoiseRelay> relay;
    if (sc.hostNoise.ratePerByte > 0 || sc.hostNoise.burstBytes > 0) {
        port = dir.File("host-tty");
        relay = std::make_unique<robust::NoiseRelay>(port, dir.File("tty"), sc.hostNoise);
        ASSERT_TRUE(relay->ready());
    }

    RunOptions run;
    run.args = {"dorn.bin", "bios.rom", "reset.bin"};
    run.cwd = dir.path();
    run.env["ROMSEND_COM1"] = port;
    run.env["ROMSEND_EVENTS"] = dir.File("romsend-events");
    run.timeoutMs = 360000;  // the longest chain of the waits romsend's steps allow
    // As a user does: romsend first, then the board's reset button once
    // romsend waits for the monitor (its event line says so).
    std::atomic<bool> runDone{false};
    std::thread resetter([&] {
        while (!runDone) {
            std::vector<uint8_t> e = ReadFile(dir.File("romsend-events"));
            if (std::string(e.begin(), e.end()).find("phase name=monitor\n") != std::string::npos) {
                board.Reset();
                return;
            }
            usleep(10000);
        }
    });
    auto started = std::chrono::steady_clock::now();
    RunResult r = RunProgram(ROMSEND_PROGRAM, run);
    runDone = true;
    resetter.join();
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    uint64_t noise = relay ? relay->noiseBytes() : 0;
    relay.reset();
    int boardStatus = board.Stop();

    bool hang = r.timedOut, crash = !hang && r.signal != 0;
    bool sanitizer = robust::HasSanitizerReport(r.err) || robust::HasSanitizerReport(r.out);
    EXPECT_FALSE(hang) << sc.name << ": romsend still running after " << run.timeoutMs << " ms";
    EXPECT_FALSE(crash) << sc.name << ": romsend killed by signal " << r.signal;
    EXPECT_FALSE(sanitizer) << sc.name << ": " << r.err;
    const int status = r.exitStatus;
    EXPECT_TRUE(status == 0 || status == 3 || status == 4 || status == 5 || status == 6)
        << sc.name << ": a run that reached its end exits 0, 3 to 5 for the step that failed, 6 to verify: " << status;
    EXPECT_NE(boardStatus, -1) << sc.name << ": boardsim died";

    std::string events;
    {
        std::vector<uint8_t> e = ReadFile(dir.File("events"));
        events.assign(e.begin(), e.end());
    }
    std::vector<uint8_t> flash = ReadFile(dir.File("flash.img"));
    ASSERT_EQ(flash.size(), 2097152u) << sc.name;
    bool complete = events.find("flash written 262144 bytes complete") != std::string::npos;
    size_t written = 0;
    size_t at = events.find("flash written ");
    if (at != std::string::npos) written = std::strtoul(events.c_str() + at + 14, nullptr, 10);
    // What was written must be the BIOS (or, for a run reported incomplete,
    // its beginning), packet by packet. A packet the 8-bit checksum cannot
    // tell from the right one is counted apart: its wrong bytes add up to the
    // right sum (two bit errors that cancel), or to the sum with one bit
    // flipped (a bit error in the data and the same bit flipped in the
    // checksum byte, as the line's bit errors can do). Any other wrong packet
    // fails the test.
    size_t span = complete ? kBiosSize : std::min<size_t>(written, kBiosSize);
    if (!complete) {
        // What the note says the flash holds is what the board wrote: the
        // first N packets, or at least L and at most H of them.
        size_t low = 0, high = 0;
        const std::string kExact = "flash holds the first ", kRange = "flash holds at least the first ",
                          kPerhaps = ", perhaps ";
        const size_t exact = r.err.find(kExact), range = r.err.find(kRange);
        if (exact != std::string::npos) {
            low = high = std::strtoul(r.err.c_str() + exact + kExact.size(), nullptr, 10);
        } else if (range != std::string::npos) {
            low = std::strtoul(r.err.c_str() + range + kRange.size(), nullptr, 10);
            const size_t perhaps = r.err.find(kPerhaps, range);
            if (perhaps != std::string::npos) high = std::strtoul(r.err.c_str() + perhaps + kPerhaps.size(), nullptr, 10);
        }
        if (exact != std::string::npos || range != std::string::npos) {
            EXPECT_LE(64 * low, written) << sc.name << ": the note claims more than the board wrote: " << r.err;
            EXPECT_GE(64 * high, written) << sc.name << ": the note claims less than the board wrote: " << r.err;
        }
        EXPECT_LE(written, kBiosSize) << sc.name;
        EXPECT_EQ(r.out.find("Writing packet # 4096 of 4096."), std::string::npos)
            << sc.name << ": romsend shows every packet taken, the board took " << written / 64;
    }
    size_t wrongPackets = 0, blindPackets = 0;
    std::string firstWrong;
    for (size_t p = 0; p < span; p += 64) {
        if (std::equal(bios.begin() + long(p), bios.begin() + long(p + 64), flash.begin() + long(kBiosBase + p))) continue;
        uint8_t want = 0, got = 0;
        for (size_t i = 0; i < 64; i++) want = uint8_t(want + bios[p + i]), got = uint8_t(got + flash[kBiosBase + p + i]);
        const uint8_t diff = uint8_t(want ^ got);
        const bool blind = diff == 0 || (diff & (diff - 1)) == 0;
        if (blind) blindPackets++;
        else wrongPackets++;
        if (firstWrong.empty())
            firstWrong = "packet " + std::to_string(p / 64) +
                         (diff == 0 ? " (same sum)" : blind ? " (sum one bit off, as a flipped checksum bit)" : "");
    }
    bool wrong = wrongPackets > 0;
    // Status 0 only for a load the board took to its end with nothing in
    // doubt, so never for a flash that differs from the BIOS; 6 for one it
    // took to its end over a line seen to corrupt bytes, with the advice
    // to check the flash.
    if (status == 0 || status == 6) {
        EXPECT_TRUE(complete) << sc.name << ": status " << status << " for a flash the board did not write completely";
    }
    if (status == 0) {
        EXPECT_EQ(blindPackets + wrongPackets, 0u) << sc.name << ": status 0 for a flash that differs from the BIOS";
    }
    if (status == 6) {
        EXPECT_NE(r.err.find("the line was noisy"), std::string::npos) << sc.name << ": " << r.err;
        EXPECT_NE(r.err.find("FLASHSAV /C BIOS.ROM"), std::string::npos) << sc.name << ": " << r.err;
    }
    if (!sc.faulty) {
        EXPECT_EQ(status, 0) << sc.name;
    }
    EXPECT_EQ(wrongPackets, 0u) << sc.name << ": flash differs from the BIOS in packets the checksum would have "
                                << "refused, the first: " << firstWrong;
    if (blindPackets)
        std::printf("[%s] %zu packet(s) written wrong with the right checksum (the first: %s): the 8-bit sum "
                    "cannot see two bit errors that cancel\n",
                    sc.name.c_str(), blindPackets, firstWrong.c_str());
    bool stray = std::count(flash.begin(), flash.begin() + kBiosBase, uint8_t(0xFF)) != long(kBiosBase);
    EXPECT_FALSE(stray) << sc.name << ": flash written below 1C0000H";
    if (!sc.faulty) {
        EXPECT_TRUE(complete) << events;
    }

    robust::AddFigure("romsend.scenarios", 1);
    robust::AddFigure("romsend.faults_injected", sc.faulty);
    robust::AddFigure("romsend.complete", complete);
    robust::AddFigure("romsend.incomplete", !complete);
    robust::AddFigure("romsend.crashes", crash + sanitizer);
    robust::AddFigure("romsend.hangs", hang);
    robust::AddFigure("romsend.wrong_flash", wrong + stray);
    robust::AddFigure("romsend.checksum_blind_packets", blindPackets);
    robust::AddFigure("romsend.noise_bytes_to_host", noise);
    robust::AddFigure("romsend.seconds", uint64_t(seconds + 0.5));
    std::printf("[%s] %s in %.1f s, flash %s\n", sc.name.c_str(), complete ? "complete" : "incomplete", seconds,
                written ? (std::to_string(written) + " bytes written").c_str() : "not written");
}

std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(Scenarios, Hostile, ::testing::ValuesIn(Scenarios()), ScenarioName);

}  // namespace
