/*
 * Builds and checks CRC-framed messages and drives a board through a whole flash load over a
 * simulated serial line. Received bytes gather in pending_, where parse cuts out good frames; next
 * waits for one, and await sets frames of other types aside in skipped_, which erase later reads.
 * The usual order is start, change_speed, load_stage2, take_ident, erase, send_blocks, digest and
 * exit, as each step relies on the state the one before left on the board. speed_ follows the
 * host's line speed and paces send_blocks.
 */
#include "board_client.h"

#include <algorithm>

#include "upload.h"

using namespace std::chrono;
using namespace boardside;

uint32_t Frame::word(size_t at) const {
    // A payload too short gives all ones, so a missing answer does not match the speed or offset a
    // caller compares it with.
    if (payload.size() < at + 4) return 0xFFFFFFFF;
    return uint32_t(payload[at]) | uint32_t(payload[at + 1]) << 8 | uint32_t(payload[at + 2]) << 16 |
           uint32_t(payload[at + 3]) << 24;
}

Bytes le32(uint32_t value) { return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)}; }

Bytes make_frame(uint8_t type, const Bytes& payload) {
    Bytes f = {FrameStart, type, uint8_t(payload.size()), uint8_t(payload.size() >> 8)};
    f.insert(f.end(), payload.begin(), payload.end());
    // The CRC covers type, length and payload but not the start byte, and is taken before it is
    // appended. A 2-byte payload makes a 10-byte frame with the CRC over 5 bytes.
    Bytes crc = le32(Crc32(f.data() + 1, uint32_t(f.size() - 1)));
    f.insert(f.end(), crc.begin(), crc.end());
    return f;
}

// The caller must keep offset + BlockSize within bios; there is no check here.
Bytes block_frame(const Bytes& bios, uint32_t offset) {
    Bytes payload = le32(offset);
    payload.insert(payload.end(), bios.begin() + offset, bios.begin() + offset + BlockSize);
    return make_frame(BlockFrame, payload);
}

uint16_t stage1_length(const Bytes& tvflash) {
    return tvflash.size() < HeaderSize ? 0 : uint16_t(tvflash[Stage1LengthAt] | tvflash[Stage1LengthAt + 1] << 8);
}

// A frame from the bytes that came: the hunt for SOH, a wrong length or
// CRC dropping that SOH alone.
bool BoardClient::parse(Frame& frame) {
    for (;;) {
        auto soh = std::find(pending_.begin(), pending_.end(), FrameStart);
        pending_.erase(pending_.begin(), soh);
        if (pending_.size() < 4) return false;
        size_t length = pending_[2] | pending_[3] << 8;
        // Refused before waiting for the payload, since a damaged length could otherwise hold the
        // parser back for up to 65535 bytes.
        if (length > MaxPayload) {
            pending_.erase(pending_.begin());
            continue;
        }
        if (pending_.size() < length + FrameOverhead) return false;
        uint32_t crc = Crc32(pending_.data() + 1, uint32_t(length + 3));
        Frame f;
        f.payload.assign(pending_.begin() + 4, pending_.begin() + 4 + long(length));
        f.type = pending_[1];
        // A second Frame serves only to read the four CRC bytes through word().
        Frame check;
        check.payload.assign(pending_.begin() + 4 + long(length), pending_.begin() + 8 + long(length));
        if (check.word(0) != crc) {
            pending_.erase(pending_.begin());
            continue;
        }
        pending_.erase(pending_.begin(), pending_.begin() + 8 + long(length));
        frame = f;
        return true;
    }
}

Frame BoardClient::next(milliseconds timeout) {
    // The deadline is fixed once, so noise that keeps arriving cannot extend the wait. A frame cut
    // off by the timeout stays in pending_ for the next call.
    auto end = steady_clock::now() + timeout;
    Frame frame;
    while (!parse(frame)) {
        auto left = duration_cast<milliseconds>(end - steady_clock::now());
        if (left.count() <= 0) return Frame();
        Bytes got = sim_.receive(1, std::min(left, milliseconds(20)));
        pending_.insert(pending_.end(), got.begin(), got.end());
    }
    return frame;
}

