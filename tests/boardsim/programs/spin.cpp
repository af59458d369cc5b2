// Runs 3,000,000 turns of a loop of simple instructions (no bus cycle),
// says "done" and returns: the emulated instruction rate.
#include "board_io.h"

int main() {
    uart_init(1, true);
    uint32_t x = 1;
    for (uint32_t i = 0; i < 3000000; i++) asm volatile("addl %1, %0\n\txorl $0x55, %0" : "+r"(x) : "r"(i));
    put_text("done\r\n");
    drain();
    return 0;
}
