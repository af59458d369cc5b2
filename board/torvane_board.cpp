/*
 * Turns each port or memory access of the simulated processor into register, RAM or flash effects,
 * charging its cost to one virtual clock and adding a line to the optional trace. Start has to
 * succeed first, since it makes the flash device, sizes memory and sets the power-on registers.
 * Port accesses all pass through PortRead and PortWrite, which pick the register bank. Writes to
 * the window registers are decoded at once into windows_, and ReadMemory and WriteMemory consult
 * that table before they fall back to ordinary memory.
 */
#include "torvane_board.h"

#include <cerrno>
#include <cstring>

namespace board {
namespace {

constexpr uint16_t kConfigIndexPort = 0x218;
constexpr uint16_t kConfigBytePort = 0x219;
constexpr uint16_t kConfigWordPort = 0x21A;
constexpr uint16_t kNorthBridgeIndexPort = 0x24;
constexpr uint16_t kNorthBridgeDataPort = 0x26;
constexpr uint16_t kPciAddressPort = 0xCF8;
constexpr uint16_t kPciDataPort = 0xCFC;
constexpr uint16_t kSystemControlPortA = 0x92;
constexpr uint32_t kIsaBridgeAddress = 0x80009000;  // bus 0, device 18, function 0
constexpr uint32_t kRamTop = 0xC0000;                // RAM and video RAM below this
constexpr uint32_t kOneMegabyte = 0x100000;
const char kBiosDateCode[] = "12/22/26";            // at F000:FFF5, NUL-terminated

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// Assembles count bytes, lowest register first, by walking down from the highest. The uint8_t cast
// wraps the index at 256, so a wide read starting at FFH goes on at 00H and stays inside the
// 256-byte register banks.
uint32_t Get(const uint8_t* bytes, uint8_t index, int count) {
    uint32_t v = 0;
    for (int i = count - 1; i >= 0; i--) v = (v << 8) | bytes[uint8_t(index + i)];
    return v;
}

}  // namespace

bool Board::Start(const BoardSettings& settings, std::string& error) {
    if (!ownStore_.Open(settings.flashImage, error)) return false;
    return Start(settings, ownStore_, error);
}

// The device works on the caller's store, so that store must already be open and must outlive this
// board.
bool Board::Start(const BoardSettings& settings, FlashStore& flash, std::string& error) {
    settings_ = settings;
    store_ = &flash;
    // Made only once the store is open: FlashStore::bytes() is null before that, and a device may
    // take the pointer in its constructor.
    flash_ = MakeFlashDevice(*store_, settings.flashFaults);
    flashCs_ = settings.flashChipSelect;
    if (!settings.tracePath.empty()) {
        trace_ = std::fopen(settings.tracePath.c_str(), "w");
        if (!trace_) {
            error = "trace " + settings.tracePath + ": " + std::strerror(errno);
            return false;
        }
        static char buffer[1 << 16];
        std::setvbuf(trace_, buffer, _IOFBF, sizeof buffer);
    }

    // Configuration registers at power-on.
    config_[0x02] = uint8_t(settings.chipId);
    config_[0x03] = uint8_t(settings.chipId >> 8);
    config_[0x14] = 0x00, config_[0x15] = 0x03, config_[0x16] = 0x05;  // iocs0 0300H
    config_[0x18] = 0x78, config_[0x19] = 0x03, config_[0x1A] = 0x01;  // iocs1 0378H
    // Each window has 12 bytes of registers from 26H on, in the order base, size, page, which is
    // not the order of WindowSetting. Window 1 thus has its base at 32H, its size at 36H and its
    // page at 3AH.
    for (int n = 0; n < 4; n++) {
        Put32(&config_[0x26 + 12 * n], settings.windows[n].base);
        Put32(&config_[0x2A + 12 * n], settings.windows[n].size);
        Put32(&config_[0x2E + 12 * n], settings.windows[n].page);
    }
    config_[0x5A] = uint8_t(settings.memControl);
    config_[0x5B] = uint8_t(settings.memControl >> 8);
    // Needs the window registers and both bytes of the memory control word in place, as it derives
    // windows_ from them.
    DecodeWindows();

    northBridge_[0x100] = 0x0002;  // revision
    northBridge_[0x200] = settings.shadowRead;
    northBridge_[0x201] = settings.shadowWrite;

    // The ISA bridge's configuration space: vendor and device, divisor 3.
    Put32(&pciIsaBridge_[0], 0x0012A0A0);
    pciIsaBridge_[0x50] = 0x03;

    memory_.assign(kOneMegabyte, 0);
    std::memset(&memory_[kRamTop], 0xFF, kOneMegabyte - kRamTop);
    const uint8_t resetVector[] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0};  // jmp far F000:E05B
    std::memcpy(&memory_[0xFFFF0], resetVector, sizeof resetVector);
    // The copy includes the NUL: nine bytes, FFFF5H to FFFFDH, ending just below the model byte.
    std::memcpy(&memory_[0xFFFF5], kBiosDateCode, sizeof kBiosDateCode);
    memory_[0xFFFFE] = 0xFC;  // model byte: AT
    return true;
}

