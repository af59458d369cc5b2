// The real romsend against boardsim --run-uploads: the board runs what
// romsend uploads. Here the reset program is given where the Dorn
// application belongs (a new user's swap): the board runs it, it resets
// the board through port 92H, and romsend never sees the flash
// application's start sign. The board also reads the speed romsend set on
// its end of the line (9600 bit/s) against its UART's (115,200).
#include <gtest/gtest.h>

#include <algorithm>

#include "processes.h"

using namespace std::chrono_literals;

TEST(Program, SwappedFilesRunTheResetProgramInsteadOfTheFlashApplication) {
    const std::string reset_program = std::string(BOARDSIM_PROGRAMS) + "/reset92.bin";
    Bytes reset = read_file(reset_program);
    if (reset.empty()) GTEST_SKIP() << "no 16-bit tool chain: the board's programs are not built";
    Scenario s(262144, {"--run-uploads"});
    ASSERT_TRUE(s.sim.ready());
    std::string swapped = s.dir.Write("reset.bin", reset);
    RunOptions o;
    o.limit = 20s;
    o.reset_when_connected = &s.sim;
    // The sign-on after the program's reset: behind the upload's progress
    // (its last marks: EOT, 'C', the end of the batch) and the prompt.
    o.stop_when = "EC*\r\n:\r\nTorvane boot monitor";
    o.stop_signal = SIGTERM;
    RunResult r = run_romsend({swapped, s.bios_path, s.dorn_path}, s.sim.link(), o);
    EXPECT_EQ(r.out.find("loaded"), std::string::npos) << r.out;
    std::vector<std::string> e = s.sim.events();
    auto at = [&](const std::string& line) { return std::find(e.begin(), e.end(), line) - e.begin(); };
    auto end = static_cast<std::ptrdiff_t>(e.size());
    EXPECT_LT(at("ymodem file stored name=reset.bin length=" + std::to_string(reset.size())), at("program start 0070:0000"));
    EXPECT_LT(at("program start 0070:0000"), at("uart speed mismatch host 9600 uart 115200"));
    EXPECT_LT(at("uart speed mismatch host 9600 uart 115200"), at("board reset by port 92H"));
    EXPECT_LT(at("board reset by port 92H"), end);
    EXPECT_EQ(at("flash-app start ack"), end);  // the built-in flash application never ran
}
