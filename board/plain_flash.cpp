// A flash that is plain memory: reads return the stored byte, writes store
// it. Stands in until the AMD device model replaces it.
#include "flash_device.h"

namespace board {
namespace {

class PlainFlash : public FlashDevice {
public:
    explicit PlainFlash(FlashStore& store) : bytes_(store.bytes()) {}
    uint8_t Read(uint32_t address, uint64_t) override { return bytes_[address]; }
    void Write(uint32_t address, uint8_t value, uint64_t) override { bytes_[address] = value; }

private:
    uint8_t* bytes_;
};

}  // namespace

std::unique_ptr<FlashDevice> MakeFlashDevice(FlashStore& store, std::string&) {
    return std::make_unique<PlainFlash>(store);
}

}  // namespace board
