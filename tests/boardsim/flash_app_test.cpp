// The flash application (first "g 70:0") and the reset program (the next
// one) over the real pseudo-terminal.
#include <gtest/gtest.h>

#include "upload.h"
#include "wire.h"

using namespace std::chrono;

namespace {

constexpr size_t kFlashSize = 0x200000;
constexpr size_t kBios = 0x1C0000;

// Uploads a program and starts it; returns what came within `wait`.
Bytes start_program(Sim& sim, milliseconds wait = milliseconds(200)) {
    EXPECT_TRUE(upload(sim, "dorn.bin", pattern(100)));
    sim.send("g 70:0\n\r");
    sim.receive_until("g 70:0\r\n", milliseconds(1000));
    return sim.receive_quiet(wait);
}

uint8_t packet_reply(Sim& sim, const Bytes& packet) {
    sim.send(packet);
    Bytes r = sim.receive(1, milliseconds(1000));
    return r.empty() ? 0 : r[0];
}

}  // namespace

TEST(FlashApp, StreamOf4096PacketsLandsInTheTop256K) {
    Sim sim;
    std::string image = sim.dir().File("flash.img");
    ASSERT_TRUE(sim.start({"--flash", image}));
    ASSERT_TRUE(sim.connect());
    EXPECT_EQ(start_program(sim, milliseconds(100)), Bytes{ACK});
    // One more ACK shortly after, for the sender's ACK wait.
    EXPECT_EQ(sim.receive(1, milliseconds(1000)), Bytes{ACK});

    Bytes bios = pattern(262144, 11);
    for (size_t k = 0; k < 4096; ++k) {
        Bytes data(bios.begin() + static_cast<long>(64 * k), bios.begin() + static_cast<long>(64 * k + 64));
        ASSERT_EQ(packet_reply(sim, simple_packet(static_cast<uint8_t>(k + 1), data)), ACK) << k;
    }
    sim.send_byte(EOT);
    EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(1000))), "\x06\r\n:");
    ASSERT_TRUE(sim.wait_event("flash written 262144 bytes complete"));
    EXPECT_TRUE(sim.wait_event("packet 0 ack", milliseconds(0)));  // packet 256, 512, ... 4096

    Bytes flash = read_file(image);
    ASSERT_EQ(flash.size(), kFlashSize);
    EXPECT_TRUE(std::equal(bios.begin(), bios.end(), flash.begin() + kBios));
    EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + kBios, [](uint8_t b) { return b == 0xFF; }));

    // The next started program is the reset program.
    sim.send("g 70:0\n\r");
    EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(1000))), "g 70:0\r\n\r\n:");
    EXPECT_TRUE(sim.wait_event("reset-program start"));
}

TEST(FlashApp, BadChecksumsDuplicatesAndSequenceErrors) {
    Sim sim;
    std::string image = sim.dir().File("flash.img");
    // An image holding old bytes everywhere: the stream's sectors are erased
    // first, the rest is left alone.
    write_file(image, Bytes(kFlashSize, 0x00));
    ASSERT_TRUE(sim.start({"--flash", image}));
    ASSERT_TRUE(sim.connect());
    start_program(sim, milliseconds(700));  // both ACKs

    Bytes a = pattern(64, 1), b = pattern(64, 2), c = pattern(64, 3);
    Bytes bad = simple_packet(1, a);
    bad[66] ^= 0x5A;
    EXPECT_EQ(packet_reply(sim, bad), NAK);
    EXPECT_EQ(packet_reply(sim, simple_packet(1, a)), ACK);
    EXPECT_EQ(packet_reply(sim, simple_packet(1, a)), ACK);  // duplicate
    EXPECT_EQ(packet_reply(sim, simple_packet(3, c)), NAK);  // 2 is missing
    EXPECT_EQ(packet_reply(sim, simple_packet(2, b)), ACK);
    // A packet cut short is NAKed after a quiet moment, then sent whole.
    Bytes p3 = simple_packet(3, c);
    sim.send(Bytes(p3.begin(), p3.begin() + 40));
    EXPECT_EQ(sim.receive(1, milliseconds(1000)), Bytes{NAK});
    // Packet 4 with its SOH damaged: its number 4 looks like EOT, but more
    // bytes follow at once, so it is noise, NAKed once the line is quiet;
    // the stream goes on.
    EXPECT_EQ(packet_reply(sim, p3), ACK);
    Bytes d = pattern(64, 4);
    Bytes p4 = simple_packet(4, d);
    p4[0] = 0x03;
    EXPECT_EQ(packet_reply(sim, p4), NAK);
    p4[0] = SOH;
    EXPECT_EQ(packet_reply(sim, p4), ACK);
    sim.send_byte(EOT);
    EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(1000))), "\x06\r\n:");
    ASSERT_TRUE(sim.wait_event("flash written 256 bytes incomplete"));

    Bytes flash = read_file(image);
    ASSERT_EQ(flash.size(), kFlashSize);
    Bytes expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), c.begin(), c.end());
    expected.insert(expected.end(), d.begin(), d.end());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin() + kBios));
    EXPECT_TRUE(std::all_of(flash.begin() + kBios + 256, flash.end(), [](uint8_t x) { return x == 0xFF; }));
    EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + kBios, [](uint8_t x) { return x == 0x00; }));
    for (const char* e : {"packet 1 nak checksum", "packet 1 dup", "packet 3 nak sequence", "packet ? nak timeout",
                          "packet ? nak noise"})
        EXPECT_TRUE(sim.wait_event(e, milliseconds(0))) << e;
}

