#include "pc.h"

#include <algorithm>
#include <cstring>

namespace pc {
namespace {

constexpr uint32_t kOneMegabyte = 0x100000;
constexpr uint16_t kSystemControlPortA = 0x92;
constexpr unsigned kSlack = 16;  // decoding may look past the end of conventional memory

}  // namespace

Pc::Pc(board::Board& board) : board_(board), ram_(kConventionalTop + kSlack, 0) {}

void Pc::AddPortDevice(uint16_t first, uint16_t last, PortDevice& device) {
    if (deviceCount_ < sizeof devices_ / sizeof devices_[0]) devices_[deviceCount_++] = {first, last, &device};
}

PortDevice* Pc::DeviceAt(uint16_t port) const {
    for (unsigned i = 0; i < deviceCount_; i++)
        if (port >= devices_[i].first && port <= devices_[i].last) return devices_[i].device;
    return nullptr;
}

void Pc::ClearMemory() {
    std::fill(ram_.begin(), ram_.end(), 0);
    a20Open_ = false;
}

uint32_t Pc::BoardAddress(uint32_t linear) const { return a20Open_ ? linear : linear & ~kOneMegabyte; }

uint32_t Pc::ReadMemory(uint32_t linear, unsigned bytes) {
    if (linear + bytes <= kConventionalTop) {
        uint32_t v = 0;
        std::memcpy(&v, &ram_[linear], bytes);
        return v;
    }
    BeforeCycle();
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; i++) {
        uint32_t a = BoardAddress(linear + i);
        uint8_t b = a < kConventionalTop ? ram_[a] : board_.ReadMemory(a);
        v |= uint32_t(b) << (8 * i);
    }
    AfterBoardCycle();
    return v;
}

void Pc::WriteMemory(uint32_t linear, uint32_t value, unsigned bytes) {
    if (linear + bytes <= kConventionalTop) {
        std::memcpy(&ram_[linear], &value, bytes);
        return;
    }
    BeforeCycle();
    for (unsigned i = 0; i < bytes; i++) {
        uint32_t a = BoardAddress(linear + i);
        if (a < kConventionalTop) ram_[a] = uint8_t(value >> (8 * i));
        else board_.WriteMemory(a, uint8_t(value >> (8 * i)));
    }
    AfterBoardCycle();
}

uint32_t Pc::InPort(uint16_t port, unsigned bytes) {
    BeforeCycle();
    if (PortDevice* d = DeviceAt(port)) {
        board_.Advance(board::BusTiming::kPortAccess);  // an I/O cycle on the board's bus
        return d->In(port, bytes);
    }
    uint32_t v = bytes == 1 ? board_.InByte(port) : bytes == 2 ? board_.InWord(port) : board_.InDword(port);
    AfterBoardCycle();
    return v;
}

void Pc::OutPort(uint16_t port, uint32_t value, unsigned bytes) {
    BeforeCycle();
    if (PortDevice* d = DeviceAt(port)) {
        board_.Advance(board::BusTiming::kPortAccess);
        d->Out(port, value, bytes);
        return;
    }
    if (bytes == 1) board_.OutByte(port, uint8_t(value));
    else if (bytes == 2) board_.OutWord(port, uint16_t(value));
    else board_.OutDword(port, value);
    if (port == kSystemControlPortA) a20Open_ = (value & 2) != 0;
    AfterBoardCycle();
}

const uint8_t* Pc::PlainMemory(uint32_t linear, unsigned length) {
    return linear + length <= kConventionalTop + kSlack ? &ram_[linear] : nullptr;
}

// Conventional memory above the vector table and the BIOS data area needs
// no call per cycle (a machine that keeps something there on reading, as
// DOS's tick count, sees those cycles).
Pc::DirectMemory Pc::Direct() { return {&ram_[0x1000], 0x1000, kConventionalTop}; }

void Pc::DescriptorTableLoaded(uint32_t base, uint16_t limit) {
    uint8_t descriptors[16];
    for (unsigned i = 0; i < sizeof descriptors; i++) descriptors[i] = uint8_t(ReadMemory(base + i, 1));
    board_.LoadDescriptorTable(base, limit, descriptors);
}

void Pc::Cr0Written(uint32_t value) { board_.WriteCr0(value); }

// Only a load in protected mode changes the limit the board records (the
// real-mode reload that follows keeps it).
void Pc::FsLoaded(uint16_t selector, bool protectedMode) {
    if (protectedMode) board_.LoadFs(selector);
}

void Pc::CachesFlushed() {
    BeforeCycle();
    board_.FlushCaches();
    AfterBoardCycle();
}

}  // namespace pc
