// The simulated Torvane board as its processor sees it: the I/O ports
// (configuration registers, north bridge, PCI configuration, port 92H,
// POST display), the memory map with the four memory chip-select windows
// and the flash behind one of them, the processor facilities the
// programmer uses (descriptor table load, CR0, the FS limit, WBINVD, a far
// call), and a virtual clock that every access advances.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "board_settings.h"
#include "flash_device.h"
#include "flash_store.h"

namespace board {

// Modelled cost of each kind of bus cycle, in nanoseconds of board time.
struct BusTiming {
    static constexpr uint64_t kPortAccess = 1000;    // ISA-speed I/O cycle
    static constexpr uint64_t kWindowAccess = 250;   // memory cycle through a chip-select window
    static constexpr uint64_t kMemoryAccess = 100;   // ordinary memory cycle
    static constexpr uint64_t kClockRead = 1000;     // reading the processor-time clock
    static constexpr uint64_t kCacheFlush = 10000;   // WBINVD: write back and invalidate
    static constexpr uint64_t kInstruction = 50;     // one emulated instruction of called ROM code
};

struct BusCounters {
    uint64_t portReads = 0;
    uint64_t portWrites = 0;
    uint64_t memoryReads = 0;
    uint64_t memoryWrites = 0;
    uint64_t windowRegisterWrites = 0;  // writes to a window's base, size or page register
    uint64_t cacheFlushes = 0;
};

class Board {
public:
    // False with a message in error when the flash image or trace cannot be opened.
    bool Start(const BoardSettings& settings, std::string& error);
    // The same over a flash store the caller keeps open (settings.flashImage
    // is not used): a board started afresh over the same flash, as a reset
    // leaves it.
    bool Start(const BoardSettings& settings, FlashStore& flash, std::string& error);
    ~Board();

    uint8_t InByte(uint16_t port);
    uint16_t InWord(uint16_t port);
    uint32_t InDword(uint16_t port);
    void OutByte(uint16_t port, uint8_t value);
    void OutWord(uint16_t port, uint16_t value);
    void OutDword(uint16_t port, uint32_t value);

    uint8_t ReadMemory(uint32_t linear);
    void WriteMemory(uint32_t linear, uint8_t value);

    // Processor facilities.
    void LoadDescriptorTable(uint32_t base, uint16_t limit, const uint8_t* descriptors);
    void WriteCr0(uint32_t value);
    void LoadFs(uint16_t selector);  // in protected mode: caches descriptor selector/8's limit
    uint32_t FsLimit() const { return fsLimit_; }
    void FlushCaches();
    void NoteFarCall(uint16_t segment, uint16_t offset);

    // Board time.
    uint64_t NowNs() const { return nowNs_; }
    void Advance(uint64_t ns) { nowNs_ += ns; }
    int32_t ClockMilliseconds() {
        nowNs_ += BusTiming::kClockRead;
        return int32_t(nowNs_ / 1000000);
    }

    const BusCounters& counters() const { return counters_; }
    uint8_t PostDisplay(int port) const { return post_[port & 3]; }
    uint8_t* FlashBytes() { return store_->bytes(); }
    // Host memory behind a RAM address below C0000H (for the program's own buffers).
    uint8_t* RamPointer(uint32_t linear);
    uint8_t FlashChipSelect() const { return flashCs_; }
    // The flash device's commands go to `listener` (null: nobody).
    void SetFlashListener(FlashListener* listener) { flash_->SetListener(listener); }

    // Trace of bus events ("inb 0218 12", "wrb 000d0555 aa", ...), or null.
    FILE* trace() const { return trace_; }
    void TraceLine(const char* text);

private:
    struct DecodedWindow {
        uint32_t start;
        uint32_t end;  // inclusive
        uint32_t page;
        bool enabled;
        bool readOnly;
    };

    uint32_t ConfigRead(uint8_t index, int bytes) const;
    void ConfigWrite(uint8_t index, uint32_t value, int bytes);
    uint32_t PciRead(uint16_t port, int bytes) const;
    void PciWrite(uint16_t port, uint32_t value, int bytes);
    uint32_t PortRead(uint16_t port, int bytes);
    void PortWrite(uint16_t port, uint32_t value, int bytes);
    void DecodeWindows();
    // The enabled window (lowest number first) that takes an address, or 4 for none.
    int WindowAt(uint32_t linear) const;


    BoardSettings settings_;
    FlashStore ownStore_;
    FlashStore* store_ = &ownStore_;
    std::unique_ptr<FlashDevice> flash_;
    uint8_t flashCs_ = 0;

    uint8_t config_[256] = {};
    uint8_t configIndex_ = 0;
    DecodedWindow windows_[4] = {};
    uint16_t northBridge_[0x300] = {};
    uint16_t northBridgeIndex_ = 0;
    uint32_t pciAddress_ = 0;
    uint8_t pciIsaBridge_[256] = {};
    uint8_t port92_ = 0;
    uint8_t post_[4] = {};

    std::vector<uint8_t> memory_;  // the first megabyte
    uint32_t cr0_ = 0x10;
    uint32_t gdtBase_ = 0;
    uint16_t gdtLimit_ = 0;
    uint8_t gdt_[16] = {};
    uint32_t fsLimit_ = 0xFFFF;

    uint64_t nowNs_ = 0;
    BusCounters counters_;
    FILE* trace_ = nullptr;
};

}  // namespace board
