// What the test programs run on the board use: port and far-memory access
// and the COM1 UART (16550 at 3F8H), polled.
#pragma once

#include <stdint.h>

inline uint8_t inb(uint16_t port) {
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
inline void outb(uint16_t port, uint8_t v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

// A byte at segment:offset, through ES.
inline uint8_t peek(uint16_t segment, uint16_t offset) {
    uint8_t v;
    asm volatile("pushw %%es\n\tmovw %1, %%es\n\tmovb %%es:(%%si), %0\n\tpopw %%es"
                 : "=q"(v) : "r"(segment), "S"(offset) : "memory");
    return v;
}
inline void poke(uint16_t segment, uint16_t offset, uint8_t v) {
    asm volatile("pushw %%es\n\tmovw %0, %%es\n\tmovb %2, %%es:(%%si)\n\tpopw %%es"
                 : : "r"(segment), "S"(offset), "q"(v) : "memory");
}

enum : uint16_t { kCom1 = 0x3F8, kRbr = kCom1, kThr = kCom1, kDll = kCom1, kIer = kCom1 + 1, kDlm = kCom1 + 1,
                  kFcr = kCom1 + 2, kIir = kCom1 + 2, kLcr = kCom1 + 3, kMcr = kCom1 + 4, kLsr = kCom1 + 5,
                  kMsr = kCom1 + 6, kScr = kCom1 + 7 };
enum : uint8_t { kDataReady = 0x01, kOverrun = 0x02, kFramingError = 0x08, kThrEmpty = 0x20,
                 kTransmitterEmpty = 0x40 };

// 8N1 at 115200 / divisor, FIFOs on (cleared) or off.
inline void uart_init(uint16_t divisor, bool fifo) {
    outb(kLcr, 0x80);
    outb(kDll, uint8_t(divisor));
    outb(kDlm, uint8_t(divisor >> 8));
    outb(kLcr, 0x03);
    outb(kIer, 0);
    outb(kFcr, fifo ? 0x07 : 0x00);
}

inline void put(uint8_t c) {
    while (!(inb(kLsr) & kThrEmpty)) {
    }
    outb(kThr, c);
}
inline void put_text(const char* s) {
    while (*s) put(uint8_t(*s++));
}
inline void put_hex(uint32_t v, int digits) {
    for (int i = digits - 1; i >= 0; i--) put(uint8_t("0123456789ABCDEF"[(v >> (4 * i)) & 15]));
}
inline void put_decimal(uint32_t v) {
    char t[12];
    int n = 0;
    do t[n++] = char('0' + v % 10), v /= 10;
    while (v);
    while (n) put(uint8_t(t[--n]));
}
// Waits until the last byte has left the line.
inline void drain() {
    while (!(inb(kLsr) & kTransmitterEmpty)) {
    }
}
inline uint8_t get() {
    while (!(inb(kLsr) & kDataReady)) {
    }
    return inb(kRbr);
}
