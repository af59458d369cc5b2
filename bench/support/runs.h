// Pieces that the benchmarks of whole program runs share: the median of
// repeated runs and the BIOS.ROM they copy (the same bytes on every run, so
// that figures of two builds compare).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// 262,144 bytes of a fixed pseudo-random sequence.
inline std::vector<uint8_t> SampleBios() {
    std::vector<uint8_t> bios(0x40000);
    uint32_t x = 12345;
    for (auto& b : bios) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    return bios;
}