Board::~Board() {
    if (trace_) std::fclose(trace_);
}

void Board::TraceLine(const char* text) {
    if (trace_) std::fprintf(trace_, "%s\n", text);
}

// Rebuilds all four windows from the raw registers, so it must run after any change to them or to
// 5AH and 5BH.
void Board::DecodeWindows() {
    uint16_t control = uint16_t(config_[0x5A] | (config_[0x5B] << 8));
    for (int n = 0; n < 4; n++) {
        uint32_t base = Get(config_, uint8_t(0x26 + 12 * n), 4);
        uint32_t size = Get(config_, uint8_t(0x2A + 12 * n), 4);
        uint32_t page = Get(config_, uint8_t(0x2E + 12 * n), 4);
        DecodedWindow& w = windows_[n];
        w.enabled = size != 0;
        w.start = base;
        // The size register holds the length less 4 KB, and end is inclusive: base E0000H with
        // size F000H ends at EFFFFH. A size of 0 means the window is off, not 4 KB long.
        w.end = base + size + 0xFFF;
        w.page = page;
        // Bits 4 to 7 protect windows 0 to 3; the default 0030H makes windows 0 and 1 read-only.
        w.readOnly = (control >> (4 + n)) & 1;
    }
}

uint32_t Board::ConfigRead(uint8_t index, int bytes) const { return Get(config_, index, bytes); }

void Board::ConfigWrite(uint8_t index, uint32_t value, int bytes) {
    bool windowRegisters = false, decode = false;
    for (int i = 0; i < bytes; i++) {
        uint8_t r = uint8_t(index + i);
        if (r == 0x02 || r == 0x03) continue;  // chip identification is read-only
        config_[r] = uint8_t(value >> (8 * i));
        // Four windows of 12 bytes fill 26H to 55H.
        if (r >= 0x26 && r < 0x56) windowRegisters = decode = true;
        if (r == 0x5A || r == 0x5B) decode = true;
    }
    // Counts once per port write, however many window register bytes it covers.
    if (windowRegisters) counters_.windowRegisterWrites++;
    if (decode) DecodeWindows();
}

uint32_t Board::PciRead(uint16_t port, int bytes) const {
    // All ones in the width of the access, as an undriven bus reads. Four bytes are handled apart
    // because shifting a 32-bit value by 32 is undefined.
    uint32_t mask = bytes == 4 ? 0xFFFFFFFF : (1u << (8 * bytes)) - 1;
    if ((pciAddress_ & 0xFFFFFF00) != kIsaBridgeAddress) return mask;
    // The address register selects a group of four registers and the port the byte within it:
    // address 80009050H read at CFCH gives register 50H, at CFDH register 51H.
    uint8_t reg = uint8_t((pciAddress_ & 0xFC) + (port - kPciDataPort));
    return Get(pciIsaBridge_, reg, bytes);
}

void Board::PciWrite(uint16_t port, uint32_t value, int bytes) {
    if ((pciAddress_ & 0xFFFFFF00) != kIsaBridgeAddress) return;
    uint8_t reg = uint8_t((pciAddress_ & 0xFC) + (port - kPciDataPort));
    for (int i = 0; i < bytes; i++) {
        uint8_t r = uint8_t(reg + i);
        if (r >= 0x04) pciIsaBridge_[r] = uint8_t(value >> (8 * i));  // identification is read-only
    }
}

