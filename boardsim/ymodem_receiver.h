// "yload 70:0": a strict YMODEM batch receiver (128-byte blocks with
// CRC-16). Asks for the batch with 'C', checks every frame, answers ACK or
// NAK, keeps the file trimmed to the length in its header.
#pragma once

#include <string>
#include <vector>

#include "frame_scanner.h"
#include "program.h"

namespace boardsim {

// The file name and length of a header block's data field. False with a
// reason when the header is malformed or unsafe.
struct YmodemHeader {
    std::string path;  // as sent
    std::string name;  // its last component, used to keep the file
    uint32_t length = 0;
    bool end_of_batch = false;  // empty name: no further file
};
bool ParseYmodemHeader(const uint8_t* data, YmodemHeader& header, std::string& reason);

class YmodemReceiver : public Program {
public:
    explicit YmodemReceiver(SerialBoard& board);

    void Enter(Time now) override;
    void OnByte(uint8_t byte, Time now) override;
    void OnTime(Time now) override;
    Time Wakeup() const override;

private:
    enum class Phase { Header, Data, AfterEot };

    void Handle(FrameScanner::Got got, Time now);
    void HandleFrame(Time now);
    void HandleHeader(const uint8_t* data, Time now);
    void HandleEot(Time now);
    void KeepFile();
    void GiveUp(const std::string& why);
    void Finish(const std::string& message);
    void Answer(uint8_t byte);

    Phase phase_ = Phase::Header;
    FrameScanner scanner_;
    Time next_ask_ = kNever;
    unsigned asks_ = 0;
    YmodemHeader header_;
    std::vector<uint8_t> data_;
    uint8_t expected_ = 1;
    uint8_t last_ = 0;
    bool eot_naked_ = false;
    unsigned good_frames_ = 0;  // frames of this upload that passed their checks
    bool done_ = false;
};

}  // namespace boardsim
