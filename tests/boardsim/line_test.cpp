// The line model: pacing at a bit rate, byte errors and drops, the seed;
// the host's speed as the line reads it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "line.h"
#include "run_program.h"

#include "upload.h"
#include "wire.h"

using namespace std::chrono;

TEST(Line, PacedOutputAndInputTakeTheLineTime) {
    Sim sim;
    ASSERT_TRUE(sim.start({"--baud", "19200"}));
    ASSERT_TRUE(sim.connect());
    // Output: the memory display is about 600 bytes, 0.31 s at 1920 bytes/s.
    auto t0 = steady_clock::now();
    sim.send("db 0:0\n\r");
    Bytes display = sim.receive_until("\r\n:", milliseconds(3000));
    double seconds_taken = duration<double>(steady_clock::now() - t0).count();
    ASSERT_GT(display.size(), 500u);
    EXPECT_GE(seconds_taken, (display.size() + 9) / 1920.0 * 0.95);

    // Input: 20 packets of 67 bytes and their 20 answers need at least
    // 20 * 68 / 1920 s.
    ASSERT_TRUE(upload(sim, "dorn.bin", pattern(100)));
    sim.send("g 70:0\n\r");
    sim.receive_until("g 70:0\r\n", milliseconds(1000));
    ASSERT_EQ(sim.receive(2, milliseconds(2000)), (Bytes{ACK, ACK}));
    t0 = steady_clock::now();
    for (uint8_t n = 1; n <= 20; ++n) {
        sim.send(simple_packet(n, pattern(64, n)));
        ASSERT_EQ(sim.receive(1, milliseconds(1000)), Bytes{ACK});
    }
    seconds_taken = duration<double>(steady_clock::now() - t0).count();
    EXPECT_GE(seconds_taken, 20 * 68 / 1920.0 * 0.95);
}

TEST(Line, ErrorsAndDropsActOnReceivedBytesOnly) {
    const std::string text(200, 'A');
    {
        // Every byte loses one bit: no 'A' reaches the monitor's echo, the
        // log still shows what was sent.
        Sim sim;
        ASSERT_TRUE(sim.start({"--error-rate", "1", "--seed", "5"}));
        ASSERT_TRUE(sim.connect());
        sim.send(text);
        std::string echo = text_of(sim.receive_quiet(milliseconds(200)));
        EXPECT_FALSE(echo.empty());
        EXPECT_EQ(echo.find('A'), std::string::npos) << echo;
        EXPECT_EQ(text_of(sim.log()), text);
    }
    {
        Sim sim;
        ASSERT_TRUE(sim.start({"--drop-rate", "1"}));
        ASSERT_TRUE(sim.connect());
        sim.send("dls\n\r");
        EXPECT_EQ(text_of(sim.receive_quiet(milliseconds(200))), "");
        EXPECT_EQ(text_of(sim.log()), "dls\n\r");
    }
    // The same seed gives the same faults.
    std::string echoes[2];
    for (std::string& echo : echoes) {
        Sim sim;
        ASSERT_TRUE(sim.start({"--error-rate", "0.3", "--drop-rate", "0.2", "--seed", "42"}));
        ASSERT_TRUE(sim.connect());
        sim.send(std::string(100, 'a'));
        echo = text_of(sim.receive_quiet(milliseconds(200)));
    }
    EXPECT_EQ(echoes[0], echoes[1]);
    EXPECT_NE(echoes[0], std::string(100, 'a'));
}

// Each speed a sender may set on its end is the one the line reports (the
// UART's rate is compared with it).
TEST(Line, HostSpeedIsTheRateTheHostSet) {
    testsupport::TempDir dir;
    boardsim::Line line;
    std::string error;
    ASSERT_TRUE(line.Open(dir.File("port"), boardsim::LineSettings{}, error)) << error;
    const int fd = open(dir.File("port").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const struct {
        speed_t code;
        uint32_t rate;
    } kRates[] = {{B300, 300},       {B600, 600},       {B1200, 1200},     {B2400, 2400},   {B4800, 4800},
                  {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600}, {B115200, 115200},
                  {B230400, 230400}, {B460800, 460800}, {B921600, 921600}, {B50, 0}};
    for (const auto& r : kRates) {
        termios t;
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        cfsetispeed(&t, r.code);
        cfsetospeed(&t, r.code);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
        EXPECT_EQ(line.HostSpeed(), r.rate) << r.rate;
    }
    close(fd);
}