uint32_t Board::PortRead(uint16_t port, int bytes) {
    // Charged once per access whatever its width, and also for ports that nothing answers.
    nowNs_ += BusTiming::kPortAccess;
    counters_.portReads++;
    uint32_t mask = bytes == 4 ? 0xFFFFFFFF : (1u << (8 * bytes)) - 1;
    switch (port) {
    case kConfigIndexPort: return configIndex_;
    case kConfigBytePort: return ConfigRead(configIndex_, 1);
    case kConfigWordPort: return ConfigRead(configIndex_, bytes);
    case kNorthBridgeIndexPort: return northBridgeIndex_ & mask;
    case kNorthBridgeDataPort:
        return (northBridgeIndex_ < 0x300 ? northBridge_[northBridgeIndex_] : 0xFFFF) & mask;
    // The PCI address register takes part in dword accesses only; narrower reads float high and
    // narrower writes are dropped.
    case kPciAddressPort: return bytes == 4 ? pciAddress_ : mask;
    case kSystemControlPortA: return port92_;
    case 0x80: case 0x81: case 0x82: case 0x83: return post_[port & 3];
    default:
        if (port >= kPciDataPort && port <= kPciDataPort + 3) return PciRead(port, bytes);
        return mask;  // nothing answers: the bus floats high
    }
}

void Board::PortWrite(uint16_t port, uint32_t value, int bytes) {
    nowNs_ += BusTiming::kPortAccess;
    counters_.portWrites++;
    switch (port) {
    case kConfigIndexPort: configIndex_ = uint8_t(value); return;
    case kConfigBytePort: ConfigWrite(configIndex_, value, 1); return;
    case kConfigWordPort: ConfigWrite(configIndex_, value, bytes); return;
    case kNorthBridgeIndexPort: northBridgeIndex_ = uint16_t(value); return;
    case kNorthBridgeDataPort:
        if (northBridgeIndex_ < 0x300) northBridge_[northBridgeIndex_] = uint16_t(value);
        return;
    case kPciAddressPort:
        if (bytes == 4) pciAddress_ = value;
        return;
    case kSystemControlPortA: port92_ = uint8_t(value & ~1u); return;  // bit 0 (reset) not modelled
    case 0x80: case 0x81: case 0x82: case 0x83: post_[port & 3] = uint8_t(value); return;
    default:
        if (port >= kPciDataPort && port <= kPciDataPort + 3) PciWrite(port, value, bytes);
        return;
    }
}

uint8_t Board::InByte(uint16_t port) {
    uint8_t v = uint8_t(PortRead(port, 1));
    if (trace_) std::fprintf(trace_, "inb %04x %02x\n", port, v);
    return v;
}
uint16_t Board::InWord(uint16_t port) {
    uint16_t v = uint16_t(PortRead(port, 2));
    if (trace_) std::fprintf(trace_, "inw %04x %04x\n", port, v);
    return v;
}
uint32_t Board::InDword(uint16_t port) {
    uint32_t v = PortRead(port, 4);
    if (trace_) std::fprintf(trace_, "inl %04x %08x\n", port, v);
    return v;
}
void Board::OutByte(uint16_t port, uint8_t value) {
    if (trace_) std::fprintf(trace_, "outb %04x %02x\n", port, value);
    PortWrite(port, value, 1);
}
void Board::OutWord(uint16_t port, uint16_t value) {
    if (trace_) std::fprintf(trace_, "outw %04x %04x\n", port, value);
    PortWrite(port, value, 2);
}
void Board::OutDword(uint16_t port, uint32_t value) {
    if (trace_) std::fprintf(trace_, "outl %04x %08x\n", port, value);
    PortWrite(port, value, 4);
}

// Where windows overlap, the lowest number wins.
int Board::WindowAt(uint32_t linear) const {
    int n = 0;
    while (n < 4 && !(windows_[n].enabled && linear >= windows_[n].start && linear <= windows_[n].end)) n++;
    return n;
}

