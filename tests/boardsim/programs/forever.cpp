// Says so, then polls the UART for ever: a program that never returns.
#include "board_io.h"

int main() {
    uart_init(1, true);
    put_text("forever\r\n");
    for (;;) inb(kLsr);
}
