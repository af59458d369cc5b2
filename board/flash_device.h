// The device behind the flash chip select, as the bus sees it: byte reads
// and write cycles at a device address (0..1FFFFFH), with the board's time
// in nanoseconds so that the device can model how long its operations take.
#pragma once

#include <cstdint>
#include <memory>

#include "board_settings.h"
#include "flash_store.h"

namespace board {

// The commands a device took, for a machine that logs them.
enum class FlashCommand : uint8_t {
    Program,        // a byte program started (address: the byte)
    SectorErase,    // a sector joined an erase (address: the command's)
    ChipErase,
    Autoselect,     // reads give the identification
    AutoselectEnd,  // back to reading the array
};

class FlashListener {
public:
    virtual ~FlashListener() = default;
    virtual void FlashCommandTaken(FlashCommand command, uint32_t address) = 0;
};

class FlashDevice {
public:
    virtual ~FlashDevice() = default;
    virtual uint8_t Read(uint32_t address, uint64_t nowNs) = 0;
    virtual void Write(uint32_t address, uint8_t value, uint64_t nowNs) = 0;
    // Told of every command taken from now on (null: nobody).
    virtual void SetListener(FlashListener* listener) { (void)listener; }
};

// Makes the flash device over the store, with the faults asked for.
std::unique_ptr<FlashDevice> MakeFlashDevice(FlashStore& store, const AmdFlashFaults& faults);

}  // namespace board
