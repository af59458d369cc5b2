// The AMD flash device of the board: 2 MB in 32 uniform sectors of 64 KB,
// 5 V, byte-wide, with the family's command set and status bits.
//
// Commands (written as byte cycles; only address bits A10..A0 are decoded
// for the command cycles, A20..A11 are don't-care, so 555H and 2AAH of any
// 2 KB block of any page serve):
//   unlock             AAH at 555H, 55H at 2AAH
//   byte program       unlock, A0H at 555H, data at the address
//   sector erase       unlock, 80H at 555H, unlock, 30H at any address of the
//                      sector; more 30H cycles within the 50 us time-out add
//                      sectors, any other cycle then cancels the erase
//   chip erase         unlock, 80H at 555H, unlock, 10H at 555H
//   autoselect         unlock, 90H at 555H; reads then give 01H (maker) at
//                      xx00H, ADH (device) at xx01H, 01H/00H (sector protected
//                      or not) at xx02H, until F0H
//   reset              F0H at any address, from any command stage
// Any other cycle, or a cycle out of sequence, returns the device to
// reading the array.
//
// Programming can only clear bits; erasing sets bytes to FFH. While an
// operation runs every read returns status instead of data:
//   DQ7  complement of the programmed data's bit 7 (0 while erasing)
//   DQ6  toggles on every read
//   DQ5  1 once the operation has exceeded its time limit (it then never
//        ends by itself; F0H resets the device to reading the array)
//   DQ3  0 during the sector-erase time-out, 1 once the erase has begun
// Writes while an operation runs are ignored (F0H after DQ5 excepted).
#pragma once

#include <cstdint>
#include <string>

#include "board_settings.h"
#include "flash_device.h"

namespace board {

// Modelled times on the board clock: typical figures of the family.
struct AmdFlashTiming {
    static constexpr uint64_t kByteProgramNs = 7'000;             // 7 us a byte
    static constexpr uint64_t kProgramLimitNs = 300'000;          // DQ5 after 300 us
    static constexpr uint64_t kSectorEraseTimeoutNs = 50'000;     // window for more sectors
    static constexpr uint64_t kSectorEraseNs = 900'000'000;       // 0.9 s a sector
    static constexpr uint64_t kChipEraseNs = 25'000'000'000;      // 25 s the chip
    static constexpr uint64_t kEraseLimitFactor = 8;              // DQ5 after 8 times the erase time
    static constexpr uint64_t kProtectedProgramNs = 1'000;        // refused program: busy 1 us
    static constexpr uint64_t kProtectedEraseNs = 100'000;        // refused erase: busy 100 us
    static constexpr uint64_t kFadeNs = 1'000'000'000;            // a fading byte loses its bit 1 s after programming
};

constexpr uint8_t kAmdMakerCode = 0x01;
constexpr uint8_t kAmdDeviceCode = 0xAD;
constexpr uint32_t kAmdSectorSize = 0x10000;

class AmdFlash : public FlashDevice {
public:
    AmdFlash(uint8_t* bytes, const AmdFlashFaults& faults) : bytes_(bytes), faults_(faults) {}

    uint8_t Read(uint32_t address, uint64_t nowNs) override {
        if (busy_ == kIdle && !autoselect_ && nowNs < nextFadeNs_) return bytes_[address];
        return ReadSlow(address, nowNs);
    }
    void Write(uint32_t address, uint8_t value, uint64_t nowNs) override;
    void SetListener(FlashListener* listener) override { listener_ = listener; }

    // True while a program or erase is under way (or stuck) at nowNs.
    bool Busy(uint64_t nowNs);

private:
    enum Stage : uint8_t { kReady, kUnlocked1, kUnlocked2, kProgramSetup, kEraseSetup, kEraseUnlocked1, kEraseUnlocked2 };
    enum Operation : uint8_t { kIdle, kProgramming, kEraseTimeout, kErasing };
    static constexpr uint64_t kNever = ~uint64_t(0);

    uint8_t ReadSlow(uint32_t address, uint64_t nowNs);
    void Update(uint64_t nowNs);
    void Reset();
    void StartProgram(uint32_t address, uint8_t value, uint64_t nowNs);
    void StartErase(uint32_t sectors, uint64_t startNs, uint64_t durationNs);
    void Finish();
    bool Protected(uint32_t address) const { return (faults_.protectedSectors >> (address >> 16)) & 1; }
    bool StuckByte(uint32_t address) const;

    void Tell(FlashCommand command, uint32_t address) {
        if (listener_) listener_->FlashCommandTaken(command, address);
    }

    uint8_t* bytes_;
    AmdFlashFaults faults_;
    FlashListener* listener_ = nullptr;
    Stage stage_ = kReady;
    bool autoselect_ = false;
    Operation busy_ = kIdle;
    uint8_t toggle_ = 0;
    uint32_t programAddress_ = 0;
    uint8_t programData_ = 0;
    uint32_t eraseSectors_ = 0;   // sectors selected for the erase
    uint64_t timeoutEndNs_ = 0;   // end of the sector-erase time-out
    uint64_t doneNs_ = 0;         // when the operation ends (kNever: it does not)
    uint64_t failNs_ = kNever;    // when DQ5 rises
    // When each fading byte (faults_.fadingBytes) loses its bit; kNever:
    // not programmed since, or faded already.
    uint64_t nextFadeNs_ = kNever;  // the earliest of them
    uint64_t fadeNs_[AmdFlashFaults::kMaxStuckBytes] = {kNever, kNever, kNever, kNever, kNever, kNever, kNever, kNever,
                                                        kNever, kNever, kNever, kNever, kNever, kNever, kNever, kNever};
};

}  // namespace board
