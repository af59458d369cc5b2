// Echoes every byte it receives at 115,200 bit/s (FIFOs on) until it
// receives 'q', then says "bye" and returns to the monitor.
#include "board_io.h"

int main() {
    uart_init(1, true);
    put_text("echo ready\r\n");
    for (;;) {
        uint8_t c = get();
        if (c == 'q') break;
        put(c);
    }
    put_text("bye");
    drain();
    return 0;
}
