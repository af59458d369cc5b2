#include "uart_16550.h"

#include <cstdio>

namespace boardsim {

namespace {

constexpr uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrFramingError = 0x08, kLsrThrEmpty = 0x20,
                  kLsrTransmitterEmpty = 0x40, kLsrFifoError = 0x80;
constexpr uint8_t kLcrDlab = 0x80;
// The modem lines the host's end shows: CTS, DSR and DCD on.
constexpr uint8_t kMsrLines = 0xB0;

}  // namespace

Uart16550::Uart16550(std::function<uint64_t()> now, uint32_t clock_hz) : now_(std::move(now)), clock_hz_(clock_hz) {
    // The monitor's 9600 bit/s, as near as the clock allows.
    const uint32_t divisor = (clock_hz + 8 * 9600) / (16 * 9600);
    divisor_ = reported_divisor_ = static_cast<uint16_t>(divisor > 0 ? divisor : 1);
}

std::string Uart16550::Settings() const {
    char text[64];
    std::snprintf(text, sizeof text, "divisor %u lcr %02X ier %02X mcr %02X fifos %s", unsigned(divisor_), lcr_, ier_,
                  mcr_, FifoMode() ? "on" : "off");
    return text;
}

uint64_t Uart16550::FrameNs() const {
    if (divisor_ == 0) return kNever;
    // In half bits: start, 5-8 data bits, parity, 1 stop bit (1.5 for 5
    // data bits and 2 otherwise with LCR bit 2).
    unsigned half_bits = 2 * (1 + 5 + (lcr_ & 3)) + (lcr_ & 0x08 ? 2 : 0) + 2;
    if (lcr_ & 0x04) half_bits += (lcr_ & 3) == 0 ? 1 : 2;
    // One bit lasts 16 * divisor clocks.
    return uint64_t(half_bits) * divisor_ * 16 * 1'000'000'000ull / (2ull * clock_hz_);
}

void Uart16550::StartNextFrame(uint64_t at) {
    if (tx_.empty() || divisor_ == 0) return;
    uint8_t byte = tx_.front();
    tx_.pop_front();
    shifting_ = true;
    uint64_t frame = FrameNs();
    shift_end_ = at + frame;
    thre_interrupt_ = tx_.empty();
    if (on_transmit) on_transmit(byte, at, frame);
}

void Uart16550::Update(uint64_t t) {
    while (shifting_ && shift_end_ <= t) {
        shifting_ = false;
        StartNextFrame(shift_end_);
    }
    while (!arriving_.empty() && arriving_.front().at <= t) {
        const Arriving a = arriving_.front();
        arriving_.pop_front();
        if (rx_.size() >= RxCapacity()) {
            // The shift register's byte is lost; what waits is kept.
            // Told once each time OE is set (reading LSR clears it).
            bool first = !(line_errors_ & kLsrOverrun);
            line_errors_ |= kLsrOverrun;
            ++overruns_;
            if (first && on_overrun) on_overrun(a.at);
            continue;
        }
        if (rx_.empty() && a.framing_error) line_errors_ |= kLsrFramingError;
        rx_.push_back({a.byte, a.framing_error});
    }
}

uint64_t Uart16550::NextChange() const {
    uint64_t next = shifting_ ? shift_end_ : kNever;
    if (!arriving_.empty() && arriving_.front().at < next) next = arriving_.front().at;
    return next;
}

void Uart16550::Receive(uint8_t byte, bool framing_error, uint64_t at) {
    // Arrivals come in order; one that would pass the last is put behind it.
    if (!arriving_.empty() && at < arriving_.back().at) at = arriving_.back().at;
    arriving_.push_back({byte, framing_error, at});
    Update(now_());
}

uint8_t Uart16550::Lsr() const {
    uint8_t lsr = line_errors_;
    if (!rx_.empty()) lsr |= kLsrDataReady;
    if (tx_.empty()) lsr |= kLsrThrEmpty;
    if (tx_.empty() && !shifting_) lsr |= kLsrTransmitterEmpty;
    if (FifoMode()) {
        for (const Received& r : rx_)
            if (r.framing_error) lsr |= kLsrFifoError;
    }
    return lsr;
}

uint8_t Uart16550::Iir() {
    uint8_t fifo_bits = FifoMode() ? 0xC0 : 0x00;
    uint8_t lsr = Lsr();
    if ((ier_ & 0x04) && (lsr & (kLsrOverrun | kLsrFramingError))) return fifo_bits | 0x06;
    if ((ier_ & 0x01) && (lsr & kLsrDataReady)) {
        static const unsigned kTrigger[4] = {1, 4, 8, 14};
        if (!FifoMode() || rx_.size() >= kTrigger[fcr_ >> 6]) return fifo_bits | 0x04;
        return fifo_bits | 0x0C;  // fewer than the trigger level: the character time-out
    }
    if ((ier_ & 0x02) && thre_interrupt_) {
        thre_interrupt_ = false;  // reading IIR clears it
        last_read_changed_ = true;
        return fifo_bits | 0x02;
    }
    return fifo_bits | 0x01;
}

uint32_t Uart16550::In(uint16_t port, unsigned /*bytes*/) {
    Update(now_());
    last_read_changed_ = false;
    switch (port - kBase) {
    case 0:
        if (lcr_ & kLcrDlab) return divisor_ & 0xFF;
        if (rx_.empty()) return 0;
        {
            last_read_changed_ = true;
            uint8_t b = rx_.front().byte;
            rx_.pop_front();
            if (!rx_.empty() && rx_.front().framing_error) line_errors_ |= kLsrFramingError;
            return b;
        }
    case 1: return lcr_ & kLcrDlab ? divisor_ >> 8 : ier_;
    case 2: return Iir();
    case 3: return lcr_;
    case 4: return mcr_;
    case 5: {
        uint8_t lsr = Lsr();
        last_read_changed_ = line_errors_ != 0;
        line_errors_ = 0;  // OE and FE are cleared by reading LSR
        return lsr;
    }
    case 6: return kMsrLines;
    default: return scr_;
    }
}

void Uart16550::Out(uint16_t port, uint32_t value, unsigned /*bytes*/) {
    uint64_t now = now_();
    Update(now);
    uint8_t v = uint8_t(value);
    switch (port - kBase) {
    case 0:
        if (lcr_ & kLcrDlab) {
            divisor_ = uint16_t((divisor_ & 0xFF00) | v);
            return;
        }
        if (tx_.size() >= TxCapacity()) return;  // a full FIFO (or THR) loses the byte
        tx_.push_back(v);
        thre_interrupt_ = false;
        if (!shifting_) StartNextFrame(now);
        return;
    case 1:
        if (lcr_ & kLcrDlab) {
            divisor_ = uint16_t((divisor_ & 0x00FF) | (v << 8));
            return;
        }
        ier_ = v & 0x0F;
        return;
    case 2:
        if ((v & 1) != (fcr_ & 1)) {
            // Turning the FIFOs on or off clears them.
            rx_.clear();
            tx_.clear();
        }
        if (v & 0x02) rx_.clear();
        if (v & 0x04) tx_.clear();
        fcr_ = uint8_t(v & 0xC9);
        return;
    case 3:
        lcr_ = v;
        if (!(v & kLcrDlab) && divisor_ != reported_divisor_) {
            reported_divisor_ = divisor_;
            if (on_speed) on_speed(divisor_);
        }
        return;
    case 4: mcr_ = v & 0x1F; return;
    case 5: case 6: return;  // LSR and MSR are read-only
    default: scr_ = v; return;
    }
}

}  // namespace boardsim
