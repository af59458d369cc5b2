// Answers each byte with its value and the LSR it came with ("78 61"), at
// 115,200 bit/s until it receives 's', then at 9600. 'r' repeats the answer
// to the last byte; 'q' returns.
#include "board_io.h"

int main() {
    uart_init(1, true);
    put_text("ready\r\n");
    uint8_t last = 0, last_lsr = 0;
    for (;;) {
        uint8_t lsr;
        while (!((lsr = inb(kLsr)) & kDataReady)) {
        }
        uint8_t c = inb(kRbr);
        if (c == 'q') break;
        if (c == 's') {
            drain();
            uart_init(12, true);
            put_text("9600\r\n");
            continue;
        }
        if (c != 'r') last = c, last_lsr = lsr;
        put_hex(last, 2);
        put(' ');
        put_hex(last_lsr, 2);
        put_text("\r\n");
    }
    drain();
    return 0;
}
