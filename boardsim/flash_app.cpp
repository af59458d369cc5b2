#include "flash_app.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "serial_board.h"

namespace boardsim {

namespace {

constexpr uint8_t ACK = 0x06, NAK = 0x15, ESC = 0x1B;
// What --reply-noise sends before an answer: an ACK whose top bit the line
// changed, a byte the host must take for none of the answers.
constexpr uint8_t kStrayByte = 0x86;
constexpr size_t kPacketSize = 67;
// The sender drains the line and then waits about a second for a further
// ACK; this one comes in that window.
constexpr auto kReadyAckDelay = std::chrono::milliseconds(500);
// How long the application waits for the stream to begin, and for the next
// packet once it has begun, before it gives up and returns to the monitor.
constexpr auto kStartWait = std::chrono::seconds(180);
constexpr auto kStreamWait = std::chrono::seconds(10);

}  // namespace

FlashApp::FlashApp(SerialBoard& board) : Program(board), scanner_(kPacketSize, board.options().baud, false) {
    // Until the stream begins, stray bytes (the CR behind "g 70:0\n") are
    // only skipped.
    scanner_.set_ignore_noise(true);
}

void FlashApp::Enter(Time now) {
    give_up_ = now + kStartWait;
    switch (board_.options().start_sign) {
        case StartSign::Ack:
            board_.SendByte(ACK);
            board_.Event("flash-app start ack");
            ready_ack_ = now + kReadyAckDelay;
            break;
        case StartSign::Nak:
            board_.SendByte(NAK);
            board_.Event("flash-app start nak");
            ready_ack_ = now + kReadyAckDelay;
            break;
        case StartSign::Esc:
            // No image to be streamed: the application ends at once.
            board_.SendByte(ESC);
            board_.Event("flash-app start esc");
            done_ = true;
            board_.ReturnToMonitor();
            break;
        case StartSign::None:
            board_.Event("flash-app start none");
            break;
    }
}

void FlashApp::OnByte(uint8_t byte, Time now) {
    if (done_) return;
    bool was_busy = scanner_.Busy();
    FrameScanner::Got got = scanner_.OnByte(byte, now);
    if (!was_busy && scanner_.Busy()) {
        // The stream (or its end) has begun.
        ready_ack_ = kNever;
        give_up_ = now + kStreamWait;
    }
    Handle(got, now);
}

void FlashApp::OnTime(Time now) {
    if (done_) return;
    if (now >= ready_ack_) {
        ready_ack_ = kNever;
        board_.SendByte(ACK);
        board_.Event("flash-app ready ack");
    }
    FrameScanner::Got got = scanner_.OnTime(now);
    if (got != FrameScanner::Got::Nothing) {
        Handle(got, now);
        return;
    }
    if (!scanner_.Busy() && now >= give_up_) {
        board_.Event("stream timeout");
        Finish("timeout");
    }
}

Time FlashApp::Wakeup() const {
    if (done_) return kNever;
    return std::min({ready_ack_, give_up_, scanner_.Wakeup()});
}

void FlashApp::Handle(FrameScanner::Got got, Time now) {
    if (got == FrameScanner::Got::Nothing || got == FrameScanner::Got::Cancel) return;
    give_up_ = now + kStreamWait;
    switch (got) {
        case FrameScanner::Got::Nothing:
        case FrameScanner::Got::Cancel: return;
        case FrameScanner::Got::Frame:
            scanner_.set_ignore_noise(false);
            HandlePacket(now);
            return;
        case FrameScanner::Got::Eot:
            if (board_.options().stream_eot_nak && !eot_naked_) {
                // The host sends its EOT again.
                eot_naked_ = true;
                board_.SendByte(NAK);
                board_.Event("stream eot nak");
                return;
            }
            if (board_.options().eot_noise) {
                board_.SendByte(kStrayByte);
                board_.Event("stream eot noise");
            }
            board_.SendByte(ACK);
            board_.Event("stream eot");
            Finish(nullptr);
            return;
        case FrameScanner::Got::Cut:
            // A packet cut short: bytes were lost on the line.
            board_.SendByte(NAK);
            board_.Event("packet ? nak timeout");
            return;
        case FrameScanner::Got::Purged:
            board_.SendByte(NAK);
            board_.Event("packet ? nak noise");
            return;
    }
}

void FlashApp::HandlePacket(Time /*now*/) {
    const uint8_t* p = scanner_.frame().data();
    uint8_t number = p[1];
    std::string id = "packet " + std::to_string(number);
    uint8_t sum = 0;
    for (int i = 2; i < 66; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    if (sum != p[66]) {
        board_.SendByte(NAK);
        board_.Event(id + " nak checksum");
        return;
    }
    uint8_t expected = static_cast<uint8_t>(last_ + 1);
    if (taken_ > 0 && number == last_) {
        // The sender missed our ACK and sent it again: acknowledge, write once.
        board_.SendByte(ACK);
        board_.Event(id + " dup");
        return;
    }
    if (number != expected) {
        board_.SendByte(NAK);
        board_.Event(id + " nak sequence");
        return;
    }
    const Options& o = board_.options();
    if (arrivals_ < o.packet_nak) {
        ++arrivals_;
        board_.SendByte(NAK);
        board_.Event(id + " nak forced");
        return;
    }
    if (o.packet_esc != 0 && taken_ + 1 == o.packet_esc) {
        board_.SendByte(ESC);
        board_.Event(id + " esc");
        Finish("esc");
        return;
    }
    if (taken_ >= kBiosPackets) {
        // The top 256 KB are full; more would run past the end of the flash.
        board_.SendByte(ESC);
        board_.Event(id + " esc overflow");
        Finish("esc");
        return;
    }
    uint8_t* flash = board_.FlashBytes();
    if (taken_ == 0) {
        // Erase the four 64 KB sectors before the first write.
        std::memset(flash + kBiosBase, 0xFF, kBiosPackets * 64);
        board_.Event("flash erased 1C0000-1FFFFF");
    }
    std::memcpy(flash + kBiosBase + 64 * taken_, p + 2, 64);
    ++taken_;
    arrivals_ = 0;
    last_ = number;
    if (taken_ == o.reply_noise) {
        board_.SendByte(kStrayByte);
        board_.Event(id + " noise");
    }
    board_.SendByte(ACK);
    board_.Event(id + " ack");
}

void FlashApp::OnExit() {
    if (!done_) TellWritten("exit");
}

void FlashApp::Finish(const char* how) {
    TellWritten(how);
    board_.ReturnToMonitor();
}

void FlashApp::TellWritten(const char* how) {
    done_ = true;
    std::string line = "flash written " + std::to_string(taken_ * 64) + " bytes " +
                       (taken_ == kBiosPackets ? "complete" : "incomplete");
    if (how != nullptr) line += std::string(" ") + how;
    board_.Event(line);
}

}  // namespace boardsim
