// The board's COM1: a 16550 UART at 3F8H-3FFH on board time (ns), as the
// emulated processor reaches it through its ports. The clock is 1.8432 MHz
// unless --uart-clock gives another, so the bit rate is clock / 16 /
// divisor (115200 / divisor at 1.8432 MHz). Registers: RBR/THR, IER, IIR/FCR
// (16-byte receive and transmit FIFOs when FCR bit 0 is set, a 1-byte
// RBR/THR without), LCR with DLAB, MCR, LSR, MSR, SCR, DLL/DLM. Its
// interrupt line is not wired (the board models no interrupt controller);
// IIR still shows what would be pending.
//
// Transmission: a byte written to THR waits in the FIFO (or THR) until
// the shift register is free, then takes one frame time (start bit, the
// data bits, parity, stop bits as LCR sets them) to leave; THRE is set
// when nothing waits, TEMT when the shift register is idle too. Each byte
// goes to the line when its frame starts.
// Reception: the line hands over each byte with the board time its stop
// bit ends; it enters the FIFO (or RBR) then, or is lost with OE set when
// they are full. FE marks a byte garbled by a speed mismatch.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "pc.h"

namespace boardsim {

class Uart16550 : public pc::PortDevice {
public:
    static constexpr uint16_t kBase = 0x3F8;
    static constexpr uint32_t kClockHz = 1843200;
    static constexpr uint32_t kMaxRate = kClockHz / 16;  // 115200 bit/s at divisor 1
    static constexpr unsigned kFifoSize = 16;
    static constexpr uint64_t kNever = ~uint64_t(0);

    // `now` gives the board time of the cycle being made. The divisor is
    // the one the monitor sets for 9600 bit/s on a clock of `clock_hz`.
    explicit Uart16550(std::function<uint64_t()> now, uint32_t clock_hz = kClockHz);

    uint32_t In(uint16_t port, unsigned bytes) override;
    void Out(uint16_t port, uint32_t value, unsigned bytes) override;

    // A byte from the line, complete at board time `at` (now or later).
    void Receive(uint8_t byte, bool framing_error, uint64_t at);
    // Brings the UART up to board time `t`: bytes that arrived, frames sent.
    void Update(uint64_t t);
    // The next board time at which the UART's state changes by itself (a
    // byte arrives, a frame ends), or kNever.
    uint64_t NextChange() const;

    // Bit rate (clock / 16 / divisor; 0 with divisor 0) and one frame's time in ns.
    uint32_t Rate() const { return divisor_ ? clock_hz_ / 16 / divisor_ : 0; }
    uint16_t Divisor() const { return divisor_; }
    uint64_t FrameNs() const;
    uint64_t overruns() const { return overruns_; }
    // What a program leaves set, for the events: "divisor 12 lcr 03 ier 00
    // mcr 0B fifos off" (hexadecimal registers, the divisor in decimal).
    std::string Settings() const;
    // Whether the last register read changed the UART (a byte taken from
    // RBR, OE or FE cleared, the THRE interrupt cleared): a read that did
    // not, made again, reads the same until NextChange().
    bool LastReadChanged() const { return last_read_changed_; }

    // A byte starts leaving at board time `start` and takes `frame_ns`.
    std::function<void(uint8_t byte, uint64_t start, uint64_t frame_ns)> on_transmit;
    // The divisor latch was closed (LCR bit 7 cleared) on a divisor other
    // than the last one reported: a new speed.
    std::function<void(uint16_t divisor)> on_speed;
    // A byte was lost because the receive FIFO (or RBR) was full, with OE
    // clear until then (the bytes lost before LSR is read again are not told).
    std::function<void(uint64_t at)> on_overrun;

private:
    struct Received {
        uint8_t byte;
        bool framing_error;
    };
    struct Arriving {
        uint8_t byte;
        bool framing_error;
        uint64_t at;
    };

    bool FifoMode() const { return fcr_ & 1; }
    unsigned RxCapacity() const { return FifoMode() ? kFifoSize : 1; }
    unsigned TxCapacity() const { return FifoMode() ? kFifoSize : 1; }
    uint8_t Lsr() const;
    uint8_t Iir();
    void StartNextFrame(uint64_t at);

    std::function<uint64_t()> now_;
    uint32_t clock_hz_;
    std::deque<Received> rx_;
    std::deque<Arriving> arriving_;
    std::deque<uint8_t> tx_;
    bool shifting_ = false;
    uint64_t shift_end_ = 0;   // when the frame in the shift register ends
    // As the monitor leaves the UART when it starts a program: 9600 bit/s,
    // 8N1, FIFOs off, no interrupts enabled, DTR, RTS and OUT2 on.
    uint16_t divisor_ = 12;
    uint8_t ier_ = 0, fcr_ = 0, lcr_ = 0x03, mcr_ = 0x0B, scr_ = 0;
    uint16_t reported_divisor_ = 12;
    uint8_t line_errors_ = 0;  // OE, FE: kept until LSR is read
    bool thre_interrupt_ = false;
    bool last_read_changed_ = false;
    uint64_t overruns_ = 0;
};

}  // namespace boardsim
