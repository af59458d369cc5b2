// Takes bytes at 115,200 bit/s (FIFOs on) until it has 'count' of them
// (the first two bytes: the count, low byte first, in units of 256),
// then prints "got N oe 0|1" and returns.
#include "board_io.h"

int main() {
    uart_init(1, true);
    put_text("sink\r\n");
    uint32_t count = uint32_t(get());
    count |= uint32_t(get()) << 8;
    count <<= 8;
    uint32_t n = 0;
    bool overrun = false;
    while (n < count) {
        uint8_t lsr = inb(kLsr);
        if (lsr & kOverrun) overrun = true;
        if (lsr & kDataReady) {
            inb(kRbr);
            n++;
        }
    }
    put_text("got ");
    put_decimal(n);
    put_text(overrun ? " oe 1\r\n" : " oe 0\r\n");
    drain();
    return 0;
}