Frame BoardClient::await(uint8_t type, milliseconds timeout) {
    auto end = steady_clock::now() + timeout;
    for (;;) {
        auto left = duration_cast<milliseconds>(end - steady_clock::now());
        if (left.count() <= 0) return Frame();
        Frame f = next(left);
        // Type 0 means next ran out of time, so it is handed on rather than put in skipped_.
        if (f.type == type || f.type == 0) return f;
        skipped_.push_back(f);
    }
}

void BoardClient::drain(milliseconds quiet) {
    sim_.receive_quiet(quiet);
    pending_.clear();
}

// The monitor's yload, each frame sent again on a NAK or no answer (a noisy
// line), up to 10 times. Not inlined: GCC 12 takes the name's known length
// for an overflow in the header's vector (-Wstringop-overflow, a false one).
[[gnu::noinline]] static bool upload_stage1(Sim& sim, const std::string& name, const Bytes& file) {
    sim.send("yload 70:0\n\r");
    sim.receive_until("yload 70:0\r\n", milliseconds(1000));
    sim.receive_quiet(milliseconds(600));
    auto ask = [&](const Bytes& frame) {
        for (int tries = 0; tries < 10; tries++) {
            sim.send(frame);
            Bytes reply = sim.receive(1, milliseconds(1000));
            if (!reply.empty() && reply[0] == ACK) {
                // More may follow the ACK of the header (block number 0) or of EOT, so it is read
                // off here, lest the next ask take it for its answer.
                if (frame[0] != SOH || frame[1] == 0) sim.receive_quiet(milliseconds(20));
                return true;
            }
            // Clears the rest of a garbled or late answer before the frame is sent again.
            sim.receive_quiet(milliseconds(50));
        }
        return false;
    };
    if (!ask(ymodem_header(name, long(file.size())))) return false;
    for (size_t i = 1; i <= ymodem_block_count(file); ++i)
        if (!ask(ymodem_block(file, i))) return false;
    if (!ask(Bytes{EOT})) return false;
    // Sent once without looking for an ACK; the monitor's prompt decides the result.
    sim.send(ymodem_end_of_batch());
    return text_of(sim.receive_until(":", milliseconds(1000))).back() == ':';
}

// The waits for what the board does (its hello, the erase, the read-back)
// are several times what it takes: the board runs in real time on an
// emulated processor, which a loaded test machine slows; the protocol's
// own timing (the confirm window, the blocks' resends) is kept.
bool BoardClient::start(const Bytes& tvflash) {
    Bytes stage1(tvflash.begin(), tvflash.begin() + stage1_length(tvflash));
    if (stage1.empty() || !upload_stage1(sim_, "TVFLASH.BIN", stage1)) return false;
    sim_.send("g 70:0\n\r");
    hello_ = await(HelloFrame, milliseconds(10000));
    return hello_.type == HelloFrame;
}

bool BoardClient::change_speed(uint32_t speed) {
    send(SpeedFrame, le32(speed));
    // A speed the board does not offer is answered with its current one: 14400 asked at 9600
    // brings 9600, and the host's end is left unswitched.
    if (await(SpeedFrame, milliseconds(5000)).word(0) != speed) return false;
    sim_.receive_quiet(milliseconds(5));
    if (!sim_.set_speed(speed)) return false;
    speed_ = speed;
    // Bytes from before the switch must not be joined to those at the new speed.
    pending_.clear();
    for (int i = 0; i < 10; i++) {
        send(ConfirmFrame, le32(speed));
        if (await(ConfirmFrame, milliseconds(100)).word(0) == speed) return true;
    }
    return false;
}

