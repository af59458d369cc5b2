// Reads too late: says "go", waits for a first byte and then about 40 ms
// of board time (40,000 MSR reads), then takes what the UART kept and
// whether it lost any:
// "read N oe 0|1". First with the FIFOs (16 bytes), then without (RBR
// alone). Then, FIFOs on, "go" again, the same waits and 40 reads of RBR
// without a look at LSR: "blind N", N the reads that gave 'U'; returns.
#include "board_io.h"

namespace {

// After "go": the host's bytes, whenever they come, all arrive meanwhile.
void wait_for_bytes() {
    put_text("go\r\n");
    drain();
    while (!(inb(kLsr) & kDataReady)) {
    }
    for (uint16_t i = 0; i < 40000; i++) inb(kMsr);
}

void late_read() {
    wait_for_bytes();
    uint16_t n = 0;
    bool overrun = false;
    for (;;) {
        uint8_t lsr = inb(kLsr);
        if (lsr & kOverrun) overrun = true;
        if (!(lsr & kDataReady)) break;
        inb(kRbr);
        n++;
    }
    put_text("read ");
    put_decimal(n);
    put_text(overrun ? " oe 1\r\n" : " oe 0\r\n");
    drain();  // turning the FIFOs off or on clears them
}

}  // namespace

int main() {
    uart_init(1, true);
    late_read();
    uart_init(1, false);
    late_read();
    uart_init(1, true);
    wait_for_bytes();
    uint16_t n = 0;
    for (uint16_t i = 0; i < 40; i++)
        if (inb(kRbr) == 'U') n++;
    put_text("blind ");
    put_decimal(n);
    put_text("\r\n");
    drain();
    return 0;
}
