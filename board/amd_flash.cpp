/*
 * Simulates the flash chip as a state machine on the caller's clock: no timer runs, and an
 * operation moves on only when a read, a write or Busy brings a later time. Write walks stage_
 * through the unlock cycles until a command starts a program or erase, which busy_ and the
 * deadlines doneNs_ and failNs_ then describe. Update compares those deadlines with the time, and
 * Finish puts the result of a completed operation into the array. Until then reads return status
 * bits.
 */
#include "amd_flash.h"

#include <algorithm>
#include <cstring>

namespace board {
namespace {

// A write to 1C0D55H therefore counts as one to 555H.
constexpr uint32_t kCommandAddressMask = 0x7FF;  // A10..A0
constexpr uint32_t kUnlockAddress1 = 0x555;
constexpr uint32_t kUnlockAddress2 = 0x2AA;
constexpr uint8_t kStatusDq7 = 0x80, kStatusDq6 = 0x40, kStatusDq5 = 0x20, kStatusDq3 = 0x08;

}  // namespace

std::unique_ptr<FlashDevice> MakeFlashDevice(FlashStore& store, const AmdFlashFaults& faults) {
    // The device works directly on the store's bytes, so the store must outlive it; the faults are
    // copied.
    return std::make_unique<AmdFlash>(store.bytes(), faults);
}

bool AmdFlash::StuckByte(uint32_t address) const {
    for (int i = 0; i < faults_.stuckByteCount; i++)
        if (faults_.stuckBytes[i] == address) return true;
    return false;
}

bool AmdFlash::Busy(uint64_t nowNs) {
    Update(nowNs);
    return busy_ != kIdle;
}

// Leaves busy_ alone: a caller that ends an operation sets it to kIdle itself. The listener hears
// AutoselectEnd only if autoselect was on.
void AmdFlash::Reset() {
    stage_ = kReady;
    if (autoselect_) Tell(FlashCommand::AutoselectEnd, 0);
    autoselect_ = false;
}

// Ends the sector-erase time-out and completes operations whose time is up.
void AmdFlash::Update(uint64_t nowNs) {
    // The erase starts at the end of the time-out, not at nowNs, so a late poll does not lengthen
    // it. Two sectors selected at 0 are done at 50 us + 1.8 s; if the next access comes at 2 s,
    // this call both starts and finishes the erase.
    if (busy_ == kEraseTimeout && nowNs >= timeoutEndNs_) {
        uint32_t sectors = eraseSectors_ & ~faults_.protectedSectors;
        int count = __builtin_popcount(sectors);
        StartErase(sectors, timeoutEndNs_,
                   count ? AmdFlashTiming::kSectorEraseNs * uint64_t(count) : AmdFlashTiming::kProtectedEraseNs);
    }
    if ((busy_ == kProgramming || busy_ == kErasing) && nowNs >= doneNs_) Finish();
    // Must follow Finish, which may schedule a fade that is already due: a byte programmed at 0
    // and next read at 2 s loses its bit in this same call.
    if (nowNs < nextFadeNs_) return;
    nextFadeNs_ = kNever;
    for (int i = 0; i < faults_.fadingByteCount; i++) {
        if (nowNs >= fadeNs_[i]) {
            uint8_t& b = bytes_[faults_.fadingBytes[i]];
            // 6CH becomes 68H; 00H stays 00H.
            b = uint8_t(b & (b - 1));  // its lowest 1 bit lost
            fadeNs_[i] = kNever;
        }
        nextFadeNs_ = std::min(nextFadeNs_, fadeNs_[i]);
    }
}

void AmdFlash::StartErase(uint32_t sectors, uint64_t startNs, uint64_t durationNs) {
    busy_ = kErasing;
    eraseSectors_ = sectors;
    // One stuck sector holds up the whole selection: nothing is erased, because only Finish wipes
    // sectors, and DQ5 rises after 8 times the duration (7.2 s for a single sector).
    if (sectors & faults_.stuckSectors) {
        doneNs_ = kNever;
        failNs_ = startNs + durationNs * AmdFlashTiming::kEraseLimitFactor;
    } else {
        doneNs_ = startNs + durationNs;
        failNs_ = kNever;
    }
}

void AmdFlash::StartProgram(uint32_t address, uint8_t value, uint64_t nowNs) {
    busy_ = kProgramming;
    programAddress_ = address;
    programData_ = value;
    failNs_ = kNever;
    // Tested first, so a protected byte is refused after 1 us even if it is also stuck.
    if (Protected(address)) {
        doneNs_ = nowNs + AmdFlashTiming::kProtectedProgramNs;
    } else if (StuckByte(address) || (bytes_[address] & value) != value) {
        // A byte that does not take its data (a fault, or a 1 asked over a
        // 0): the cells that can be cleared are, the operation never ends.
        if (!StuckByte(address)) bytes_[address] &= value;
        doneNs_ = kNever;
        failNs_ = nowNs + AmdFlashTiming::kProgramLimitNs;
    } else {
        doneNs_ = nowNs + AmdFlashTiming::kByteProgramNs;
    }
}

void AmdFlash::Finish() {
    if (busy_ == kProgramming) {
        if (!Protected(programAddress_)) bytes_[programAddress_] &= programData_;
        for (int i = 0; i < faults_.fadingByteCount; i++)
            if (faults_.fadingBytes[i] == programAddress_) {
                fadeNs_[i] = doneNs_ + AmdFlashTiming::kFadeNs;
                nextFadeNs_ = std::min(nextFadeNs_, fadeNs_[i]);
            }
    } else if (busy_ == kErasing) {
        for (int k = 0; k < kAmdSectorCount; k++)
            if ((eraseSectors_ >> k) & 1) std::memset(bytes_ + uint32_t(k) * kAmdSectorSize, 0xFF, kAmdSectorSize);
    }
    busy_ = kIdle;
    eraseSectors_ = 0;
    failNs_ = kNever;
    Reset();
}

uint8_t AmdFlash::ReadSlow(uint32_t address, uint64_t nowNs) {
    Update(nowNs);
    if (busy_ != kIdle) {
        // Flipped before use, so two successive reads differ in DQ6 for as long as the device is
        // busy. Programming 41H with toggle_ at 0 reads C0H, then 80H; an erase reads 48H, then
        // 08H.
        toggle_ ^= kStatusDq6;
        uint8_t status = toggle_;
        if (busy_ == kProgramming) status |= uint8_t(~programData_ & kStatusDq7);
        if (busy_ == kErasing) status |= kStatusDq3;
        if (nowNs >= failNs_) status |= kStatusDq5;
        return status;
    }
    if (autoselect_) {
        switch (address & 3) {
        case 0: return kAmdMakerCode;
        case 1: return kAmdDeviceCode;
        // The sector comes from the upper address bits: 1C0002H asks about sector 28.
        case 2: return Protected(address) ? 1 : 0;
        default: return 0;
        }
    }
    return bytes_[address];
}

void AmdFlash::Write(uint32_t address, uint8_t value, uint64_t nowNs) {
    Update(nowNs);
    if (busy_ == kProgramming || busy_ == kErasing) {
        // Only a reset after the time limit was exceeded is taken.
        if (value == 0xF0 && nowNs >= failNs_) {
            busy_ = kIdle;
            eraseSectors_ = 0;
            failNs_ = kNever;
            Reset();
        }
        return;
    }
    if (busy_ == kEraseTimeout) {
        if (value == 0x30) {
            eraseSectors_ |= 1u << (address >> 16);
            // Each 30H restarts the window: one at 0 and one at 40 us end it at 90 us. Update has
            // run already, so a 30H that comes too late finds kErasing and is ignored above.
            timeoutEndNs_ = nowNs + AmdFlashTiming::kSectorEraseTimeoutNs;
            Tell(FlashCommand::SectorErase, address);
        } else {
            busy_ = kIdle;  // any other cycle cancels the erase
            eraseSectors_ = 0;
            Reset();
        }
        return;
    }

    const uint32_t low = address & kCommandAddressMask;
    // A mismatch falls through to Reset and is not tried as the start of a new sequence: after
    // AAH, AAH at 555H the device is back at kReady, and a full unlock is needed.
    Stage next = kReady;
    switch (stage_) {
    case kReady:
        if (low == kUnlockAddress1 && value == 0xAA) next = kUnlocked1;
        break;
    case kUnlocked1:
        if (low == kUnlockAddress2 && value == 0x55) next = kUnlocked2;
        break;
    case kUnlocked2:
        if (low == kUnlockAddress1 && value == 0xA0) next = kProgramSetup;
        else if (low == kUnlockAddress1 && value == 0x80) next = kEraseSetup;
        else if (low == kUnlockAddress1 && value == 0x90) {
            stage_ = kReady;
            if (!autoselect_) Tell(FlashCommand::Autoselect, address);
            autoselect_ = true;
            return;
        }
        break;
    case kProgramSetup:
        // Reset comes before Tell so that the listener hears the end of autoselect before the new
        // command. The cycle is data whatever its value.
        Reset();
        Tell(FlashCommand::Program, address);
        StartProgram(address, value, nowNs);
        return;
    case kEraseSetup:
        if (low == kUnlockAddress1 && value == 0xAA) next = kEraseUnlocked1;
        break;
    case kEraseUnlocked1:
        if (low == kUnlockAddress2 && value == 0x55) next = kEraseUnlocked2;
        break;
    case kEraseUnlocked2:
        Reset();
        if (value == 0x30) {
            busy_ = kEraseTimeout;
            eraseSectors_ = 1u << (address >> 16);
            timeoutEndNs_ = nowNs + AmdFlashTiming::kSectorEraseTimeoutNs;
            Tell(FlashCommand::SectorErase, address);
        } else if (low == kUnlockAddress1 && value == 0x10) {
            // Chip erase has no time-out window and skips protected sectors. It takes the full 25
            // s if even one sector is unprotected.
            uint32_t sectors = ~faults_.protectedSectors;
            Tell(FlashCommand::ChipErase, address);
            StartErase(sectors, nowNs, sectors ? AmdFlashTiming::kChipEraseNs : AmdFlashTiming::kProtectedEraseNs);
        }
        return;
    }
    // F0H, or a cycle out of sequence: back to reading the array.
    if (next == kReady) Reset();
    else stage_ = next;
}

}  // namespace board
