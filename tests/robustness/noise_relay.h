// A relay between romsend and boardsim that adds noise in the board's
// direction: its own pseudo-terminal for romsend (reached through a link),
// boardsim's line on the other side. Bytes from romsend pass unchanged;
// bytes from the board pass with random bytes put between them (a rate per
// byte) and bursts of random bytes at a fixed interval. A flush of the
// line by romsend (it flushes when it opens the port) is passed on, so the
// board signs on again as it does for a directly connected sender.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace robust {

struct NoiseSettings {
    double ratePerByte = 0;  // probability of a random byte before each board byte
    unsigned burstBytes = 0;
    unsigned burstEveryMs = 0;
    uint64_t seed = 1;
};

class NoiseRelay {
public:
    // `hostLink`: the link romsend opens; `boardLink`: boardsim's link.
    NoiseRelay(const std::string& hostLink, const std::string& boardLink, const NoiseSettings& settings);
    ~NoiseRelay();
    NoiseRelay(const NoiseRelay&) = delete;
    NoiseRelay& operator=(const NoiseRelay&) = delete;
    bool ready() const { return master_ >= 0; }
    uint64_t noiseBytes() const { return noise_; }

private:
    void Run();

    NoiseSettings settings_;
    std::string boardLink_;
    int master_ = -1, slave_ = -1, board_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> noise_{0};
    std::thread thread_;
};

}  // namespace robust
