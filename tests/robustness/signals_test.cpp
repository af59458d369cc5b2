// Signals and stops: a BIOS copy killed outright keeps every byte it had
// programmed, in the image file and for the next run; SIGINT, SIGTERM and
// SIGHUP give the terminal back as it was; a second run on an image that
// is in use is refused and leaves it alone.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

#include "figures.h"
#include "run_program.h"

using namespace testsupport;

namespace {

constexpr uint32_t kBiosBase = 0x1C0000;
constexpr uint32_t kBiosSize = 0x40000;

std::vector<uint8_t> BiosImage() {
    std::vector<uint8_t> b(kBiosSize);
    for (uint32_t i = 0; i < kBiosSize; i++) b[i] = uint8_t((i * 7 + (i >> 9)) ^ 0x5A);
    return b;
}

// flashprog with standard output on a pipe, read as it comes.
class Spawned {
public:
    Spawned(const std::vector<std::string>& args, const std::string& cwd, const std::string& image,
            const std::vector<std::pair<std::string, std::string>>& env = {}) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            setsid();
            if (chdir(cwd.c_str()) != 0) _exit(126);
            setenv("TORVANE_FLASH_IMAGE", image.c_str(), 1);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv = {const_cast<char*>(FLASHPROG_PROGRAM)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(FLASHPROG_PROGRAM, argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~Spawned() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }
    // Reads until `count` copies of `mark` follow `after` in the output.
    bool WaitForMarks(const std::string& after, char mark, size_t count, int timeoutMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            size_t at = output.find(after);
            if (at != std::string::npos) {
                size_t n = 0;
                for (size_t i = at + after.size(); i < output.size(); i++) n += output[i] == mark;
                if (n >= count) return true;
            }
            struct pollfd p = {out_, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buffer[4096];
                ssize_t r = read(out_, buffer, sizeof buffer);
                if (r <= 0) return false;
                output.append(buffer, size_t(r));
            }
        }
        return false;
    }
    void Kill() {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        killedBySignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    std::string output;
    int killedBySignal = 0;

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

}  // namespace

// Killed with SIGKILL after some progress marks of the BIOS copy: the bytes
// programmed up to the last mark are in the image file; a later run on the
// same image opens it (the lock died with the process) and sees them; a new
// copy then puts the whole BIOS there. The rest of the flash is untouched.
TEST(Stops, KilledBiosCopyLosesNothingProgrammed) {
    const std::vector<uint8_t> bios = BiosImage();
    unsigned kills = 0;
    for (size_t marks : {3u, 17u, 40u}) {
        TempDir dir;
        WriteFile(dir.File("BIOS.ROM"), bios);
        std::vector<uint8_t> flash = ErasedFlash();
        for (uint32_t i = 0; i < 0x1000; i++) flash[0x30000 + i] = uint8_t(i);  // data elsewhere
        const std::string image = dir.File("flash.img");
        WriteFile(image, flash);

        // The top sector is write-protected for this run: its bytes time out
        // one by one, so the copy cannot finish before the kill however late
        // the test gets to it (the first three quarters program at full speed).
        Spawned copy({"0"}, dir.path(), image, {{"TORVANE_FLASH_PROTECT", "31"}});
        // One mark after the byte at each 4 KB step: after n marks the first
        // (n - 1) * 4096 + 1 bytes are programmed.
        ASSERT_TRUE(copy.WaitForMarks("Flash BIOS: ", '.', marks, 60000)) << copy.output;
        copy.Kill();
        kills++;
        ASSERT_EQ(copy.killedBySignal, SIGKILL);
        size_t programmed = (marks - 1) * 4096 + 1;

        std::vector<uint8_t> after = ReadFile(image);
        ASSERT_EQ(after.size(), flash.size());
        for (size_t i = 0; i < programmed; i++)
            ASSERT_EQ(after[kBiosBase + i], bios[i]) << "flash byte " << std::hex << kBiosBase + i << " after "
                                                     << std::dec << marks << " marks";
        for (uint32_t i = 0; i < kBiosBase; i++) ASSERT_EQ(after[i], flash[i]) << "flash byte " << std::hex << i;

        // The next run opens the image and leaves the programmed bytes as they are.
        RunOptions look;
        look.env["TORVANE_FLASH_IMAGE"] = image;
        look.cwd = dir.path();
        look.input = "Q";
        RunResult r = RunProgram(FLASHPROG_PROGRAM, look);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        std::vector<uint8_t> again = ReadFile(image);
        EXPECT_TRUE(std::equal(after.begin(), after.end(), again.begin()));

        // And a complete copy puts the whole BIOS there.
        RunOptions batch = look;
        batch.input.clear();
        batch.args = {"0"};
        r = RunProgram(FLASHPROG_PROGRAM, batch);
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("ErrorCount = 0\r\n"), std::string::npos);
        std::vector<uint8_t> done = ReadFile(image);
        ASSERT_EQ(done.size(), flash.size());
        EXPECT_TRUE(std::equal(bios.begin(), bios.end(), done.begin() + kBiosBase));
        EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + kBiosBase, done.begin()));
    }
    robust::AddFigure("faults.kills", kills);
}

