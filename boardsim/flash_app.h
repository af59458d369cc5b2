// The flash programming application, as the first started program plays
// it: a start sign, then 67-byte packets (SOH, number, 64 data bytes, 8-bit
// sum) written into the top 256 KB of the flash, ended by EOT.
#pragma once

#include <vector>

#include "frame_scanner.h"
#include "program.h"

namespace boardsim {

constexpr uint32_t kBiosBase = 0x1C0000;
constexpr unsigned kBiosPackets = 4096;  // 262,144 bytes

class FlashApp : public Program {
public:
    explicit FlashApp(SerialBoard& board);

    void Enter(Time now) override;
    void OnByte(uint8_t byte, Time now) override;
    void OnTime(Time now) override;
    Time Wakeup() const override;
    // A stream still under way: what was written so far is told ("flash
    // written N bytes incomplete exit"), as at any other end.
    void OnExit() override;

private:
    void Handle(FrameScanner::Got got, Time now);
    void HandlePacket(Time now);
    void Finish(const char* how);
    // The stream's end as an event: "flash written N bytes complete|incomplete [how]".
    void TellWritten(const char* how);

    FrameScanner scanner_;
    Time ready_ack_ = kNever;   // the second ACK, after the sender's drain
    Time give_up_ = kNever;
    unsigned taken_ = 0;        // packets written
    unsigned arrivals_ = 0;     // good arrivals of the packet expected next
    uint8_t last_ = 0;          // number of the last packet taken
    bool done_ = false;
    bool eot_naked_ = false;  // --stream-eot-nak: the first EOT was answered NAK
};

}  // namespace boardsim