uint8_t Board::ReadMemory(uint32_t linear) {
    if (!(port92_ & 2)) linear &= ~kOneMegabyte;  // A20 gate closed: address bit 20 held low
    counters_.memoryReads++;
    uint8_t v;
    int n = WindowAt(linear);
    if (n < 4) {
        nowNs_ += BusTiming::kWindowAccess;
        // The page is added to the address and the sum cut to the 2 MB of the flash: C8000H +
        // F38000H = 1000000H, which becomes flash address 0. The clock has already moved on, so
        // the device sees the time at the end of this cycle. A window on another chip select reads
        // FFH.
        v = n == flashCs_ ? flash_->Read((linear + windows_[n].page) & (kFlashSize - 1), nowNs_) : 0xFF;
    } else {
        nowNs_ += BusTiming::kMemoryAccess;
        v = linear < kOneMegabyte ? memory_[linear] : 0xFF;
    }
    if (trace_) std::fprintf(trace_, "rdb %08x %02x\n", linear, v);
    return v;
}

void Board::WriteMemory(uint32_t linear, uint8_t value) {
    if (!(port92_ & 2)) linear &= ~kOneMegabyte;
    counters_.memoryWrites++;
    // Traced before the write takes effect, with the address as it is after the A20 gate.
    if (trace_) std::fprintf(trace_, "wrb %08x %02x\n", linear, value);
    int n = WindowAt(linear);
    if (n < 4) {
        nowNs_ += BusTiming::kWindowAccess;
        const DecodedWindow& w = windows_[n];
        if (n == flashCs_ && !w.readOnly) flash_->Write((linear + w.page) & (kFlashSize - 1), value, nowNs_);
        // A window claims the cycle even when it is read-only or not the flash's: the time is
        // spent, but the byte never reaches the memory beneath.
        return;
    }
    nowNs_ += BusTiming::kMemoryAccess;
    if (linear < kRamTop) memory_[linear] = value;  // C0000H up: open bus and the BIOS ROM
}

// Accesses through this pointer bypass the windows, the clock, the counters and the trace. Valid
// only after Start, which sizes memory_.
uint8_t* Board::RamPointer(uint32_t linear) { return &memory_[linear]; }

void Board::LoadDescriptorTable(uint32_t base, uint16_t limit, const uint8_t* descriptors) {
    gdtBase_ = base;
    gdtLimit_ = limit;
    // Copies 16 bytes whatever the limit says, so the caller must supply two full descriptors:
    // entry 0 and the one LoadFs can use.
    std::memcpy(gdt_, descriptors, sizeof gdt_);
    if (trace_) std::fprintf(trace_, "lgdt %08x %04x\n", base, limit);
}

void Board::WriteCr0(uint32_t value) {
    cr0_ = value;
    if (trace_) std::fprintf(trace_, "cr0 %08x\n", value);
}

// Only with CR0 bit 0 set, and a selector that picks entry 1 within the table limit, does the
// cached limit change. Otherwise it stays, so a large limit loaded in protected mode survives a
// later load in real mode.
void Board::LoadFs(uint16_t selector) {
    if (cr0_ & 1) {
        unsigned i = selector >> 3;
        if (i >= 1 && i < 2 && selector <= gdtLimit_) {
            const uint8_t* d = &gdt_[8 * i];
            uint32_t limit = uint32_t(d[0] | (d[1] << 8) | ((d[6] & 0x0F) << 16));
            // With the granularity bit set the limit counts 4 KB pages: FFFFFH becomes FFFFFFFFH,
            // the full 4 GB.
            if (d[6] & 0x80) limit = (limit << 12) | 0xFFF;
            fsLimit_ = limit;
        }
    }
    if (trace_) std::fprintf(trace_, "fs %04x limit %08x\n", selector, fsLimit_);
}

void Board::FlushCaches() {
    nowNs_ += BusTiming::kCacheFlush;
    counters_.cacheFlushes++;
    if (trace_) std::fputs("wbinvd\n", trace_);
}

void Board::NoteFarCall(uint16_t segment, uint16_t offset) {
    if (trace_) std::fprintf(trace_, "farcall %04x:%04x\n", segment, offset);
}

}  // namespace board
