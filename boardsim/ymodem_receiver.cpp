/*
 * Receives one YMODEM batch from the line and hands each complete file to the board. Bytes and
 * timer calls go through the frame scanner; what it reports passes to Handle, which picks the
 * handler for a frame, an EOT, a cut block, noise or a cancel. phase_ moves from Header to Data to
 * AfterEot, and back to Data when another header follows. It decides what a block number means and
 * which byte is sent when the line stays silent. Once Finish has set done_, later bytes and timer
 * calls do nothing.
 */
#include "ymodem_receiver.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "serial_board.h"
#include "crc16.h"

namespace boardsim {

namespace {

constexpr uint8_t ACK = 0x06, NAK = 0x15, CAN = 0x18;
// Start byte, block number, its complement, 128 data bytes and two CRC bytes: 3 + 128 + 2.
constexpr size_t kFrameSize = 133;
constexpr auto kFirstAsk = std::chrono::milliseconds(500);
constexpr auto kAskInterval = std::chrono::seconds(2);
// Asks in a row without a good frame before the receiver gives up.
constexpr unsigned kMaxAsks = 10;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// Expects the full 128-byte data field: the name, a zero byte, then the length in decimal digits
// ended by a zero or a space. The result is cleared first, so a refused header may be left partly
// filled and must not be used.
bool ParseYmodemHeader(const uint8_t* data, YmodemHeader& header, std::string& reason) {
    header = YmodemHeader{};
    size_t name_end = 0;
    while (name_end < 128 && data[name_end] != 0) ++name_end;
    if (name_end == 0) {
        header.end_of_batch = true;
        return true;
    }
    // 128 means no zero byte was found; 127 means it is the last byte, with no room for a length.
    // Past this check, data[name_end + 1] is inside the field.
    if (name_end >= 127) {
        reason = "name not terminated";
        return false;
    }
    header.path.assign(reinterpret_cast<const char*>(data), name_end);
    for (char c : header.path) {
        if (static_cast<uint8_t>(c) < 0x20 || static_cast<uint8_t>(c) == 0x7F) {
            reason = "control character in name";
            return false;
        }
    }
    // Senders give the path as typed; keep its last component only, with
    // either kind of separator, so that nothing lands outside the folder.
    size_t cut = header.path.find_last_of("/\\");
    // "sub\dir/A.BIN" gives "A.BIN". A path that ends in a separator gives an empty name, refused
    // below.
    header.name = cut == std::string::npos ? header.path : header.path.substr(cut + 1);
    if (header.name.empty() || header.name == "." || header.name == "..") {
        reason = "unsafe name";
        return false;
    }
    size_t i = name_end + 1;
    if (!IsDigit(data[i])) {
        reason = "no length";
        return false;
    }
    uint64_t length = 0;
    while (i < 128 && IsDigit(data[i])) {
        length = length * 10 + (data[i] - '0');
        // Tested after each digit, so a long run of digits cannot wrap the 64-bit value.
        if (length > kMaxUpload) {
            reason = "too long for memory";
            return false;
        }
        ++i;
    }
    // The index is tested first, so data[128] is never read. Whatever follows a space is ignored.
    if (i >= 128 || (data[i] != 0 && data[i] != ' ')) {
        reason = "bad length";
        return false;
    }
    header.length = static_cast<uint32_t>(length);
    return true;
}

void YmodemReceiver::Answer(uint8_t byte) { board_.SendByte(byte); }

YmodemReceiver::YmodemReceiver(SerialBoard& board)
    : Program(board), scanner_(kFrameSize, board.options().baud, /*accept_cancel=*/true) {
    // Before the header there is nothing to resynchronise with: stray
    // bytes (such as the CR behind the command's LF) are only skipped.
    scanner_.set_ignore_noise(true);
}

void YmodemReceiver::Enter(Time now) {
    // Until this is set next_ask_ is kNever, and the receiver would never ask by itself.
    next_ask_ = now + kFirstAsk;
}

void YmodemReceiver::OnByte(uint8_t byte, Time now) {
    if (done_) return;
    // Sampled before the scanner takes the byte, which may itself change Busy(). A byte that
    // belongs to a frame puts off the next ask.
    bool was_busy = scanner_.Busy();
    FrameScanner::Got got = scanner_.OnByte(byte, now);
    // Skipped noise is not an answer from the sender.
    if (was_busy || scanner_.Busy() || got != FrameScanner::Got::Nothing) next_ask_ = now + kAskInterval;
    Handle(got, now);
}

void YmodemReceiver::OnTime(Time now) {
    if (done_) return;
    FrameScanner::Got got = scanner_.OnTime(now);
    if (got != FrameScanner::Got::Nothing) {
        next_ask_ = now + kAskInterval;
        Handle(got, now);
        return;
    }
    // Never ask in the middle of a frame; the scanner's own timeout deals with one that stalls.
    if (scanner_.Busy() || now < next_ask_) return;
    // On a silent line the asks go out at 0.5 s, 2.5 s and so on to 18.5 s; the eleventh, due at
    // 20.5 s, gives up instead.
    if (++asks_ > kMaxAsks) {
        GiveUp("no answer");
        return;
    }
    // Before a header (and after EOT) the receiver asks for a CRC batch
    // with 'C'; inside a file it asks for the block again with NAK.
    Answer(phase_ == Phase::Data ? NAK : 'C');
    next_ask_ = now + kAskInterval;
}

// While a frame is arriving only the scanner's deadline counts, since OnTime would not ask then
// anyway.
Time YmodemReceiver::Wakeup() const {
    if (done_) return kNever;
    Time t = scanner_.Wakeup();
    return scanner_.Busy() ? t : std::min(t, next_ask_);
}

void YmodemReceiver::Handle(FrameScanner::Got got, Time now) {
    switch (got) {
        case FrameScanner::Got::Nothing: return;
        case FrameScanner::Got::Frame: HandleFrame(now); return;
        case FrameScanner::Got::Eot: HandleEot(now); return;
        case FrameScanner::Got::Cut:
            Answer(NAK);
            board_.Event("ymodem block ? nak timeout");
            return;
        case FrameScanner::Got::Purged:
            Answer(NAK);
            board_.Event("ymodem noise nak");
            return;
        case FrameScanner::Got::Cancel: GiveUp("cancelled by sender"); return;
    }
}

void YmodemReceiver::HandleFrame(Time now) {
    const uint8_t* f = scanner_.frame().data();
    uint8_t number = f[1];
    const uint8_t* data = f + 3;
    std::string id = "ymodem block " + std::to_string(number);
    // A number and its complement differ in every bit: 0x01 goes with 0xFE.
    if (static_cast<uint8_t>(number ^ f[2]) != 0xFF) {
        Answer(NAK);
        board_.Event(id + " nak complement");
        return;
    }
    // The CRC comes high byte first and covers the data only, not the number.
    uint16_t crc = static_cast<uint16_t>(f[131] << 8 | f[132]);
    if (Crc16Xmodem(data, 128) != crc) {
        Answer(NAK);
        board_.Event(id + " nak crc");
        return;
    }
    // Equality makes this happen once: with 3, the third good frame is refused and its repeat, the
    // fourth, goes through. Headers and repeated blocks count too.
    if (++good_frames_ == board_.options().frame_nak_once) {
        Answer(NAK);
        board_.Event(id + " nak forced");
        return;
    }
    // A forced reply drops the frame before it reaches the phase logic, and leaves asks_ as it
    // was.
    FrameReply forced = board_.options().frame_reply;
    if (forced != FrameReply::Normal) {
        const char* name = "none";
        if (forced == FrameReply::C) Answer('C'), name = "c";
        else if (forced == FrameReply::Can) Answer(CAN), name = "can";
        else if (forced == FrameReply::Nak) Answer(NAK), name = "nak";
        board_.Event(id + " reply " + name);
        return;
    }
    // Only a frame that gets this far restarts the count; noise and damaged blocks do not.
    asks_ = 0;
    switch (phase_) {
        case Phase::Header:
            if (number != 0) {
                Answer(NAK);
                board_.Event(id + " nak sequence");
                return;
            }
            HandleHeader(data, now);
            return;
        case Phase::Data:
            if (number == expected_) {
                // Bounds the memory used when a sender runs on past its stated length: further
                // blocks are still acknowledged but not kept.
                size_t room = header_.length + 128;
                if (data_.size() < room) data_.insert(data_.end(), data, data + 128);
                last_ = number;
                // Block numbers wrap: 255 is followed by 0.
                expected_ = static_cast<uint8_t>(number + 1);
                Answer(ACK);
                board_.Event(id + " ack");
            } else if (number == last_) {
                // Our ACK was lost: acknowledge again, keep it once.
                Answer(ACK);
                board_.Event(id + " ack repeat");
            } else {
                Answer(NAK);
                board_.Event(id + " nak sequence");
            }
            return;
        case Phase::AfterEot:
            // Block 0 here is either the next file's header or the empty one that closes the
            // batch.
            if (number == 0) {
                HandleHeader(data, now);
            } else {
                Answer(NAK);
                board_.Event(id + " nak sequence");
            }
            return;
    }
}

void YmodemReceiver::HandleHeader(const uint8_t* data, Time /*now*/) {
    YmodemHeader header;
    std::string reason;
    // A refused header leaves phase_ and header_ untouched, so the sender can try again.
    if (!ParseYmodemHeader(data, header, reason)) {
        Answer(NAK);
        board_.Event("ymodem header refused: " + reason);
        return;
    }
    if (header.end_of_batch) {
        // The first upload's closing block, before any program was started.
        if (board_.options().end_of_batch_none && board_.programs_started() == 0) {
            board_.Event("ymodem end unanswered");
            Finish("");
            return;
        }
        Answer(ACK);
        board_.Event("ymodem end");
        Finish("");
        return;
    }
    header_ = header;
    data_.clear();
    expected_ = 1;
    // The header was block 0, so if it is sent again it counts as a repeat and is acknowledged.
    last_ = 0;
    eot_naked_ = false;
    phase_ = Phase::Data;
    scanner_.set_ignore_noise(false);
    // ACK, then 'C' to have the data blocks sent.
    Answer(ACK);
    Answer('C');
    board_.Event("ymodem header name=" + header.path + " length=" + std::to_string(header.length));
}

void YmodemReceiver::HandleEot(Time /*now*/) {
    if (phase_ == Phase::AfterEot) {
        // Our ACK was lost.
        Answer(ACK);
        board_.Event("ymodem eot ack repeat");
        return;
    }
    if (phase_ != Phase::Data) {
        Answer(NAK);
        board_.Event("ymodem eot nak no-file");
        return;
    }
    // Refuses the first EOT of each file, and accepts the second.
    if (board_.options().eot_nak && !eot_naked_) {
        eot_naked_ = true;
        Answer(NAK);
        board_.Event("ymodem eot nak");
        return;
    }
    Answer(ACK);
    Answer('C');
    board_.Event("ymodem eot ack");
    phase_ = Phase::AfterEot;
    KeepFile();
}

void YmodemReceiver::KeepFile() {
    if (data_.size() < header_.length) {
        // The sender stopped early: what came is not the program, and the
        // memory keeps what it held.
        board_.Event("ymodem file incomplete name=" + header_.path + " received=" + std::to_string(data_.size()) +
                     " length=" + std::to_string(header_.length));
        return;
    }
    // Cuts off the last block's padding: a length of 300 arrives as three blocks, 384 bytes.
    data_.resize(header_.length);
    board_.StoreProgram(data_);
    const std::string& dir = board_.options().received_dir;
    if (!dir.empty()) {
        std::string path = dir + "/" + header_.name;
        // An existing file is replaced, but a link under that name is not followed.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        bool ok = fd >= 0;
        size_t done = 0;
        // write may take only part of the data, so go on from where it stopped. An empty file
        // skips the loop.
        while (ok && done < data_.size()) {
            ssize_t n = write(fd, data_.data() + done, data_.size() - done);
            if (n <= 0) ok = false;
            else done += static_cast<size_t>(n);
        }
        if (fd >= 0 && close(fd) != 0) ok = false;
        if (!ok) board_.Event("ymodem file not written " + path + ": " + std::strerror(errno));
    }
    board_.Event("ymodem file stored name=" + header_.name + " length=" + std::to_string(header_.length));
}

void YmodemReceiver::GiveUp(const std::string& why) {
    // CAN is sent only while a file is under way.
    if (phase_ == Phase::Data) {
        Answer(CAN);
        Answer(CAN);
    }
    board_.Event("ymodem give-up " + why);
    // After EOT the file is already kept; only the closing block is missing.
    Finish(phase_ == Phase::AfterEot ? "" : "yload: transfer failed\r\n");
}

void YmodemReceiver::Finish(const std::string& message) {
    // Set before control goes back, so that nothing arriving later is handled here.
    done_ = true;
    if (!message.empty()) board_.Send(message);
    board_.ReturnToMonitor();
}

}  // namespace boardsim
