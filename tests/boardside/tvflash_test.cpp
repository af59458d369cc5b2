// TVFLASH.BIN and TVRESET.BIN as the board runs them: the real programs on
// boardsim --run-uploads, the host's side played by board_client. Each
// test looks for the slips that would break a load: a frame taken with a
// wrong CRC, a block written at the wrong offset or twice, the digest
// over the wrong range, a speed kept without its confirmation, the flash
// erased when it is not the one supported, the UART not put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "board_client.h"
#include "upload.h"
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

// The chip's configuration registers that a bus trace (TORVANE_TRACE) shows
// written and not written back, at the end, to what they held before the
// first write: "index: first read -> last written" each.
std::string registers_left_changed(const std::string& trace_path) {
    std::map<unsigned, unsigned> before, after;
    unsigned index = 0;
    std::istringstream trace(text_of(read_file(trace_path)));
    std::string op;
    unsigned port = 0, value = 0;
    for (std::string line; std::getline(trace, line);) {
        std::istringstream words(line);
        if (!(words >> op >> std::hex >> port >> value)) continue;
        bool in = op.rfind("in", 0) == 0, out = op.rfind("out", 0) == 0;
        if (out && port == 0x218) {
            index = value;
        } else if ((in || out) && (port == 0x219 || port == 0x21A)) {
            if (in && !after.count(index) && !before.count(index)) before[index] = value;
            if (out) after[index] = value;
        }
    }
    std::string changed;
    for (auto [reg, last] : after)
        if (!before.count(reg) || before[reg] != last) changed += std::to_string(reg) + " ";
    return changed;
}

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
    EXPECT_EQ(f[HeaderVersionAt], HeaderVersion);
    EXPECT_EQ(f[ProtocolVersionAt], ProtocolVersion);
    EXPECT_LE(l1, MaxStage1Length);
    EXPECT_LE(l2, MaxStage2Length);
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
    Bytes file = tvflash();
    const Bytes& hello = b.client.hello().payload;
    ASSERT_EQ(hello.size(), 7u + 4 * 4);  // the four speeds of a 1.8432 MHz clock
    EXPECT_EQ(Bytes(hello.begin(), hello.begin() + 7),
              (Bytes{ProtocolVersion, file[ProgramVersionAt], file[ProgramVersionAt + 1], 12, 0, 0, 4}));
    EXPECT_EQ(b.client.hello().word(7), 115200u);
    EXPECT_EQ(b.client.hello().word(19), 19200u);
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

