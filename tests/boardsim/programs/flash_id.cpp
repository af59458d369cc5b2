// Reads the flash's identification through chip select 0's window at
// E0000H (the top 64 KB of the flash): the window made writable, the
// autoselect command, maker and device codes read, the flash reset, the
// window read-only again. Prints "id MM DD" and returns.
#include "board_io.h"

namespace {

constexpr uint16_t kWindow = 0xE000;

void config_write(uint8_t index, uint8_t value) {
    outb(0x218, index);
    outb(0x219, value);
}

}  // namespace

int main() {
    uart_init(1, true);
    outb(0x218, 0x5A);
    uint8_t control = inb(0x219);
    config_write(0x5A, uint8_t(control & ~0x10));  // chip select 0 writable
    poke(kWindow, 0x555, 0xAA);
    poke(kWindow, 0x2AA, 0x55);
    poke(kWindow, 0x555, 0x90);
    uint8_t maker = peek(kWindow, 0);
    uint8_t device = peek(kWindow, 1);
    poke(kWindow, 0, 0xF0);
    config_write(0x5A, control);
    put_text("id ");
    put_hex(maker, 2);
    put(' ');
    put_hex(device, 2);
    put_text("\r\n");
    drain();
    return 0;
}
