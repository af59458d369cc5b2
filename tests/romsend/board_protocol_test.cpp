// The pieces of romsend's side of our board-side program's protocol, in
// process: the CRC-32, the frames on a noisy line, the program header, the
// choice of speed, and the selective-repeat window against a board that follows
// the protocol's rules over a line with its pace and its errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "block_window.h"
#include "frames.h"
#include "our_programs.h"
#include "program_header.h"
#include "protocol.h"
#include "speed_change.h"

namespace {

using namespace boardside;

TEST(Crc32, CheckValue) {
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
    // A byte of every value: the whole table takes part.
    Bytes all(256);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(Crc32(all.data(), 256), 0x29058C73u);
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
    EXPECT_EQ(get_le32(f.data() + 8), Crc32(f.data() + 1, 7));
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

// A flash program of L1 = 64 bytes and L2 = 100, version 0.3, everything right.
Bytes flash_program() { return our_program("TVFLASH", 64, 100, 3); }

TEST(ProgramHeader, KindsAndWhatMakesAHeaderBad) {
    struct Case {
        const char* what;
        Bytes file;
        ProgramKind kind;
        const char* reason;  // a part of the reason, for BadHeader
    };
    std::vector<Case> cases;
    cases.push_back({"ours, whole", flash_program(), ProgramKind::Flash, ""});
    cases.push_back({"our reset program", our_program("TVRESET", 164, 0), ProgramKind::Reset, ""});
    cases.push_back({"the supplier's", Bytes(300, 0x90), ProgramKind::Other, ""});
    cases.push_back({"shorter than a magic", Bytes{0xEB, 0x1E, 'T'}, ProgramKind::Other, ""});
    {
        Bytes b = flash_program();
        b[30] = 1;  // outside what the header's CRC covers: still ours
        cases.push_back({"reserved bytes set", b, ProgramKind::Flash, ""});
    }
    {
        Bytes b = flash_program();
        b[HeaderCrcAt + 2] ^= 0x10;
        cases.push_back({"header CRC wrong", b, ProgramKind::BadHeader, "wrong CRC-32"});
    }
    {
        Bytes b = flash_program();
        b[Stage1LengthAt] ^= 1;  // L1 changed, the CRC left
        cases.push_back({"L1 changed under the CRC", b, ProgramKind::BadHeader, "wrong CRC-32"});
    }
    {
        Bytes b = flash_program();
        b[HeaderVersionAt] = 2;
        reseal_header(b);
        cases.push_back({"header version 2", b, ProgramKind::BadHeader, "version 2"});
    }
    {
        Bytes b = flash_program();
        b[ProtocolVersionAt] = 9;
        reseal_header(b);
        cases.push_back({"protocol 9", b, ProgramKind::BadHeader, "protocol 9"});
    }
    {
        Bytes b = flash_program();
        put_le16(b.data() + Stage1LengthAt, 2049);
        reseal_header(b);
        cases.push_back({"L1 above 2048", b, ProgramKind::BadHeader, "first stage of 2049"});
    }
    {
        Bytes b = flash_program();
        put_le32(b.data() + Stage2LengthAt, 61441);
        reseal_header(b);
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
    f.type = HelloFrame;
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

// A board that follows the protocol's rules for B frames (each 64-byte
// unit written once, the answers in the order the frames came, N(next)
// once until next moves), a line paced at 115,200 bit/s with its errors in
// both directions, and romsend's window, on one clock in milliseconds.
struct WindowRun {
    static constexpr uint32_t kBytes = BiosAreaSize;
    static constexpr uint32_t kUnits = kBytes / BlockUnit;
    static constexpr uint32_t kReplyMs = 2;
    // The line's time in microseconds for a frame of `payload` bytes.
    static uint32_t frame_us(uint32_t payload) { return (payload + 8) * 10 * 1000000ull / 115200; }
    // Which sends arrive corrupted (by offset, length, the how-manieth send
    // of its units), which answers (A or N) are lost.
    std::function<bool(uint32_t offset, uint32_t length, int send)> corrupt = [](uint32_t, uint32_t, int) {
        return false;
    };
    std::function<bool(int answer, bool ack)> lose_answer = [](int, bool) { return false; };

    uint32_t took_ms = 0;
    std::vector<int> writes = std::vector<int>(kUnits, 0);  // each unit's writes on the board
    std::vector<uint32_t> lengths;  // the length of every block sent, in order
    uint32_t most_out = 0;          // bytes sent and not yet answered, at most
    uint32_t resent = 0, lost = 0;
    bool finished = false;
    bool rules_kept = true;  // every block at a unit, inside the area, 64..1024 bytes

    void run() {
        struct OnLine {
            uint32_t at_ms;
            BlockWindow::Block block;
            bool good;
        };
        struct Answer {
            uint32_t at_ms;
            bool ack;
            uint32_t offset, length, next;
        };
        std::deque<OnLine> to_board;
        std::deque<Answer> to_host;
        std::vector<int> sends(kUnits, 0);
        BlockWindow window(kBytes);
        uint32_t board_next = 0;
        bool nak_sent = false;
        uint64_t line_free_us = 0;
        int answers = 0;
        for (uint32_t now = 0; now < 600000 && !window.done(); ++now) {
            BlockWindow::Block block;
            while (line_free_us <= uint64_t(now) * 1000 + 2 * frame_us(1028) && window.next_to_send(&block)) {
                rules_kept = rules_kept && block.offset % 64 == 0 && block.length % 64 == 0 && block.length >= 64 &&
                             block.length <= 1024 && block.offset + block.length <= kBytes;
                line_free_us = std::max<uint64_t>(line_free_us, uint64_t(now) * 1000) + frame_us(4 + block.length);
                // The how-manieth time any of its units goes.
                int send = 0;
                for (uint32_t u = block.offset / 64; u < (block.offset + block.length) / 64; ++u)
                    send = std::max(send, sends[u]++);
                to_board.push_back({uint32_t(line_free_us / 1000), block, !corrupt(block.offset, block.length, send)});
                window.sent(block, uint32_t(line_free_us / 1000));
                lengths.push_back(block.length);
                most_out = std::max(most_out, window.out_bytes());
            }
            while (!to_board.empty() && to_board.front().at_ms <= now) {
                const OnLine b = to_board.front();
                to_board.pop_front();
                Answer a{now + kReplyMs, true, b.block.offset, b.block.length, 0};
                if (b.good) {
                    for (uint32_t u = b.block.offset / 64; u < (b.block.offset + b.block.length) / 64; ++u)
                        if (writes[u] == 0) writes[u] = 1;
                    const uint32_t before = board_next;
                    while (board_next < kBytes && writes[board_next / 64] != 0) board_next += 64;
                    if (board_next != before) nak_sent = false;
                    a.next = board_next;
                } else if (!nak_sent) {
                    nak_sent = true;
                    a = {now + kReplyMs, false, 0, 0, board_next};
                } else {
                    continue;
                }
                if (!lose_answer(answers++, a.ack)) to_host.push_back(a);
            }
            while (!to_host.empty() && to_host.front().at_ms <= now) {
                const Answer a = to_host.front();
                to_host.pop_front();
                if (a.ack) window.acknowledged(a.offset, a.length, a.next, now);
                else window.refused(a.next, now);
            }
            window.check_stall(now);
            took_ms = now;
        }
        finished = window.done() && board_next == kBytes;
        resent = window.resent();
        lost = window.lost();
    }
};

// The board's writes as the protocol has them: every unit exactly once
// (a unit a block brought again is not written), and the window's bounds.
void expect_sound(const WindowRun& r) {
    EXPECT_TRUE(r.finished);
    EXPECT_TRUE(r.rules_kept);
    EXPECT_LE(r.most_out, BlockWindow::kWindowBytes);
    EXPECT_EQ(std::count(r.writes.begin(), r.writes.end(), 1), static_cast<long>(WindowRun::kUnits));
}

// Line time of 256 blocks of 1 KB: the clean line's own limit.
constexpr uint32_t kCleanMs = 256 * 1036 * 10000u / 115200 + 1;

TEST(BlockWindow, CleanLineKeepsTheLineBusyInWholeBlocks) {
    WindowRun r;
    r.run();
    expect_sound(r);
    EXPECT_EQ(r.resent, 0u);
    EXPECT_EQ(r.lengths, std::vector<uint32_t>(256, 1024u));
    EXPECT_LE(r.took_ms, kCleanMs + 10);
}

// A block lost on the way (and the board's N for it): the A of the next
// block names it lost, and it goes again at once, in halves; a run of clean blocks brings the size
// back to 1 KB.
TEST(BlockWindow, ALostBlockGoesAgainAtTheNextAnswer) {
    WindowRun r;
    r.corrupt = [](uint32_t offset, uint32_t, int send) { return offset == 40 * 1024 && send == 0; };
    r.lose_answer = [](int, bool ack) { return !ack; };  // its N lost too: only the A names it
    r.run();
    expect_sound(r);
    EXPECT_EQ(r.lost, 1u);
    EXPECT_EQ(r.resent, 2u);  // the lost 1 KB in two halves
    EXPECT_LE(r.took_ms, kCleanMs + 2 * 90);  // two 1 KB blocks' time: well below a stall
    auto at = std::find(r.lengths.begin(), r.lengths.end(), 512u);
    ASSERT_NE(at, r.lengths.end());
    EXPECT_NE(std::find(at, r.lengths.end(), 1024u), r.lengths.end());
}

// No later answer to name the loss (the last block lost and its N too, or
// the last answers lost): the stall timer sends the oldest out again.
TEST(BlockWindow, NoAnswerEndsInTheStallTimer) {
    WindowRun last;
    last.corrupt = [](uint32_t offset, uint32_t length, int send) {
        return offset + length == WindowRun::kBytes && send == 0;
    };
    last.lose_answer = [](int, bool ack) { return !ack; };
    last.run();
    expect_sound(last);
    EXPECT_GE(last.took_ms, kCleanMs + BlockWindow::kStallMs - 100);
    EXPECT_LE(last.took_ms, kCleanMs + BlockWindow::kStallMs + 100);

    WindowRun lost;
    lost.lose_answer = [](int answer, bool) { return answer == 255; };  // the last A
    lost.run();
    expect_sound(lost);
    EXPECT_GE(lost.took_ms, kCleanMs + BlockWindow::kStallMs - 100);
}

// Bytes changed on the way at 0.1 % and 0.5 % in each direction: every
// unit written once, the sizes come down, and the time stays near what
// the line can carry.
TEST(BlockWindow, NoisyLineInBothDirections) {
    for (double rate : {0.001, 0.005}) {
        for (uint64_t seed : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " seed " << seed);
            std::mt19937_64 rng(seed);
            auto damaged = [&rng, rate](uint32_t bytes) {
                return std::uniform_real_distribution<>(0, 1)(rng) > std::pow(1 - rate, bytes);
            };
            WindowRun r;
            r.corrupt = [&](uint32_t, uint32_t length, int) { return damaged(length + 12); };
            r.lose_answer = [&](int, bool) { return damaged(18); };
            r.run();
            expect_sound(r);
            EXPECT_GT(r.resent, 0u);
            EXPECT_LT(*std::min_element(r.lengths.begin(), r.lengths.end()), 1024u);
            // At 0.5 % a 64-byte block comes whole about 7 times in 10.
            EXPECT_LE(r.took_ms, rate < 0.002 ? 2 * kCleanMs : 4 * kCleanMs);
        }
    }
}

}  // namespace