// Stage 1 takes a P frame only with its CRC right and at the offset it
// expects, and runs stage 2 only when its CRC is the header's. A good
// frame of a type without a handler is let pass. Then the
// blocks: any inside the BIOS area at a 64-byte unit written where it
// says and acknowledged, each unit once (a block partly written already
// writes only its new units); a wrong CRC answered N once until next
// moves; offsets and lengths outside the rules answered N and never
// written; the digest over exactly the BIOS area.
TEST(Tvflash, FramesAndBlocksTakenOnlyWhereTheyBelong) {
    Board b;
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(b.client.change_speed(115200));
    Bytes file = tvflash();
    uint16_t l1 = stage1_length(file);
    Bytes part(file.begin() + l1 - 2, file.begin() + l1 + 64);  // offset 0, 64 bytes
    part[0] = part[1] = 0;
    Bytes bad_crc = make_frame(StagePartFrame, part);
    bad_crc.back() ^= 0x80;
    b.sim.send(bad_crc);
    EXPECT_EQ(b.client.next(milliseconds(300)).type, 0) << "a P frame with a wrong CRC was answered";
    Bytes wrong = file;
    wrong[l1 + 100] ^= 0x01;  // stage 2 that its header's CRC refuses
    ASSERT_TRUE(b.client.send_stage2(wrong));
    b.client.send(RunFrame);
    Frame n = b.client.await(NakFrame, milliseconds(1000));
    EXPECT_EQ(n.type, NakFrame);
    EXPECT_EQ(n.word(0), 0u);
    ASSERT_TRUE(b.client.load_stage2(file));
    ASSERT_TRUE(b.client.take_ident());
    ASSERT_TRUE(b.client.erase());

    Bytes bios = pattern(BiosAreaSize, 6);
    Bytes other = bios;
    for (uint8_t& byte : other) byte = uint8_t(~byte);
    Bytes area(BiosAreaSize, 0xFF);  // what the BIOS area should hold
    auto answer = [&](const Bytes& frame) {
        b.sim.send(frame);
        return b.client.next(milliseconds(300));
    };
    // A(offset, length, next) for a block taken; `from` is where its bytes
    // should land (bios, or other where none of its units were written).
    auto expect_ack = [&](const Frame& a, uint32_t offset, uint32_t length, uint32_t next) {
        EXPECT_EQ(a.type, AckFrame);
        EXPECT_EQ(a.payload, (Bytes{uint8_t(offset), uint8_t(offset >> 8), uint8_t(offset >> 16), 0, uint8_t(length),
                                    uint8_t(length >> 8), uint8_t(next), uint8_t(next >> 8), uint8_t(next >> 16), 0}));
    };
    auto good = [&](const Bytes& from, uint32_t offset, uint32_t length, uint32_t next) {
        SCOPED_TRACE(offset);
        expect_ack(answer(block_frame(from, offset, length)), offset, length, next);
    };
    auto expect_nak = [&](const Frame& nak, uint32_t next) {
        EXPECT_EQ(nak.type, NakFrame);
        EXPECT_EQ(nak.word(0), next);
    };
    // A good frame of a type stage 2 has no handler for is let pass.
    EXPECT_EQ(answer(make_frame(0xFE)).type, 0) << "a frame of a type without a handler was answered";
    good(bios, 0, 1024, 1024);
    Bytes damaged = block_frame(bios, 1024);
    damaged[600] ^= 0x04;
    expect_nak(answer(damaged), 1024);
    EXPECT_EQ(answer(damaged).type, 0) << "N sent twice before next moved";
    good(bios, 2048, 1024, 1024);  // above the hole: written, next stays
    good(bios, 1024, 128, 1152);
    // Partly written already: only its units not yet written are programmed.
    good(other, 1024, 1024, 3072);
    good(other, 0, 1024, 3072);  // a resend with other bytes: nothing written
    good(bios, 0xFFC0, 128, 3072);  // across sectors 1CH and 1DH
    std::copy(bios.begin(), bios.begin() + 1152, area.begin());
    std::copy(other.begin() + 1152, other.begin() + 2048, area.begin() + 1152);
    std::copy(bios.begin() + 2048, bios.begin() + 3072, area.begin() + 2048);
    std::copy(bios.begin() + 0xFFC0, bios.begin() + 0x10040, area.begin() + 0xFFC0);

    // Refused and never written: each answered N(next), next then moved by
    // a good 64-byte block so that the next refusal is answered too.
    struct Refusal {
        uint32_t offset;
        int length;  // data bytes after the offset; -2: a payload of 2 bytes
    };
    const Refusal refusals[] = {
        {0x20020, 64},  {0x20000, 96}, {0x20000, 0},  {0x20000, 32}, {0x3FFC0, 128},
        {0x40000, 64},  {0x20000, -2}, {0xFFFFFFC0, 128},
    };
    uint32_t next = 3072;
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.offset);
        SCOPED_TRACE(r.length);
        Bytes payload = le32(r.offset);
        if (r.length < 0) payload.resize(2);
        for (int i = 0; i < r.length; i++) payload.push_back(uint8_t(i));
        expect_nak(answer(make_frame(BlockFrame, payload)), next);
        good(bios, next, 64, next + 64);
        std::copy(bios.begin() + next, bios.begin() + next + 64, area.begin() + next);
        next += 64;
    }

    Frame d = b.client.digest();
    EXPECT_EQ(d.word(0), Crc32(area.data(), BiosAreaSize));
    EXPECT_EQ(d.word(4), BiosAreaSize);
    ASSERT_TRUE(b.client.exit()) << b.events();
    EXPECT_TRUE(b.flash() == expected_flash(b, area));
}

// The speed changes only when both ends confirm it at the new speed:
// without the host's C, and without its next frame after B's C, the board
// goes back to 9600 and says H again, flag 0 set. A speed it does not offer
// is answered with the current one. 10 s without a frame in stage 1 end
// the run at the monitor's speed, with the UART as the monitor left it.
TEST(Tvflash, SpeedKeptOnlyWhenConfirmed) {
    Board b;
    ASSERT_TRUE(b.start());
    EXPECT_EQ(b.client.hello().payload[5], 0);
    b.client.send(SpeedFrame, le32(115200));
    EXPECT_EQ(b.client.await(SpeedFrame, milliseconds(1000)).word(0), 115200u);
    Frame h = b.client.await(HelloFrame, milliseconds(3000));  // the host stayed at 9600
    ASSERT_EQ(h.type, HelloFrame);
    EXPECT_EQ(h.payload[5] & HelloAfterFailedSpeed, HelloAfterFailedSpeed);

    ASSERT_TRUE(b.client.change_speed(115200));
    ASSERT_TRUE(b.sim.set_speed(9600));  // no frame after the board's C
    h = b.client.await(HelloFrame, milliseconds(3000));
    ASSERT_EQ(h.type, HelloFrame);
    EXPECT_EQ(h.payload[5] & HelloAfterFailedSpeed, HelloAfterFailedSpeed);

    b.client.send(SpeedFrame, le32(14400));
    EXPECT_EQ(b.client.await(SpeedFrame, milliseconds(1000)).word(0), 9600u);
    EXPECT_EQ(text_of(b.sim.receive_until(":", milliseconds(13000))).back(), ':');
    EXPECT_TRUE(b.sim.wait_event(kMonitorUart)) << b.events();
    EXPECT_TRUE(b.flash() == b.flash_before);
}

