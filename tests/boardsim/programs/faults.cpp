// Says "fault?", then ends as the byte it receives asks: 'i' INT 21H (no
// handler: the monitor installs none), 'd' a divide error, 'h' HLT with
// interrupts off.
#include "board_io.h"

int main() {
    uart_init(1, true);
    put_text("fault?\r\n");
    uint8_t c = get();
    if (c == 'i') asm volatile("int $0x21");
    if (c == 'd') {
        volatile uint16_t zero = 0;
        asm volatile("movw $1, %%ax\n\txorw %%dx, %%dx\n\tdivw %0" : : "m"(zero) : "ax", "dx");
    }
    if (c == 'h') asm volatile("hlt");
    return 0;
}
