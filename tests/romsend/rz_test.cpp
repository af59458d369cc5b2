// romsend's YMODEM sender, as built, against an independent receiver:
// lrzsz's rz --ymodem on a pseudo-terminal made by socat.
//
// How rz differs from the board's monitor, and what the test does about it:
// - rz reads and discards for about 1 s after it starts, then sends one
//   'C': the test waits for that 'C' before it calls ymodem_send_file.
// - rz takes an EOT only when about 1 s of silence follows it; the EOT tries
//   of send_eot follow each other at once (the monitor answers at once), so
//   rz never acknowledges the EOT, and after about 48 s it cancels and
//   deletes the file. The test therefore judges the header and data blocks
//   only, and ends rz by its process id instead of waiting for it.
// - On a plain pseudo-terminal rz's flush at exit can destroy its last
//   bytes; socat's PTY,rawer delivers them all. -y: rz overwrites instead of
//   failing on an existing file.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "input_file.h"
#include "run_program.h"

#include "port.h"
#include "serial.h"
#include "ymodem.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class RzReceiver {
public:
    explicit RzReceiver(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_ / "rz");
        fs::path script = dir_ / "rz.sh";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "echo $$ > '" << (dir_ / "rz.pid").string() << "'\n"
                              << "exec '" << RZ_PROGRAM << "' --ymodem -b -y -vv 2>'" << (dir_ / "rz.log").string()
                              << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        link_ = dir_ / "tty";
        std::string pty = "PTY,link=" + link_.string() + ",rawer";
        std::string exec = "EXEC:" + script.string();
        socat_ = fork();
        if (socat_ == 0) {
            if (chdir((dir_ / "rz").c_str()) != 0) _exit(127);
            execl(SOCAT_PROGRAM, "socat", pty.c_str(), exec.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Ends rz with SIGTERM and waits until it has gone.
    void stop() {
        pid_t rz = rz_pid();
        if (rz <= 0) return;
        kill(rz, SIGTERM);
        for (int i = 0; i < 300 && kill(rz, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
    }
    ~RzReceiver() {
        pid_t rz = rz_pid();
        if (rz > 0) kill(rz, SIGKILL);
        if (socat_ > 0) {
            kill(socat_, SIGTERM);
            waitpid(socat_, nullptr, 0);
        }
    }
    const fs::path& link() const { return link_; }
    bool wait_for_link() {
        for (int i = 0; i < 500; ++i) {
            if (fs::exists(link_)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    pid_t rz_pid() const {
        std::ifstream in(dir_ / "rz.pid");
        long pid = 0;
        in >> pid;
        return static_cast<pid_t>(pid);
    }
    std::string log() const { return read_text(dir_ / "rz.log"); }

private:
    fs::path dir_;
    fs::path link_;
    pid_t socat_ = -1;
};

class AgainstRz : public ::testing::TestWithParam<size_t> {};

TEST_P(AgainstRz, AcknowledgesHeaderAndEveryDataBlock) {
    const size_t length = GetParam();
    testsupport::TempDir folder;
    const fs::path dir = folder.path();

    // The file to send, named relative to the sender's working directory:
    // the header carries the path exactly as given.
    fs::create_directories(dir / "send");
    ASSERT_EQ(chdir((dir / "send").c_str()), 0);
    std::string name = "upload_" + std::to_string(length) + ".bin";
    std::string content(length, '\0');
    for (size_t i = 0; i < length; ++i) content[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    std::ofstream(name, std::ios::binary) << content;

    {
        RzReceiver rz(dir);
        ASSERT_TRUE(rz.wait_for_link());
        setenv("ROMSEND_COM1", rz.link().c_str(), 1);
        ASSERT_TRUE(port_open("COM1"));
        ASSERT_EQ(configure_port(9600), 0);

        // rz's first 'C' (it sends it about 1 s after its start).
        bool asked = false;
        for (int i = 0; i < 1000 && !asked; ++i) {
            uint8_t b;
            asked = read_port_byte(&b) == 1 && b == 'C';
        }
        ASSERT_TRUE(asked) << "rz sent no 'C'; its log:\n" << rz.log();

        testing::internal::CaptureStdout();
        InputFile file;
        const char* reason = nullptr;
        ASSERT_TRUE(open_input_file(name.c_str(), &file, &reason)) << reason;
        int result = ymodem_send_file(file, false);  // rz echoes nothing
        fclose(file.stream);
        std::string out = testing::internal::GetCapturedStdout();
        std::string log = rz.log();

        const size_t blocks = length / 128 + 1;  // an exact multiple gets one more block of 1AH
        EXPECT_EQ(result, 1) << out;
        // The first marks: the header's and every data block's ACK, each at
        // the first attempt (rz's 'C' after the header is drained and echoed
        // before block 1, so it is no mark). What follows belongs to the EOT
        // and the end of batch, which rz does not take (see above).
        std::string marks;
        for (char c : out) {
            if (c == '*' || c == '/' || c == '1') marks.push_back(c);
        }
        EXPECT_EQ(marks.substr(0, blocks + 1), std::string(blocks + 1, '*')) << out;
        EXPECT_EQ(block_number, static_cast<uint8_t>(blocks)) << "the counter wraps with the blocks";
        EXPECT_NE(log.find("Receiving: " + name), std::string::npos) << log;
        // rz counts the blocks it took, modulo 256 as their numbers run.
        std::vector<int> counted, want;
        const std::string counter = "Blocks received: ";
        for (size_t at = log.find(counter); at != std::string::npos; at = log.find(counter, at + 1))
            counted.push_back(std::atoi(log.c_str() + at + counter.size()));
        for (size_t i = 1; i <= blocks; ++i) want.push_back(static_cast<int>(i % 256));
        EXPECT_EQ(counted, want);
        EXPECT_EQ(log.find("Bad CRC"), std::string::npos) << log;
        EXPECT_EQ(log.find("Sync Error"), std::string::npos) << log;

        // rz writes no more than the header's length of a file: ended with
        // SIGTERM it keeps what it took, which must be the file exactly. A
        // length of 0 rz takes as no length at all: it keeps the 1AH block.
        rz.stop();
        fs::path got = dir / "rz" / name;
        ASSERT_TRUE(fs::exists(got)) << log;
        const std::string stored = length == 0 ? std::string(128, '\x1a') : content;
        EXPECT_EQ(fs::file_size(got), stored.size());
        EXPECT_TRUE(read_text(got) == stored) << "rz stored other bytes than were sent";
    }
    // Out of the folder before it goes.
    EXPECT_EQ(chdir("/"), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AgainstRz, ::testing::Values(0, 1, 127, 128, 300, 33000),
                         [](const ::testing::TestParamInfo<size_t>& p) { return "bytes_" + std::to_string(p.param); });

}  // namespace
