// The device behind the flash chip select, as the bus sees it: byte reads
// and write cycles at a device address (0..1FFFFFH), with the board's time
// in nanoseconds so that the device can model how long its operations take.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "flash_store.h"

namespace board {

class FlashDevice {
public:
    virtual ~FlashDevice() = default;
    virtual uint8_t Read(uint32_t address, uint64_t nowNs) = 0;
    virtual void Write(uint32_t address, uint8_t value, uint64_t nowNs) = 0;
};

// Makes the flash device over the store, with its fault settings read from
// the environment. Null, with a message in error, when a setting is malformed.
std::unique_ptr<FlashDevice> MakeFlashDevice(FlashStore& store, std::string& error);

}  // namespace board
