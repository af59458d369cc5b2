// The device behind the flash chip select, as the bus sees it: byte reads
// and write cycles at a device address (0..1FFFFFH), with the board's time
// in nanoseconds so that the device can model how long its operations take.
#pragma once

#include <cstdint>
#include <memory>

#include "board_settings.h"
#include "flash_store.h"

namespace board {

class FlashDevice {
public:
    virtual ~FlashDevice() = default;
    virtual uint8_t Read(uint32_t address, uint64_t nowNs) = 0;
    virtual void Write(uint32_t address, uint8_t value, uint64_t nowNs) = 0;
};

// Makes the flash device over the store, with the faults asked for.
std::unique_ptr<FlashDevice> MakeFlashDevice(FlashStore& store, const AmdFlashFaults& faults);

}  // namespace board