namespace {

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// The modes a new pseudo-terminal starts with, which PtySession's line has
// before the program changes them.
termios FreshLineModes() {
    int master = -1, slave = -1;
    termios t{};
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(slave, &t);
        close(master);
        close(slave);
    }
    return t;
}

}  // namespace

// On a pseudo-terminal: the program puts the line in raw mode while it
// runs; after SIGINT (its Ctrl+C), SIGTERM or SIGHUP, at the main menu or
// inside a typed line, the line's modes are back as they were.
TEST(Stops, SignalsRestoreTheTerminal) {
    struct Case {
        int sig;
        std::string keys;   // typed before the signal
        std::string wait;   // text the program shows then
    };
    const std::vector<Case> cases = {
        {SIGINT, "", "Enter Selection"},
        {SIGTERM, "", "Enter Selection"},
        {SIGHUP, "", "Enter Selection"},
        {SIGINT, "P", "Enter Window Size between 8K and 16384K: "},
        {SIGTERM, "P12", "Enter Window Size between 8K and 16384K: 12"},
        {SIGHUP, "2", "Odd and Random Features Menu"},
    };
    unsigned sent = 0;
    for (const Case& c : cases) {
        TempDir dir;
        RunOptions options;
        options.cwd = dir.path();
        options.env["TORVANE_FLASH_IMAGE"] = dir.File("flash.img");
        PtySession session(FLASHPROG_PROGRAM, options);
        ASSERT_TRUE(session.WaitFor("Enter Selection", 20000)) << session.output();
        termios during{};
        ASSERT_EQ(tcgetattr(session.masterFd(), &during), 0);
        EXPECT_EQ(during.c_lflag & ICANON, 0u) << "the program runs the terminal raw";
        session.Send(c.keys);
        ASSERT_TRUE(session.WaitFor(c.wait, 10000)) << session.output();
        session.Signal(c.sig);
        sent++;
        int status = session.Wait(10000);
        termios after{};
        ASSERT_EQ(tcgetattr(session.masterFd(), &after), 0);
        EXPECT_TRUE(SameModes(after, FreshLineModes())) << "signal " << c.sig << " after keys '" << c.keys << "'";
        if (c.sig == SIGINT) {
            EXPECT_EQ(status, 3);
            EXPECT_NE(session.output().find("Exiting after CTRL+C"), std::string::npos);
        } else {
            EXPECT_EQ(status, -1) << "ends by the signal itself";
        }
        EXPECT_FALSE(robust::HasSanitizerReport(session.output()));
    }
    robust::AddFigure("faults.signals", sent);
}

// The terminal modes the program found are the ones it restores, not
// merely some cooked mode: start it on a line with unusual settings.
TEST(Stops, SignalRestoresTheExactModes) {
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    options.env["TORVANE_FLASH_IMAGE"] = dir.File("flash.img");
    // stty runs on the line first, then the program, in the same session.
    options.args = {"-c", "stty -echoe -icrnl ixany 2>/dev/null; exec " + std::string(FLASHPROG_PROGRAM)};
    PtySession session("/bin/sh", options);
    ASSERT_TRUE(session.WaitFor("Enter Selection", 20000)) << session.output();
    session.Signal(SIGTERM);
    session.Wait(10000);
    termios after{};
    ASSERT_EQ(tcgetattr(session.masterFd(), &after), 0);
    EXPECT_EQ(after.c_iflag & ICRNL, 0u);
    EXPECT_NE(after.c_iflag & IXANY, 0u);
    EXPECT_EQ(after.c_lflag & ECHOE, 0u);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
}

// A second run on an image that a running flashprog holds is refused with
// status 2 and leaves the image alone; the first run goes on normally.
TEST(Stops, SecondRunOnAHeldImageIsRefused) {
    TempDir dir;
    const std::string image = dir.File("flash.img");
    std::vector<uint8_t> flash = ErasedFlash();
    flash[0x1234] = 0x42;
    WriteFile(image, flash);
    RunOptions first;
    first.cwd = dir.path();
    first.env["TORVANE_FLASH_IMAGE"] = image;
    PtySession holder(FLASHPROG_PROGRAM, first);
    ASSERT_TRUE(holder.WaitFor("Enter Selection", 20000));

    for (const std::string& keys : {std::string("Q"), std::string("8c ")}) {
        RunOptions second = first;
        second.input = keys;
        second.args = {"0"};
        RunResult r = RunProgram(FLASHPROG_PROGRAM, second);
        EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.out.find("Main Menu"), std::string::npos) << "refused before the program starts";
    }
    EXPECT_EQ(ReadFile(image), flash);
    holder.Send("Q");
    EXPECT_EQ(holder.Wait(10000), 0);
    robust::AddFigure("faults.held_image_runs", 2);
}
