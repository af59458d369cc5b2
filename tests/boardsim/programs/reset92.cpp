// Resets the board through System Control Port A (92H, bit 0).
#include "board_io.h"

int main() {
    uart_init(1, true);
    put_text("resetting\r\n");
    drain();
    outb(0x92, uint8_t(inb(0x92) | 1));
    for (;;) {
    }
}
