// The pieces of romsend's side of our board-side program's protocol, in
// process: the CRC-32, the frames on a noisy line, the program header, the
// choice of speed, and the Go-back-N window against a board that follows
// the protocol's rules over a line with its pace and its errors.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "block_window.h"
#include "crc32.h"
#include "frames.h"
#include "program_header.h"
#include "speed_change.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Crc32, CheckValueAndRunningUpdate) {
    EXPECT_EQ(crc32_of("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_of("", 0), 0u);
    // In two pieces as in one.
    const uint32_t reg = crc32_update(kCrc32Start, "1234", 4);
    EXPECT_EQ(crc32_final(crc32_update(reg, "56789", 5)), 0xCBF43926u);
}

Bytes encode(uint8_t type, const Bytes& payload) {
    Bytes out(kFrameMax);
    out.resize(frame_encode(type, payload.data(), static_cast<uint16_t>(payload.size()), out.data()));
    return out;
}

// What the reader gives back of `line`, one byte each millisecond.
std::vector<Frame> decode(const Bytes& line, FrameReader& reader, uint32_t from_ms = 0) {
    std::vector<Frame> frames;
    uint32_t t = from_ms;
    for (uint8_t b : line) {
        reader.push(b, t++);
        Frame f;
        while (reader.next(&f)) frames.push_back(f);
    }
    return frames;
}

TEST(Frames, LayoutOnTheLine) {
    const Bytes f = encode('A', {0x00, 0x04, 0x00, 0x00});
    ASSERT_EQ(f.size(), 12u);
    EXPECT_EQ(f[0], 0x01);
    EXPECT_EQ(f[1], 'A');
    EXPECT_EQ(f[2], 4);
    EXPECT_EQ(f[3], 0);
    EXPECT_EQ(get_le32(f.data() + 8), crc32_of(f.data() + 1, 7));
}

// Every single changed byte of a frame loses that frame and no other; the
// reader finds the next one behind the noise before it.
TEST(Frames, CorruptedFramesAreDroppedAndTheNextIsFound) {
    Bytes payload(1024);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);
    const Bytes big = encode('B', payload), small = encode('A', {1, 2, 3, 4});
    for (size_t at = 0; at < big.size(); at += (at < 16 || at > big.size() - 8) ? 1 : 97) {
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
            SCOPED_TRACE(testing::Message() << "byte " << at << " flipped by " << int(flip));
            Bytes line = {'\r', 0x01, 0x01};  // noise before, a stray SOH too
            Bytes bad = big;
            bad[at] ^= flip;
            line.insert(line.end(), bad.begin(), bad.end());
            line.insert(line.end(), small.begin(), small.end());
            line.insert(line.end(), big.begin(), big.end());
            FrameReader reader(50);
            const std::vector<Frame> got = decode(line, reader);
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0].type, 'A');
            EXPECT_EQ(got[0].length, 4);
            EXPECT_EQ(got[1].type, 'B');
            ASSERT_EQ(got[1].length, 1024);
            EXPECT_EQ(memcmp(got[1].payload, payload.data(), 1024), 0);
            EXPECT_GE(reader.discarded(), 1u);
        }
    }
}

TEST(Frames, LengthAboveTheLimitAndAGapDiscard) {
    Bytes line = {0x01, 'B', 0x05, 0x04};  // length 1029
    const Bytes good = encode('X', {});
    line.insert(line.end(), good.begin(), good.end());
    FrameReader reader(50);
    std::vector<Frame> got = decode(line, reader);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 'X');

    // Half a frame, then 60 ms of silence: the rest, when it comes, is no frame.
    FrameReader gap(50);
    const Bytes f = encode('A', {9, 9, 9, 9});
    Bytes head(f.begin(), f.begin() + 6), tail(f.begin() + 6, f.end());
    EXPECT_TRUE(decode(head, gap, 0).empty());
    EXPECT_TRUE(decode(tail, gap, 66).empty());
    EXPECT_EQ(decode(f, gap, 100).size(), 1u);
}

// ------------------------------------------------------------ the header

void put32(Bytes& b, size_t at, uint32_t v) { put_le32(b.data() + at, v); }

