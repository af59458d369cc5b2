// TVFLASH.BIN and TVRESET.BIN as the board runs them: the real programs on
// boardsim --run-uploads, the host's side played by board_client. Each
// test looks for the slips that would break a load: a frame taken with a
// wrong CRC, a block written at the wrong offset or twice, the digest
// over the wrong range, a speed kept without its confirmation, the flash
// erased when it is not the one supported, the UART not put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "board_client.h"
#include "wire.h"

using namespace std::chrono;
using namespace boardside;

namespace {

constexpr uint32_t kFlashSize = 0x200000;

Bytes tvflash() { return read_file(TVFLASH_BIN); }

// A board with a flash file whose every byte is a pattern (so that a
// write outside the BIOS area shows), started and connected.
struct Board {
    Sim sim;
    BoardClient client{sim};
    Bytes flash_before = pattern(kFlashSize, 9);

    bool start(const std::vector<std::string>& extra = {}) {
        write_file(sim.dir().File("flash.bin"), flash_before);
        std::vector<std::string> args = {"--run-uploads", "--seed", "5", "--flash", sim.dir().File("flash.bin")};
        args.insert(args.end(), extra.begin(), extra.end());
        return sim.start(args) && sim.connect() && client.start(tvflash());
    }
    // Stage 1 at 115,200 bit/s, stage 2 loaded, the ident taken.
    bool reach_stage2(const std::vector<std::string>& extra = {}) {
        return start(extra) && client.change_speed(115200) && client.load_stage2(tvflash()) && client.take_ident();
    }
    Bytes flash() const { return read_file(sim.dir().File("flash.bin")); }
    std::string events() const {
        std::string all;
        for (const std::string& line : sim.events()) all += line + "\n";
        return all;
    }
    bool has_event(const std::string& start) const {
        std::vector<std::string> e = sim.events();
        return std::any_of(e.begin(), e.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    }
};

// The flash as it should be: the pattern outside the BIOS area, `bios` in it.
Bytes expected_flash(const Board& board, const Bytes& bios) {
    Bytes f = board.flash_before;
    std::copy(bios.begin(), bios.end(), f.begin() + BiosAreaBase);
    return f;
}

const std::string kMonitorUart = "uart at return divisor 12 lcr 03 ier 00 mcr 0B fifos off";

}  // namespace

// The header romsend reads, and the Q frame the entry sends unbuilt.
TEST(TvflashFile, HeaderAndStackRefusalFrame) {
    Bytes f = tvflash();
    ASSERT_GE(f.size(), 64u);
    EXPECT_EQ(f[0], 0xEB);
    EXPECT_EQ(f[1], 0x1E);
    EXPECT_EQ(std::string(f.begin() + 2, f.begin() + 10), std::string("TVFLASH\x1A"));
    uint32_t l1 = stage1_length(f);
    Frame h;
    h.payload = f;
    uint32_t l2 = h.word(Stage2LengthAt);
    EXPECT_LE(l1, MaxStage1Length);
    EXPECT_EQ(l1 + l2, f.size());
    EXPECT_EQ(h.word(Stage2CrcAt), Crc32(f.data() + l1, l2));
    EXPECT_EQ(h.word(HeaderCrcAt), Crc32(f.data(), 24));
    Bytes refusal = make_frame(StackRefusedFrame, {StackInsideProgram});
    EXPECT_NE(std::search(f.begin(), f.begin() + l1, refusal.begin(), refusal.end()), f.begin() + l1);
    Bytes reset = read_file(TVRESET_BIN);
    ASSERT_GE(reset.size(), 32u);
    h.payload = reset;
    EXPECT_EQ(std::string(reset.begin() + 2, reset.begin() + 10), std::string("TVRESET\x1A"));
    EXPECT_EQ(stage1_length(reset), reset.size());
    EXPECT_EQ(h.word(Stage2LengthAt), 0u);
    EXPECT_EQ(h.word(HeaderCrcAt), Crc32(reset.data(), 24));
}

// A whole BIOS at 115,200 bit/s: the digest is the file's, the BIOS area
// holds it, nothing else changed, the UART is the monitor's again.
TEST(Tvflash, WholeBiosAt115200) {
    Board b;
    ASSERT_TRUE(b.start());
    EXPECT_EQ(b.client.hello().payload.size(), 7u + 4 * 4);
    EXPECT_EQ(b.client.hello().word(7), 115200u);
    ASSERT_TRUE(b.client.change_speed(115200));
    ASSERT_TRUE(b.client.load_stage2(tvflash()));
    ASSERT_TRUE(b.client.take_ident());
    EXPECT_EQ(b.client.ident().payload, (Bytes{1, 0x34, 0x12, 0x01, 0xAD, 0, FlashReady}));
    ASSERT_TRUE(b.client.erase());
    Bytes bios = pattern(BiosAreaSize, 4);
    ASSERT_TRUE(b.client.send_blocks(bios));
    Frame d = b.client.digest();
    EXPECT_EQ(d.word(0), Crc32(bios.data(), BiosAreaSize));
    EXPECT_EQ(d.word(4), BiosAreaSize);
    ASSERT_TRUE(b.client.exit()) << b.events();
    EXPECT_TRUE(b.sim.wait_event(kMonitorUart)) << b.events();
    EXPECT_TRUE(b.flash() == expected_flash(b, bios));
}
