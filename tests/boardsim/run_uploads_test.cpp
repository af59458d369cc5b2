// boardsim --run-uploads: what is uploaded runs on the board's emulated
// processor, with the UART on the line and the flash behind its windows.
// The programs are tests/boardsim/programs, built by torvane_flat_binary.
#include <gtest/gtest.h>

#include <algorithm>

#include "upload.h"
#include "wire.h"

using namespace std::chrono;

namespace {

Bytes program(const std::string& name) { return read_file(std::string(BOARDSIM_PROGRAMS) + "/" + name + ".bin"); }

// A board that runs uploads, connected; the program uploaded and started
// with the host's end at `host_speed`. False when something of it failed.
bool run(Sim& sim, const std::string& name, uint32_t host_speed, const std::vector<std::string>& args = {}) {
    std::vector<std::string> all = {"--run-uploads", "--seed", "7"};
    all.insert(all.end(), args.begin(), args.end());
    Bytes file = program(name);
    if (file.empty()) return false;
    if (!sim.start(all) || !sim.connect() || !upload(sim, name + ".bin", file)) return false;
    // The monitor's echo does not depend on the host's speed; the program's
    // bytes do, from its first.
    if (!sim.set_speed(host_speed)) return false;
    sim.send("g 70:0\r");
    return text_of(sim.receive_until("g 70:0\r\n", milliseconds(1000))) == "g 70:0\r\n";
}

bool has_event(const Sim& sim, const std::string& start) {
    std::vector<std::string> e = sim.events();
    return std::any_of(e.begin(), e.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

class RunUploads : public ::testing::Test {
protected:
    void SetUp() override {
        if (program("echo").empty()) GTEST_SKIP() << "no 16-bit tool chain: the board's programs are not built";
    }
};

}  // namespace

TEST_F(RunUploads, EchoRunsAndReturnsToTheMonitor) {
    Sim sim;
    ASSERT_TRUE(run(sim, "echo", 115200));
    EXPECT_EQ(text_of(sim.receive_until("echo ready\r\n", milliseconds(2000))), "echo ready\r\n");
    sim.send("hello");
    EXPECT_EQ(text_of(sim.receive(5, milliseconds(1000))), "hello");
    sim.send("q");
    EXPECT_EQ(text_of(sim.receive_until("bye\r\n:", milliseconds(1000))), "bye\r\n:");
    EXPECT_TRUE(sim.wait_event("program start 0070:0000"));
    EXPECT_TRUE(sim.wait_event("uart speed 115200 divisor 1"));
    EXPECT_TRUE(has_event(sim, "program returned after "));
    // The monitor has the line again.
    sim.set_speed(9600);
    sim.send("dls\r");
    EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(1000))), "dls\r\ndls segment: 1234\r\n:");
}