// A flash program of L1 = 64 bytes and L2 = 100, everything right.
Bytes flash_program(const char* magic = "TVFLASH") {
    Bytes b(164);
    b[0] = 0xEB;
    b[1] = 0x1E;
    memcpy(b.data() + 2, magic, 7);
    b[9] = 0x1A;
    b[10] = 1;
    b[11] = 1;
    b[12] = 0;
    b[13] = 3;
    put_le16(b.data() + 14, 64);
    put32(b, 16, 100);
    for (size_t i = 32; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
    put32(b, 20, crc32_of(b.data() + 64, 100));
    put32(b, 24, crc32_of(b.data(), 24));
    return b;
}

void reseal(Bytes& b) { put32(b, 24, crc32_of(b.data(), 24)); }

TEST(ProgramHeader, KindsAndWhatMakesAHeaderBad) {
    struct Case {
        const char* what;
        Bytes file;
        ProgramKind kind;
        const char* reason;  // a part of the reason, for BadHeader
    };
    std::vector<Case> cases;
    cases.push_back({"ours, whole", flash_program(), ProgramKind::Flash, ""});
    {
        Bytes reset = flash_program("TVRESET");
        put32(reset, 16, 0);
        put32(reset, 20, 0);
        put_le16(reset.data() + 14, 164);
        reseal(reset);
        cases.push_back({"our reset program", reset, ProgramKind::Reset, ""});
    }
    cases.push_back({"the supplier's", Bytes(300, 0x90), ProgramKind::Other, ""});
    cases.push_back({"shorter than a magic", Bytes{0xEB, 0x1E, 'T'}, ProgramKind::Other, ""});
    {
        Bytes b = flash_program();
        b[30] = 1;  // outside what the header's CRC covers: still ours
        cases.push_back({"reserved bytes set", b, ProgramKind::Flash, ""});
    }
    {
        Bytes b = flash_program();
        b[26] ^= 0x10;
        cases.push_back({"header CRC wrong", b, ProgramKind::BadHeader, "wrong CRC-32"});
    }
    {
        Bytes b = flash_program();
        b[14] ^= 1;  // L1 changed, the CRC left
        cases.push_back({"L1 changed under the CRC", b, ProgramKind::BadHeader, "wrong CRC-32"});
    }
    {
        Bytes b = flash_program();
        b[10] = 2;
        reseal(b);
        cases.push_back({"header version 2", b, ProgramKind::BadHeader, "version 2"});
    }
    {
        Bytes b = flash_program();
        b[11] = 9;
        reseal(b);
        cases.push_back({"protocol 9", b, ProgramKind::BadHeader, "protocol 9"});
    }
    {
        Bytes b = flash_program();
        put_le16(b.data() + 14, 2049);
        reseal(b);
        cases.push_back({"L1 above 2048", b, ProgramKind::BadHeader, "first stage of 2049"});
    }
    {
        Bytes b = flash_program();
        put32(b, 16, 61441);
        reseal(b);
        cases.push_back({"L2 above 60 KB", b, ProgramKind::BadHeader, "second stage of 61441"});
    }
    {
        Bytes b = flash_program();
        b.push_back(0);
        cases.push_back({"a byte more than L1 + L2", b, ProgramKind::BadHeader, "the file holds 165"});
    }
    {
        Bytes b = flash_program();
        b.resize(163);
        cases.push_back({"a byte short", b, ProgramKind::BadHeader, "the file holds 163"});
    }
    {
        Bytes b = flash_program();
        b[100] ^= 0x04;
        cases.push_back({"stage 2 changed", b, ProgramKind::BadHeader, "stage 2 the CRC-32"});
    }
    {
        Bytes b = flash_program();
        b.resize(20);
        cases.push_back({"cut inside the header", b, ProgramKind::BadHeader, "cut short"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramHeader h;
        char reason[300] = "";
        const ProgramKind kind = read_program_header(c.file.data(), c.file.size(),
                                                     static_cast<int64_t>(c.file.size()), &h, reason, sizeof reason);
        EXPECT_EQ(kind, c.kind) << reason;
        if (c.kind == ProgramKind::BadHeader) {
            EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << reason;
        }
        if (c.kind == ProgramKind::Flash) {
            EXPECT_EQ(h.stage1_length, 64u);
            EXPECT_EQ(h.stage2_length, 100u);
            EXPECT_EQ(h.minor, 3);
        }
    }
}

// ------------------------------------------------------------ the speed

bool takes_all(uint32_t) { return true; }
bool takes_up_to_57600(uint32_t s) { return s <= 57600; }

TEST(Speed, HelloAndTheSpeedAskedFor) {
    Frame f;
    f.type = frame_type::kHello;
    const uint8_t payload[] = {1, 0, 3, 12, 0, 1, 3, 0x00, 0xC2, 0x01, 0x00, 0x00, 0xE1, 0x00, 0x00, 0x00, 0x96, 0x00, 0x00};
    f.length = sizeof payload;
    memcpy(f.payload, payload, sizeof payload);
    Hello h;
    ASSERT_TRUE(parse_hello(f, &h));
    EXPECT_EQ(h.divisor, 12);
    EXPECT_TRUE(h.after_failure);
    ASSERT_EQ(h.count, 3);
    EXPECT_EQ(h.speeds[0], 115200u);
    EXPECT_EQ(h.speeds[2], 38400u);
    f.length = sizeof payload - 1;  // a speed cut short
    EXPECT_FALSE(parse_hello(f, &h));

    Hello offered;
    offered.count = 4;
    const uint32_t speeds[] = {115200, 57600, 38400, 19200};
    memcpy(offered.speeds, speeds, sizeof speeds);
    struct Case {
        uint32_t cap, below;
        bool (*takes)(uint32_t);
        uint32_t want;
    };
    const Case cases[] = {
        {0xFFFFFFFF, 0, takes_all, 115200},       {0xFFFFFFFF, 0, takes_up_to_57600, 57600},
        {38400, 0, takes_all, 38400},             {9600, 0, takes_all, kMonitorSpeed},
        {0xFFFFFFFF, 115200, takes_all, 57600},   {0xFFFFFFFF, 19200, takes_all, kMonitorSpeed},
        {50000, 0, takes_all, 38400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cap " << c.cap << " below " << c.below);
        EXPECT_EQ(choose_speed(offered, c.cap, c.below, c.takes), c.want);
    }
    Hello none;  // a board whose clock makes none of the speeds
    EXPECT_EQ(choose_speed(none, 0xFFFFFFFF, 0, takes_all), kMonitorSpeed);
}

// ------------------------------------------------------------ the window

// A board that follows the protocol's rules for B frames, a line paced at
// 115,200 bit/s with its errors in both directions, and romsend's window,
// on one clock in milliseconds.
struct WindowRun {
    static constexpr uint32_t kBlockMs = 90;  // 1036 bytes at 115,200 bit/s
    static constexpr uint32_t kReplyMs = 2;
    uint32_t blocks = 256;
    // Which sends of which blocks arrive corrupted, which answers are lost.
    std::function<bool(uint32_t index, int send)> corrupt = [](uint32_t, int) { return false; };
    std::function<bool(int answer)> lose_answer = [](int) { return false; };

    uint32_t took_ms = 0;
    std::vector<uint32_t> written;  // blocks in the order the board wrote them
    int most_out = 0;               // blocks sent and not yet acknowledged, at most
    uint32_t resent = 0;
    bool finished = false;

    void run() {
        struct OnLine {
            uint32_t at, index;
            bool good;
        };
        struct Answer {
            uint32_t at;
            bool ack;
            uint32_t offset;
        };
        std::deque<OnLine> to_board;
        std::deque<Answer> to_host;
        std::vector<int> sends(blocks, 0);
        BlockWindow window(blocks);
        uint32_t board_next = 0;
        bool nak_sent = false;  // N(next) once until next moves
        uint32_t line_free = 0;
        int answers = 0;
        for (uint32_t now = 0; now < 600000 && !window.done(); ++now) {
            uint32_t index;
            while ((line_free <= now + 2 * kBlockMs) && window.next_to_send(&index)) {
                const uint32_t start = std::max(line_free, now);
                line_free = start + kBlockMs;
                to_board.push_back({line_free, index, !corrupt(index, sends[index]++)});
                window.sent(index, line_free);
                most_out = std::max<int>(most_out, static_cast<int>(index + 1 - window.acked()));
            }
            while (!to_board.empty() && to_board.front().at <= now) {
                const OnLine b = to_board.front();
                to_board.pop_front();
                const uint32_t offset = b.index * BlockWindow::kBlockSize;
                Answer a{now + kReplyMs, true, 0};
                if (b.good && offset == board_next * BlockWindow::kBlockSize) {
                    written.push_back(b.index);
                    ++board_next;
                    nak_sent = false;
                    a.offset = board_next * BlockWindow::kBlockSize;
                } else if (b.good && b.index < board_next) {
                    a.offset = board_next * BlockWindow::kBlockSize;
                } else if (!nak_sent) {
                    nak_sent = true;
                    a = {now + kReplyMs, false, board_next * BlockWindow::kBlockSize};
                } else {
                    continue;
                }
                if (!lose_answer(answers++)) to_host.push_back(a);
            }
            while (!to_host.empty() && to_host.front().at <= now) {
                const Answer a = to_host.front();
                to_host.pop_front();
                if (a.ack) window.acknowledged(a.offset, now);
                else window.refused(a.offset, now);
            }
            window.check_stall(now);
            took_ms = now;
        }
        finished = window.done();
        resent = window.resent();
    }
};

void expect_written_once_in_order(const WindowRun& r) {
    ASSERT_EQ(r.written.size(), r.blocks);
    for (uint32_t i = 0; i < r.blocks; ++i) ASSERT_EQ(r.written[i], i);
}

TEST(BlockWindow, CleanLineKeepsTheLineBusy) {
    WindowRun r;
    r.run();
    ASSERT_TRUE(r.finished);
    expect_written_once_in_order(r);
    EXPECT_EQ(r.resent, 0u);
    EXPECT_LE(r.most_out, static_cast<int>(BlockWindow::kWindow));
    // The line's own time for 256 blocks, and the last reply.
    EXPECT_LE(r.took_ms, 256 * WindowRun::kBlockMs + 10);
}

// A corrupted block is answered N at once: the host goes back without
// waiting for its stall timer.
TEST(BlockWindow, AnNGoesBackAtOnce) {
    WindowRun r;
    r.corrupt = [](uint32_t index, int send) { return index == 40 && send == 0; };
    r.run();
    ASSERT_TRUE(r.finished);
    expect_written_once_in_order(r);
    EXPECT_GE(r.resent, 1u);
    // The blocks on the line behind it, the resend: well below a stall.
    EXPECT_LE(r.took_ms, 256 * WindowRun::kBlockMs + 5 * WindowRun::kBlockMs);
}

// The N lost too (or the resend corrupted again, which the board answers
// with silence): the stall timer brings the host back.
TEST(BlockWindow, ALostAnswerEndsInTheStallTimer) {
    WindowRun r;
    r.corrupt = [](uint32_t index, int send) { return index == 40 && send < 2; };
    r.run();
    ASSERT_TRUE(r.finished);
    expect_written_once_in_order(r);
    EXPECT_GE(r.took_ms, 256 * WindowRun::kBlockMs + BlockWindow::kStallMs);
    EXPECT_LE(r.took_ms, 256 * WindowRun::kBlockMs + BlockWindow::kStallMs + 8 * WindowRun::kBlockMs);

    WindowRun lost;
    lost.lose_answer = [](int answer) { return answer == 100; };
    lost.corrupt = [](uint32_t index, int send) { return index == 99 && send == 0; };
    lost.run();
    ASSERT_TRUE(lost.finished);
    expect_written_once_in_order(lost);
}

TEST(BlockWindow, NoisyLineInBothDirections) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        WindowRun r;
        r.corrupt = [&rng](uint32_t, int) { return std::uniform_real_distribution<>(0, 1)(rng) < 0.3; };
        r.lose_answer = [&rng](int) { return std::uniform_real_distribution<>(0, 1)(rng) < 0.05; };
        r.run();
        ASSERT_TRUE(r.finished);
        expect_written_once_in_order(r);
        EXPECT_LE(r.most_out, static_cast<int>(BlockWindow::kWindow));
        EXPECT_GT(r.resent, 0u);
    }
}

}  // namespace