// A chip that is not a Torvane, or a flash that does not answer 01H ADH
// (here: wired to another chip select, so that the window reads FFH):
// refused in I, nothing erased or written, only X taken; the chip's
// registers as they were.
TEST(Tvflash, FlashRefusedUnlessTorvaneAndSupported) {
    struct Case {
        const char* variable;
        const char* value;
        Bytes ident;
    };
    const Case cases[] = {
        {"TORVANE_CHIP_ID", "4321", {1, 0x21, 0x43, 0, 0, 0, NotTorvane}},
        {"TORVANE_FLASH_CS", "1", {1, 0x34, 0x12, 0xFF, 0xFF, 0, FlashNotSupported}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        setenv(c.variable, c.value, 1);
        Board b;
        std::string trace = b.sim.dir().File("trace");
        setenv("TORVANE_TRACE", trace.c_str(), 1);
        bool reached = b.reach_stage2();
        unsetenv(c.variable);
        unsetenv("TORVANE_TRACE");
        ASSERT_TRUE(reached);
        EXPECT_EQ(b.client.ident().payload, c.ident);
        b.client.send(EraseFrame);
        EXPECT_EQ(b.client.next(milliseconds(1000)).payload, c.ident);
        Bytes bios = pattern(BiosAreaSize, 2);
        b.sim.send(block_frame(bios, 0));
        EXPECT_EQ(b.client.next(milliseconds(1000)).payload, c.ident);
        ASSERT_TRUE(b.client.exit());
        EXPECT_FALSE(b.has_event("flash erase")) << b.events();
        EXPECT_FALSE(b.has_event("flash programmed")) << b.events();
        EXPECT_TRUE(b.flash() == b.flash_before);
        b.sim.stop();  // the trace written out
        EXPECT_EQ(registers_left_changed(trace), "");  // the window registers and 5AH put back
    }
}

// A sector whose erase never ends (DQ5) and a byte that does not program
// end the job with F naming the address; after it the board erases and
// writes nothing more, answers F again, and takes D and X.
TEST(Tvflash, FailuresReportedWithTheirAddress) {
    struct Case {
        const char* variable;
        const char* value;
        uint8_t code;
        uint32_t address;
    };
    const Case cases[] = {
        {"TORVANE_FLASH_STUCK_SECTOR", "29", EraseFailed, 0x1D0000},
        {"TORVANE_FLASH_STUCK_BYTE", "1C0410", ByteNotProgrammed, 0x1C0410},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        setenv(c.variable, c.value, 1);
        Board b;
        bool reached = b.reach_stage2();
        unsetenv(c.variable);
        ASSERT_TRUE(reached);
        Bytes bios = pattern(BiosAreaSize, 8);
        b.client.send(EraseFrame);
        if (c.code == ByteNotProgrammed) {
            ASSERT_EQ(b.client.await(EraseFrame, milliseconds(8000)).type, EraseFrame);
            b.sim.send(block_frame(bios, 0));
            EXPECT_EQ(b.client.next(milliseconds(500)).word(6), 1024u);
            b.sim.send(block_frame(bios, 1024));
        }
        Frame f = b.client.await(FailureFrame, milliseconds(10000));
        ASSERT_EQ(f.type, FailureFrame) << b.events();
        EXPECT_EQ(f.payload[0], c.code);
        EXPECT_EQ(f.word(1), c.address);
        b.client.send(EraseFrame);
        EXPECT_EQ(b.client.next(milliseconds(1000)).payload, f.payload);
        b.sim.send(block_frame(bios, 2048));
        EXPECT_EQ(b.client.next(milliseconds(1000)).payload, f.payload);
        EXPECT_EQ(b.client.digest().type, DigestFrame);
        ASSERT_TRUE(b.client.exit());
        Bytes flash = b.flash();
        // Nothing beyond what failed was touched.
        uint32_t untouched = c.code == EraseFailed ? 0x1E0000 : BiosAreaBase + 2048;
        EXPECT_TRUE(std::equal(flash.begin() + untouched, flash.end(),
                               c.code == EraseFailed ? b.flash_before.begin() + untouched : Bytes(kFlashSize, 0xFF).begin() + untouched));
        EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + BiosAreaBase, b.flash_before.begin()));
    }
}

// TVRESET.BIN resets the board through port 92H: the monitor signs on again.
TEST(Tvreset, ResetsTheBoardThroughPort92) {
    Sim sim;
    ASSERT_TRUE(sim.start({"--run-uploads", "--seed", "5"}) && sim.connect());
    ASSERT_TRUE(upload(sim, "TVRESET.BIN", read_file(TVRESET_BIN)));
    sim.send("g 70:0\n\r");
    EXPECT_TRUE(sim.wait_event("board reset by port 92H"));
    std::string got = text_of(sim.receive_until("\r\n:\r\n:", milliseconds(3000)));
    EXPECT_NE(got.find("Torvane boot monitor"), std::string::npos) << got;
}
