// The board's 16550 on a board clock of the test's own: frame times by
// divisor and LCR, THRE and TEMT on the frame's exact time, the FIFOs'
// capacity and OE, FE, IIR's FIFO bits and its cause by IER.
#include <gtest/gtest.h>

#include <vector>

#include "uart_16550.h"

using boardsim::Uart16550;

namespace {

constexpr uint16_t kThr = 0x3F8, kDll = 0x3F8, kDlm = 0x3F9, kIir = 0x3FA, kFcr = 0x3FA, kLcr = 0x3FB, kLsr = 0x3FD;

struct Fixture {
    uint64_t now = 0;
    Uart16550 uart{[this] { return now; }};
    std::vector<uint64_t> starts;
    Fixture() {
        uart.on_transmit = [this](uint8_t, uint64_t start, uint64_t) { starts.push_back(start); };
    }
    void Set(uint16_t divisor, uint8_t lcr) {
        uart.Out(kLcr, 0x80, 1);
        uart.Out(kDll, divisor & 0xFF, 1);
        uart.Out(kDlm, divisor >> 8, 1);
        uart.Out(kLcr, lcr, 1);
    }
    uint8_t Lsr() { return uint8_t(uart.In(kLsr, 1)); }
};

}  // namespace

TEST(Uart16550, FrameTimeFollowsTheDivisorAndTheLineControl) {
    const struct {
        uint16_t divisor;
        uint8_t lcr;
        uint64_t ns;
    } kCases[] = {
        {1, 0x03, 86805},     // 8N1 at 115,200: 10 bits
        {12, 0x03, 1041666},  // 8N1 at 9600
        {1, 0x1B, 95486},     // 8E1: 11 bits
        {1, 0x07, 95486},     // 8N2: 11 bits
        {1, 0x04, 65104},     // 5 data bits, 1.5 stop bits: 7.5 bits
        {3, 0x02, 234375},    // 7N1 at 38,400: 9 bits
    };
    for (const auto& c : kCases) {
        Fixture f;
        f.Set(c.divisor, c.lcr);
        EXPECT_EQ(f.uart.FrameNs(), c.ns) << c.divisor << " " << int(c.lcr);
    }
}

TEST(Uart16550, ThreAndTemtFollowTheShiftRegisterOnBoardTime) {
    Fixture f;
    f.Set(1, 0x03);
    f.uart.Out(kFcr, 0x07, 1);
    const uint64_t frame = f.uart.FrameNs();
    f.uart.Out(kThr, 'a', 1);  // straight into the shift register
    f.uart.Out(kThr, 'b', 1);  // waits in the FIFO
    EXPECT_EQ(f.Lsr() & 0x60, 0x00);
    f.now = frame - 1;
    EXPECT_EQ(f.Lsr() & 0x60, 0x00);
    f.now = frame;  // 'b' starts: the FIFO is empty, the shift register not
    EXPECT_EQ(f.Lsr() & 0x60, 0x20);
    f.now = 2 * frame - 1;
    EXPECT_EQ(f.Lsr() & 0x60, 0x20);
    f.now = 2 * frame;
    EXPECT_EQ(f.Lsr() & 0x60, 0x60);
    EXPECT_EQ(f.starts, (std::vector<uint64_t>{0, frame}));
}

TEST(Uart16550, AFullReceiverLosesTheByteWithOverrunUntilLsrIsRead) {
    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo);
        Fixture f;
        f.Set(1, 0x03);
        f.uart.Out(kFcr, fifo ? 0x07 : 0x00, 1);
        EXPECT_EQ(f.uart.In(kIir, 1) & 0xC0, fifo ? 0xC0u : 0x00u);
        unsigned overruns = 0;
        f.uart.on_overrun = [&](uint64_t) { overruns++; };
        const unsigned room = fifo ? 16 : 1;
        for (unsigned i = 0; i < room + 3; i++) f.uart.Receive(uint8_t('A' + i), false, 1000 * (i + 1));
        f.now = 1000 * (room + 3);
        EXPECT_EQ(f.Lsr(), 0x63);  // DR, OE, THRE, TEMT
        EXPECT_EQ(f.Lsr(), 0x61);  // OE read once
        EXPECT_EQ(overruns, 1u);   // one event for the three bytes lost
        for (unsigned i = 0; i < room; i++) EXPECT_EQ(f.uart.In(kThr, 1), 'A' + i);
        EXPECT_EQ(f.Lsr() & 0x01, 0x00);
    }
}

TEST(Uart16550, AGarbledByteShowsFramingErrorWhenItIsNext) {
    Fixture f;
    f.Set(1, 0x03);
    f.uart.Out(kFcr, 0x01, 1);
    f.uart.Receive('x', false, 10);
    f.uart.Receive('?', true, 20);
    f.now = 20;
    EXPECT_EQ(f.Lsr(), 0x80 | 0x61);  // an error in the FIFO, not yet at its top
    f.uart.In(kThr, 1);
    EXPECT_EQ(f.Lsr(), 0x80 | 0x69);  // FE with the garbled byte
    f.uart.In(kThr, 1);
    EXPECT_EQ(f.Lsr(), 0x60);
}

// IIR names the highest-priority cause that IER enables: the line status
// (OE, FE) before received data, none when its enable bit is clear.
TEST(Uart16550, IirNamesTheFirstCauseThatIerEnables) {
    constexpr uint16_t kIer = 0x3F9;
    const struct {
        uint8_t ier;
        bool overrun;  // two bytes into the one-byte RBR, else one
        uint8_t iir;
    } kCases[] = {
        {0x00, true, 0x01}, {0x02, true, 0x01}, {0x04, true, 0x06}, {0x05, true, 0x06},
        {0x01, true, 0x04}, {0x01, false, 0x04}, {0x04, false, 0x01},
    };
    for (const auto& c : kCases) {
        Fixture f;
        f.Set(1, 0x03);
        f.uart.Out(kIer, c.ier, 1);
        for (unsigned i = 0; i < (c.overrun ? 2u : 1u); i++) f.uart.Receive('a', false, 10 * (i + 1));
        f.now = 100;
        EXPECT_EQ(f.uart.In(kIir, 1), c.iir) << "IER " << int(c.ier) << (c.overrun ? " with OE" : "");
    }
}