// boardsim ended in the middle of a stream: what the board wrote so far is
// still told, as at the stream's other ends (a test reads the count there).
TEST(FlashApp, AStreamCutByTheEndOfBoardsimTellsWhatWasWritten) {
    Sim sim;
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.connect());
    start_program(sim, milliseconds(700));  // both ACKs
    for (uint8_t k = 1; k <= 2; ++k) ASSERT_EQ(packet_reply(sim, simple_packet(k, pattern(64, k))), ACK);
    sim.stop();
    const std::vector<std::string> e = sim.events();
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e[e.size() - 2], "flash written 128 bytes incomplete exit");
    EXPECT_EQ(e.back(), "exit signal TERM");
}

TEST(FlashApp, StartSigns) {
    struct Case {
        const char* sign;
        Bytes first;      // within 200 ms of the start
        Bytes then;       // in the next second
    };
    const Case cases[] = {
        {"ack", {ACK}, {ACK}},
        {"nak", {NAK}, {ACK}},
        {"esc", {ESC, '\r', '\n', ':'}, {}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        Sim sim;
        ASSERT_TRUE(sim.start({"--start-sign", c.sign}));
        ASSERT_TRUE(sim.connect());
        EXPECT_EQ(start_program(sim), c.first) << c.sign;
        EXPECT_EQ(sim.receive_quiet(milliseconds(1000), milliseconds(1000)), c.then) << c.sign;
        EXPECT_TRUE(sim.wait_event(std::string("flash-app start ") + c.sign)) << c.sign;
    }
}

TEST(FlashApp, ForcedNaksAndEsc) {
    Sim sim;
    std::string image = sim.dir().File("flash.img");
    ASSERT_TRUE(sim.start({"--flash", image, "--packet-nak", "2", "--packet-esc", "3"}));
    ASSERT_TRUE(sim.connect());
    start_program(sim, milliseconds(700));
    Bytes a = pattern(64, 1), b = pattern(64, 2);
    for (uint8_t n : {1, 2}) {
        const Bytes& data = n == 1 ? a : b;
        EXPECT_EQ(packet_reply(sim, simple_packet(n, data)), NAK);
        EXPECT_EQ(packet_reply(sim, simple_packet(n, data)), NAK);
        EXPECT_EQ(packet_reply(sim, simple_packet(n, data)), ACK);
    }
    // Packet 3 is NAKed twice like every packet, then answered ESC: the
    // stream ends and the monitor prompts.
    Bytes p3 = simple_packet(3, pattern(64, 3));
    EXPECT_EQ(packet_reply(sim, p3), NAK);
    EXPECT_EQ(packet_reply(sim, p3), NAK);
    sim.send(p3);
    EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(1000))), "\x1b\r\n:");
    ASSERT_TRUE(sim.wait_event("flash written 128 bytes incomplete esc"));
    Bytes flash = read_file(image);
    ASSERT_EQ(flash.size(), kFlashSize);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), flash.begin() + kBios));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), flash.begin() + kBios + 64));
    EXPECT_TRUE(std::all_of(flash.begin() + kBios + 128, flash.end(), [](uint8_t x) { return x == 0xFF; }));
}

TEST(FlashApp, ImageOfAnotherSizeIsRefused) {
    TempDir dir;
    std::string image = dir.File("flash.img");
    write_file(image, Bytes(1000, 0));
    std::string error;
    EXPECT_EQ(run_boardsim({"--link", dir.File("tty"), "--flash", image, "--timeout", "2"}, seconds(5), &error), 3);
    EXPECT_NE(error.find("2097152"), std::string::npos) << error;
    EXPECT_EQ(read_file(image).size(), 1000u);
}

TEST(FlashApp, PlayOrderChoosesTheRoleOfEachStart) {
    Sim sim;
    ASSERT_TRUE(sim.start({"--play", "reset,flash"}));
    ASSERT_TRUE(sim.connect());
    ASSERT_TRUE(upload(sim, "a.bin", pattern(10)));
    sim.send("g 70:0\n\r");
    EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(1000))), "g 70:0\r\n\r\n:");
    EXPECT_TRUE(sim.wait_event("reset-program start"));
    sim.send("g 70:0\n\r");
    EXPECT_EQ(text_of(sim.receive_until("\x06", milliseconds(1000))), "g 70:0\r\n\x06");
    EXPECT_TRUE(sim.wait_event("flash-app start ack"));
}
