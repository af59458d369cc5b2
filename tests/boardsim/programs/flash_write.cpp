// Programs "E" at flash 0E0000H (chip select 0's window at E0000H moved to
// page 0 for it, then back), erases the flash's top sector (31, 1F0000H)
// through the window, waiting on the toggle bit (DQ6), then programs "ABCD"
// at its start, waiting on DQ7 after each byte; the window is made writable
// for it and read-only again. Prints "erase polls N program polls P" and
// returns.
#include "board_io.h"

namespace {

constexpr uint16_t kWindow = 0xE000;

void config_write(uint8_t index, uint8_t value) {
    outb(0x218, index);
    outb(0x219, value);
}

void unlock() {
    poke(kWindow, 0x555, 0xAA);
    poke(kWindow, 0x2AA, 0x55);
}

}  // namespace

int main() {
    uart_init(1, true);
    outb(0x218, 0x5A);
    uint8_t control = inb(0x219);
    config_write(0x5A, uint8_t(control & ~0x10));
    uint8_t page[4];
    for (uint8_t i = 0; i < 4; i++) {
        outb(0x218, uint8_t(0x2E + i));
        page[i] = inb(0x219);
        config_write(uint8_t(0x2E + i), 0);
    }
    unlock();
    poke(kWindow, 0x555, 0xA0);
    poke(kWindow, 0, 'E');
    while ((peek(kWindow, 0) & 0x80) != ('E' & 0x80)) {
    }
    for (uint8_t i = 0; i < 4; i++) config_write(uint8_t(0x2E + i), page[i]);
    unlock();
    poke(kWindow, 0x555, 0x80);
    unlock();
    poke(kWindow, 0, 0x30);
    uint32_t erase_polls = 0;
    while (((peek(kWindow, 0) ^ peek(kWindow, 0)) & 0x40) != 0) ++erase_polls;
    uint32_t program_polls = 0;
    const char* text = "ABCD";
    for (uint16_t i = 0; i < 4; i++) {
        unlock();
        poke(kWindow, 0x555, 0xA0);
        poke(kWindow, i, uint8_t(text[i]));
        while ((peek(kWindow, i) & 0x80) != (uint8_t(text[i]) & 0x80)) ++program_polls;
    }
    config_write(0x5A, control);
    put_text("erase polls ");
    put_decimal(erase_polls);
    put_text(" program polls ");
    put_decimal(program_polls);
    put_text("\r\n");
    drain();
    return 0;
}
