// The key-sequence monkey for flashprog: seeded, reproducible sequences of
// keys and typed lines, the files they name, and the check of what a run
// did to the flash image against what its dialogues said they did.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace robust {

// A small, fully defined generator (splitmix64): the same seed gives the
// same sequence on every machine and library.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t Next();
    // 0 .. n - 1
    uint32_t Below(uint32_t n) { return n ? uint32_t(Next() % n) : 0; }
    bool Chance(uint32_t percent) { return Below(100) < percent; }
    template <class T>
    const T& Pick(const std::vector<T>& v) { return v[Below(uint32_t(v.size()))]; }

private:
    uint64_t state_;
};

enum class Mode {
    Normal,    // interactive, advanced mode only when the keys ask for it
    Advanced,  // interactive, starts with A so that items 8 and the advanced prompt are open
    Batch,     // one argument: one main-menu item, then the program ends
};

struct Sequence {
    uint64_t seed = 0;
    Mode mode = Mode::Normal;
    std::string batchItem;   // the argument in batch mode
    std::string keys;        // standard input
    std::string flashLayout; // name of the starting flash content
    std::string biosFile;    // what BIOS.ROM is in the working directory
};

// Builds the sequence of one seed. Longer when `steps` is larger.
Sequence MakeSequence(uint64_t seed, Mode mode, unsigned steps);

// Lays out the working directory a sequence's file names refer to: ROM
// images (valid, bad checksum, looping), empty, large, missing, a folder,
// an unreadable file, a dangling link, and BIOS.ROM as the sequence says.
void PrepareWorkDir(const std::string& dir, const Sequence& sequence);

// The flash content a run starts from.
std::vector<uint8_t> StartingFlash(const Sequence& sequence);

// What the program's output says its dialogues did to the flash.
struct FlashPermissions {
    std::vector<std::pair<uint32_t, uint32_t>> programmed;  // [start, end): any value
    std::set<uint32_t> erasedSectors;                       // 64 KB sectors that may read FFH
    bool anyByteMayBeErased = false;                        // chip erase, or a break inside an erase
};
FlashPermissions PermissionsFromOutput(const std::string& output);

struct FlashDiff {
    size_t changed = 0;  // bytes that differ from the start
    size_t stray = 0;    // of those, bytes no dialogue was allowed to write
    std::string firstStray;  // description of the first stray byte
};
FlashDiff CheckFlash(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                     const FlashPermissions& permissions);

// Dialogues (menu items and their sub-dialogues) that the output shows were
// reached, as short names such as "main.0" or "odd.W".
std::set<std::string> ItemsReached(const std::string& output);
// Every name ItemsReached can give.
const std::vector<std::string>& AllItems();

// Readable form of the keys, for a failure message and for reproducing it.
std::string Printable(const std::string& keys);

}  // namespace robust
