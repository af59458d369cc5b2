// Counts LSR polls: while each byte it sends leaves (TEMT), at 115,200
// and at 9600 bit/s, and in waits for a byte that never comes, bounded by
// a count of polls: counting up to 5000 (T), in memory up to 3000 (M), a
// 16-bit count down from 4000 (what is left: D). Prints
// "temt N1 N2 timeout T memory M down D" and returns.
#include "board_io.h"

namespace {

volatile uint32_t polls_in_memory;

uint32_t polls_while_sending(uint16_t divisor) {
    uart_init(divisor, false);
    drain();
    outb(kThr, 'U');
    uint32_t n = 0;
    while (!(inb(kLsr) & kTransmitterEmpty)) ++n;
    return n;
}

}  // namespace

int main() {
    uint32_t fast = polls_while_sending(1);
    uint32_t slow = polls_while_sending(12);
    uart_init(1, true);
    uint32_t timeout = 0;
    for (; timeout < 5000; ++timeout)
        if (inb(kLsr) & kDataReady) break;
    polls_in_memory = 0;
    while (polls_in_memory < 3000 && !(inb(kLsr) & kDataReady)) polls_in_memory = polls_in_memory + 1;
    uint16_t down = 4000;
    for (; down != 0; --down)
        if (inb(kLsr) & kDataReady) break;
    put_text("\r\ntemt ");
    put_decimal(fast);
    put(' ');
    put_decimal(slow);
    put_text(" timeout ");
    put_decimal(timeout);
    put_text(" memory ");
    put_decimal(polls_in_memory);
    put_text(" down ");
    put_decimal(down);
    put_text("\r\n");
    drain();
    return 0;
}
