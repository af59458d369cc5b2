// The little of a C and C++ runtime that the compiler's code calls: block
// moves and fills, 64-bit division, and the hooks C++ expects for static
// objects and virtual functions. Built like the rest for 16-bit real mode
// (the host's 32-bit libgcc cannot run there).
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memset(void* destination, int value, size_t count) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    while (count--) *d++ = uint8_t(value);
    return destination;
}

void* memcpy(void* destination, const void* source, size_t count) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    while (count--) *d++ = *s++;
    return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    if (d < s) {
        while (count--) *d++ = *s++;
    } else {
        while (count--) d[count] = s[count];
    }
    return destination;
}

int memcmp(const void* a, const void* b, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(a);
    const uint8_t* q = static_cast<const uint8_t*>(b);
    for (; count--; p++, q++)
        if (*p != *q) return *p < *q ? -1 : 1;
    return 0;
}

size_t strlen(const char* text) {
    size_t n = 0;
    while (text[n]) n++;
    return n;
}

// Unsigned 64-bit division: the 32-bit divide when both fit, otherwise
// shift and subtract. A zero divisor gives all ones and the dividend as
// the remainder.
uint64_t __udivmoddi4(uint64_t dividend, uint64_t divisor, uint64_t* remainder) {
    uint64_t quotient = 0;
    if ((dividend >> 32) == 0 && (divisor >> 32) == 0 && divisor != 0) {
        uint32_t n = uint32_t(dividend), d = uint32_t(divisor);
        quotient = n / d;
        if (remainder) *remainder = n % d;
        return quotient;
    }
    if (divisor == 0) {
        if (remainder) *remainder = dividend;
        return ~uint64_t(0);
    }
    uint64_t rest = 0;
    for (int bit = 63; bit >= 0; bit--) {
        rest = (rest << 1) | ((dividend >> bit) & 1);
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= uint64_t(1) << bit;
        }
    }
    if (remainder) *remainder = rest;
    return quotient;
}

uint64_t __udivdi3(uint64_t dividend, uint64_t divisor) { return __udivmoddi4(dividend, divisor, nullptr); }

uint64_t __umoddi3(uint64_t dividend, uint64_t divisor) {
    uint64_t rest;
    __udivmoddi4(dividend, divisor, &rest);
    return rest;
}

// Signed: truncation toward zero, the remainder takes the dividend's sign.
int64_t __divdi3(int64_t dividend, int64_t divisor) {
    bool negative = (dividend < 0) != (divisor < 0);
    uint64_t n = dividend < 0 ? uint64_t(0) - uint64_t(dividend) : uint64_t(dividend);
    uint64_t d = divisor < 0 ? uint64_t(0) - uint64_t(divisor) : uint64_t(divisor);
    uint64_t q = __udivmoddi4(n, d, nullptr);
    return int64_t(negative ? uint64_t(0) - q : q);
}

int64_t __moddi3(int64_t dividend, int64_t divisor) {
    uint64_t n = dividend < 0 ? uint64_t(0) - uint64_t(dividend) : uint64_t(dividend);
    uint64_t d = divisor < 0 ? uint64_t(0) - uint64_t(divisor) : uint64_t(divisor);
    uint64_t r;
    __udivmoddi4(n, d, &r);
    return int64_t(dividend < 0 ? uint64_t(0) - r : r);
}

// Static objects are never destroyed: the program ends through DOS.
void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
void __cxa_pure_virtual() {
    for (;;) {
    }
}

}  // extern "C"

void operator delete(void*) noexcept {}
void operator delete(void*, size_t) noexcept {}
