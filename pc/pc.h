// The PC both runners put the emulated 486 in: conventional memory
// (0-9FFFFH) of its own, the A20 gate of port 92H, and every other memory
// cycle, every port cycle and the processor events a board records
// (descriptor table load, CR0 write, FS load, WBINVD) on the simulated
// Torvane board. A machine adds what is its own: devices on ports (the
// board's UART), what a read of low memory means (DOS's tick count), what
// serves the software interrupts, and what follows each board cycle.
#pragma once

#include <cstdint>
#include <vector>

#include "real_mode_cpu.h"
#include "torvane_board.h"

namespace pc {

constexpr uint32_t kConventionalTop = 0xA0000;

// A device that answers a range of ports ahead of the board; each of its
// cycles costs an I/O cycle of board time (BusTiming::kPortAccess).
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint32_t In(uint16_t port, unsigned bytes) = 0;
    virtual void Out(uint16_t port, uint32_t value, unsigned bytes) = 0;
};

class Pc : public emulator::Bus {
public:
    explicit Pc(board::Board& board);

    board::Board& board() { return board_; }

    // The ports first..last go to `device` (at most a few devices).
    void AddPortDevice(uint16_t first, uint16_t last, PortDevice& device);

    // Conventional memory, as a machine's own services reach it.
    uint8_t* Ram() { return ram_.data(); }
    uint8_t Byte(uint32_t linear) { return uint8_t(ReadMemory(linear, 1)); }
    uint16_t Word(uint32_t linear) { return uint16_t(ReadMemory(linear, 2)); }
    void SetByte(uint32_t linear, uint8_t v) { WriteMemory(linear, v, 1); }
    void SetWord(uint32_t linear, uint16_t v) { WriteMemory(linear, v, 2); }
    // Power-on state: conventional memory zero, the A20 gate closed.
    void ClearMemory();
    bool A20Open() const { return a20Open_; }

    uint32_t ReadMemory(uint32_t linear, unsigned bytes) override;
    void WriteMemory(uint32_t linear, uint32_t value, unsigned bytes) override;
    uint32_t InPort(uint16_t port, unsigned bytes) override;
    void OutPort(uint16_t port, uint32_t value, unsigned bytes) override;
    const uint8_t* PlainMemory(uint32_t linear, unsigned length) override;
    DirectMemory Direct() override;
    void DescriptorTableLoaded(uint32_t base, uint16_t limit) override;
    void Cr0Written(uint32_t value) override;
    void FsLoaded(uint16_t selector, bool protectedMode) override;
    void CachesFlushed() override;

protected:
    // Called after every cycle that went to the board (not conventional
    // memory, not a port device), once the board's time has moved on.
    virtual void AfterBoardCycle() {}
    // Called before every cycle that goes to the board or to a port
    // device, so that the machine can bring the board's time up to date.
    virtual void BeforeCycle() {}

private:
    uint32_t BoardAddress(uint32_t linear) const;
    PortDevice* DeviceAt(uint16_t port) const;

    struct PortRange {
        uint16_t first, last;
        PortDevice* device;
    };

    board::Board& board_;
    std::vector<uint8_t> ram_;
    bool a20Open_ = false;
    PortRange devices_[4] = {};
    unsigned deviceCount_ = 0;
};

}  // namespace pc