bool BoardClient::send_stage2(const Bytes& tvflash) {
    uint16_t l1 = stage1_length(tvflash);
    for (size_t offset = l1; offset < tvflash.size();) {
        size_t count = std::min<size_t>(StagePartMax, tvflash.size() - offset);
        // Offsets on the wire count from the start of stage 2 and have 16 bits. With l1 at 3000
        // and a first part of 200 bytes, the part carries 0 and its A must name 200.
        Bytes payload = {uint8_t(offset - l1), uint8_t((offset - l1) >> 8)};
        payload.insert(payload.end(), tvflash.begin() + long(offset), tvflash.begin() + long(offset + count));
        int tries = 0;
        for (;; tries++) {
            if (tries == 30) return false;
            send(StagePartFrame, payload);
            Frame a = next(milliseconds(300));
            // An A for an earlier part does not match, so it uses up a try and the part is sent
            // again.
            if (a.type == AckFrame && a.word(0) == offset + count - l1) break;
        }
        offset += count;
    }
    return true;
}

bool BoardClient::load_stage2(const Bytes& tvflash) {
    if (!send_stage2(tvflash)) return false;
    send(RunFrame);
    // If the board refuses stage 2 with N, that frame goes to skipped_ and the call fails after
    // the 5 s.
    return await(RunFrame, milliseconds(5000)).type == RunFrame;
}

bool BoardClient::take_ident() {
    ident_ = await(IdentFrame, milliseconds(10000));
    return ident_.type == IdentFrame;
}

bool BoardClient::erase() {
    send(EraseFrame);
    Frame e = await(EraseFrame, milliseconds(40000));
    std::vector<uint8_t> sectors;
    // The sector reports come before the closing E, so await has put them in skipped_. They must
    // be these four in this order; clearing the list keeps them out of a later erase.
    for (const Frame& f : skipped_)
        if (f.type == SectorErasedFrame && f.payload.size() == 1) sectors.push_back(f.payload[0]);
    skipped_.clear();
    return e.type == EraseFrame && sectors == std::vector<uint8_t>{0x1C, 0x1D, 0x1E, 0x1F};
}

bool BoardClient::send_blocks(const Bytes& bios, uint32_t from, unsigned window) {
    uint32_t acked = from, sent = from;
    auto last_move = steady_clock::now();
    // The 12 is the frame's 8 bytes plus the 4 of the offset, at 10 bits a byte on the line. A
    // 1024-byte block at 115200 takes 89930 microseconds.
    auto block_time = microseconds((BlockSize + 12) * 10 * 1000000ull / speed_);
    auto line_free = steady_clock::now();
    while (acked < bios.size()) {
        // Lets one block queue behind the one on the line. With 90 ms blocks, two go at 0 ms,
        // line_free becomes 180, and the third waits until 90 ms.
        if (sent < bios.size() && sent < acked + window * BlockSize && steady_clock::now() + block_time >= line_free) {
            sim_.send(block_frame(bios, sent));
            sent += BlockSize;
            line_free = std::max(line_free, steady_clock::now()) + block_time;
        }
        Frame f = next(milliseconds(5));
        if (f.type == AckFrame && f.word(0) > acked) {
            acked = f.word(0);
            last_move = steady_clock::now();
        } else if (f.type == NakFrame) {
            // Goes back to the offset the board names; last_move is left alone, as an N is no
            // progress.
            sent = f.word(0);
        } else if (f.type == FailureFrame) {
            // The F frame is not kept, so a test that wants its code and address must await it
            // itself.
            return false;
        }
        if (steady_clock::now() - last_move > milliseconds(500)) {
            sent = acked;
            last_move = steady_clock::now();
        }
    }
    return true;
}

Frame BoardClient::digest() {
    send(DigestFrame);
    // With no answer the frame has type 0 and its words read as all ones.
    return await(DigestFrame, milliseconds(20000));
}

bool BoardClient::exit() {
    send(ExitFrame);
    bool answered = await(ExitFrame, milliseconds(5000)).type == ExitFrame;
    // Done even when X went unanswered, and before the prompt is read, because the monitor talks
    // at 9600.
    sim_.set_speed(9600);
    speed_ = 9600;
    std::string prompt = text_of(sim_.receive_until(":", milliseconds(10000)));
    return answered && prompt.size() >= 1 && prompt.back() == ':';
}
