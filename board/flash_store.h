// The bytes of the 2 MB flash device. Kept in a file (TORVANE_FLASH_IMAGE)
// through a shared mapping, so every change is in the file at once and a
// killed run loses nothing it wrote; or in memory when no file is named.
#pragma once

#include <cstdint>
#include <string>

namespace board {

constexpr uint32_t kFlashSize = 0x200000;  // 2,097,152 bytes

class FlashStore {
public:
    FlashStore() = default;
    FlashStore(const FlashStore&) = delete;
    FlashStore& operator=(const FlashStore&) = delete;
    ~FlashStore();

    // Opens (or creates erased) the image file and locks it for this
    // process; with an empty path, an erased flash in memory. False with a
    // message when the file has another size, is held by another run, or
    // cannot be opened; the file is then left untouched.
    bool Open(const std::string& path, std::string& error);

    uint8_t* bytes() { return bytes_; }
    const uint8_t* bytes() const { return bytes_; }

private:
    uint8_t* bytes_ = nullptr;
    int fd_ = -1;
    bool mapped_ = false;
};

}  // namespace board
