// Says "peek?" at 115,200 bit/s, waits for a byte, prints the four bytes at
// 5800:0000 (above the first 320 KB) in hex, leaves "WXYZ" there for the
// next run and returns.
#include "board_io.h"

int main() {
    uart_init(1, true);
    put_text("peek?\r\n");
    get();
    for (uint16_t i = 0; i < 4; i++) put_hex(peek(0x5800, i), 2);
    for (uint16_t i = 0; i < 4; i++) poke(0x5800, i, uint8_t('W' + i));
    put_text("\r\n");
    drain();
    return 0;
}
