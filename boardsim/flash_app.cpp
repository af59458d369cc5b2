#include "flash_app.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "board.h"

namespace boardsim {

namespace {

constexpr uint8_t ACK = 0x06, NAK = 0x15, ESC = 0x1B;
constexpr size_t kPacketSize = 67;
// The sender drains the line and then waits about a second for a further
// ACK; this one comes in that window.
constexpr auto kReadyAckDelay = std::chrono::milliseconds(500);
// How long the application waits for the stream to begin, and for the next
// packet once it has begun, before it gives up and returns to the monitor.
constexpr auto kStartWait = std::chrono::seconds(180);
constexpr auto kStreamWait = std::chrono::seconds(10);

}  // namespace

FlashApp::FlashApp(Board& board) : Program(board), scanner_(kPacketSize, board.options().baud, false) {
    // Until the stream begins, stray bytes (the CR behind "g 70:0\n") are
    // only skipped.
    scanner_.set_ignore_noise(true);
}

void FlashApp::enter(Time now) {
    give_up_ = now + kStartWait;
    switch (board_.options().start_sign) {
        case StartSign::Ack:
            board_.send_byte(ACK);
            board_.event("flash-app start ack");
            ready_ack_ = now + kReadyAckDelay;
            break;
        case StartSign::Nak:
            board_.send_byte(NAK);
            board_.event("flash-app start nak");
            ready_ack_ = now + kReadyAckDelay;
            break;
        case StartSign::Esc:
            // No image to be streamed: the application ends at once.
            board_.send_byte(ESC);
            board_.event("flash-app start esc");
            done_ = true;
            board_.return_to_monitor();
            break;
        case StartSign::None:
            board_.event("flash-app start none");
            break;
    }
}

void FlashApp::on_byte(uint8_t byte, Time now) {
    if (done_) return;
    bool was_busy = scanner_.busy();
    FrameScanner::Got got = scanner_.on_byte(byte, now);
    if (!was_busy && scanner_.busy()) {
        // The stream (or its end) has begun.
        ready_ack_ = kNever;
        give_up_ = now + kStreamWait;
    }
    handle(got, now);
}

void FlashApp::on_time(Time now) {
    if (done_) return;
    if (now >= ready_ack_) {
        ready_ack_ = kNever;
        board_.send_byte(ACK);
        board_.event("flash-app ready ack");
    }
    FrameScanner::Got got = scanner_.on_time(now);
    if (got != FrameScanner::Got::Nothing) {
        handle(got, now);
        return;
    }
    if (!scanner_.busy() && now >= give_up_) {
        board_.event("stream timeout");
        finish("timeout");
    }
}

Time FlashApp::wakeup() const {
    if (done_) return kNever;
    return std::min({ready_ack_, give_up_, scanner_.wakeup()});
}

void FlashApp::handle(FrameScanner::Got got, Time now) {
    if (got == FrameScanner::Got::Nothing || got == FrameScanner::Got::Cancel) return;
    give_up_ = now + kStreamWait;
    switch (got) {
        case FrameScanner::Got::Nothing:
        case FrameScanner::Got::Cancel: return;
        case FrameScanner::Got::Frame:
            scanner_.set_ignore_noise(false);
            handle_packet(now);
            return;
        case FrameScanner::Got::Eot:
            board_.send_byte(ACK);
            board_.event("stream eot");
            finish(nullptr);
            return;
        case FrameScanner::Got::Cut:
            // A packet cut short: bytes were lost on the line.
            board_.send_byte(NAK);
            board_.event("packet ? nak timeout");
            return;
        case FrameScanner::Got::Purged:
            board_.send_byte(NAK);
            board_.event("packet ? nak noise");
            return;
    }
}

void FlashApp::handle_packet(Time /*now*/) {
    const uint8_t* p = scanner_.frame().data();
    uint8_t number = p[1];
    std::string id = "packet " + std::to_string(number);
    uint8_t sum = 0;
    for (int i = 2; i < 66; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    if (sum != p[66]) {
        board_.send_byte(NAK);
        board_.event(id + " nak checksum");
        return;
    }
    uint8_t expected = static_cast<uint8_t>(last_ + 1);
    if (taken_ > 0 && number == last_) {
        // The sender missed our ACK and sent it again: acknowledge, write once.
        board_.send_byte(ACK);
        board_.event(id + " dup");
        return;
    }
    if (number != expected) {
        board_.send_byte(NAK);
        board_.event(id + " nak sequence");
        return;
    }
    const Options& o = board_.options();
    if (arrivals_ < o.packet_nak) {
        ++arrivals_;
        board_.send_byte(NAK);
        board_.event(id + " nak forced");
        return;
    }
    if (o.packet_esc != 0 && taken_ + 1 == o.packet_esc) {
        board_.send_byte(ESC);
        board_.event(id + " esc");
        finish("esc");
        return;
    }
    if (taken_ >= kBiosPackets) {
        // The top 256 KB are full; more would run past the end of the flash.
        board_.send_byte(ESC);
        board_.event(id + " esc overflow");
        finish("esc");
        return;
    }
    uint8_t* flash = board_.flash();
    if (taken_ == 0) {
        // Erase the four 64 KB sectors before the first write.
        std::memset(flash + kBiosBase, 0xFF, kBiosPackets * 64);
        board_.event("flash erased 1C0000-1FFFFF");
    }
    std::memcpy(flash + kBiosBase + 64 * taken_, p + 2, 64);
    ++taken_;
    arrivals_ = 0;
    last_ = number;
    board_.send_byte(ACK);
    board_.event(id + " ack");
}

void FlashApp::finish(const char* how) {
    done_ = true;
    std::string line = "flash written " + std::to_string(taken_ * 64) + " bytes " +
                       (taken_ == kBiosPackets ? "complete" : "incomplete");
    if (how != nullptr) line += std::string(" ") + how;
    board_.event(line);
    board_.return_to_monitor();
}

}  // namespace boardsim
