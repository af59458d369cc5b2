/*
 * Drives a menu program with made-up key presses and judges from its output what it was allowed to
 * do to a 2 MB flash image. MakeSequence draws the keys, the flash layout and the kind of BIOS.ROM
 * from one seeded generator; PrepareWorkDir and StartingFlash then build the folder and the flash
 * that this sequence asks for. After the run, PermissionsFromOutput turns the printed text into
 * flash ranges and sectors that may differ, and CheckFlash holds the flash before and after
 * against them. ItemsReached searches the same text for the menu items that came up. The searched
 * texts must match the program's output exactly, or permissions and coverage get lost.
 */
#include "monkey.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "run_program.h"

namespace robust {

// SplitMix64: the state moves on by a fixed odd step, so it passes through all 2^64 values before
// it repeats, and a zero state works as well as another. The shifts and multiplications only mix
// the returned value; they do not feed back into the state.
uint64_t Rng::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

// The flash is 2 MB, and the BIOS fills its last 0x40000 bytes: 0x1C0000 + 0x40000 = 0x200000.
// That is also the size of the "valid" BIOS.ROM.
constexpr uint32_t kFlashSize = 0x200000;
constexpr uint32_t kBiosBase = 0x1C0000;
// The main menu's own title line (the sub-menus end with "Q - GOTO Main Menu").
constexpr const char* kMainTitle = "\r\n                                Main Menu\r\n";

// ---- Typed entries ----------------------------------------------------------

const std::vector<std::string> kHexEntries = {
    "", "0", "1", "aaaa", "AAAA", "0aaaa", "aaab", "1C000", "1c000", "1D000", "1F000", "1F123", "C000",
    "D000", "30000", "3000", "2000", "800", "E2000", "1E2345", "FF000", "1FFFFF", "200000", "1FFF00",
    "1F0000", "100000", "3FF00", "3FFFF", "50000", "12345", "FFF0", "FFF5", "FEF0", "FFFF", "100",
    "FF", "7F", "10", "DC000", "1000", "FFF000", "FFFFFFFF", "100000000", "-1", "-5", "-AAAA", "0x",
    "0x10", "0X1C000", "  12", "\t7", "+20", "12 34", "zz!", "g", "%s%n", "AAAAAAAAAAAAAAAAAAAAAAAAAAAA",
    "1111111111111111111111111", "0000000000000000000001C000"};

// Pairs on both sides of a limit (256 and 257, 4096 and 4097, 32767 and 32768, 65535 and 65536)
// stand next to signs, a hex prefix, text and numbers too long for 64 bits.
const std::vector<std::string> kDecimalEntries = {
    "", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "16", "32", "64", "128", "256", "257", "300",
    "4096", "4097", "5000", "16384", "16385", "32767", "32768", "65535", "65536", "-1", "-5", "-32768",
    "99999999999", "0x20", " 8", "+4", "abc", "%d", "12345678901234567890123"};

// Most of these are made by PrepareWorkDir; a file added there is typed only when its name is
// added here too. Others, such as missing.rom, are left out there on purpose so that opening them
// fails.
const std::vector<std::string> kFileNames = {
    "BIOS.ROM", "bios.rom", "rom2k.rom", "rom4k.rom", "rom32k.rom", "rom63k.rom", "loop.rom",
    "badsum.rom", "mismatch.rom", "empty.rom", "huge.bin", "small.img", "patch256.bin", "missing.rom",
    "subdir", "unread.rom", "noperm.rom", "dangling.rom", "", " ", "abcdefghijklmnopqrstuvwxyz.rom",
    "subdir/inner.rom", "../rom2k.rom", "/", "crcBIOS", ".", "rom2k.rom\x7f\x7f\x7fom"};

// Keys a person presses when asked for "any key".
const std::vector<std::string> kAnyKeys = {" ", "\r", "x", "q", "Q", "\n", "1", "\x1b", "\t"};

// Four of the six cases give a plain CR, one LF and one CRLF.
std::string LineEnd(Rng& r) {
    switch (r.Below(6)) {
        case 0: return "\n";
        case 1: return "\r\n";
        default: return "\r";
    }
}

// A typed line: mostly the entry as it is, sometimes with a slip that is
// taken back with Backspace, or with control keys mixed in.
std::string Typed(Rng& r, const std::string& text) {
    std::string line = text;
    // An empty entry has no character to slip on, so it is left alone. Otherwise a wrong letter
    // goes in together with the key that removes it: "1C000" with a slip at 2 becomes "1C", "x",
    // Backspace, "000", which still reads as 1C000 once edited.
    if (r.Chance(8) && !line.empty()) {
        size_t at = r.Below(uint32_t(line.size()));
        line.insert(at, std::string(1, char('a' + r.Below(26))) + (r.Chance(50) ? "\b" : "\x7f"));
    }
    // Only the codes 1 and 2 are drawn, since 3 would be Ctrl+C and end the run early. The size
    // plus one lets the key land behind the last character, and makes an empty line work.
    if (r.Chance(3)) line.insert(r.Below(uint32_t(line.size() + 1)), std::string(1, char(1 + r.Below(2))));
    return line + LineEnd(r);
}

// One to twelve printable characters, from the space (0x20) to the tilde (0x7E), so garbage never
// holds a line end or Ctrl+C.
std::string RandomGarbage(Rng& r) {
    std::string g;
    unsigned n = 1 + r.Below(12);
    for (unsigned i = 0; i < n; i++) g += char(0x20 + r.Below(0x5F));
    return g;
}

// Gives one complete typed line: now and then garbage, now and then a random number, otherwise an
// entry of the list.
std::string Hex(Rng& r) {
    if (r.Chance(10)) return Typed(r, RandomGarbage(r));
    if (r.Chance(10)) {
        char text[16];
        // One mask keeps the number inside the 2 MB flash (up to 1FFFFF), the other lets all 32
        // bits through. Eight digits at most, so the buffer is large enough.
        std::snprintf(text, sizeof text, "%X", unsigned(r.Next() & (r.Chance(50) ? 0x1FFFFF : 0xFFFFFFFF)));
        return Typed(r, text);
    }
    return Typed(r, r.Pick(kHexEntries));
}

std::string Decimal(Rng& r) {
    if (r.Chance(8)) return Typed(r, RandomGarbage(r));
    return Typed(r, r.Pick(kDecimalEntries));
}

std::string FileName(Rng& r) { return Typed(r, r.Pick(kFileNames)); }

// Returns exactly one byte, so that it answers one key prompt and the rest of a dialogue stays in
// step. It is never Ctrl+C, y, T or B, which YesNo and BiosCopy count on.
std::string AnyKey(Rng& r) {
    if (r.Chance(5)) return std::string(1, char(0x80 + r.Below(0x80)));
    return r.Pick(kAnyKeys);
}

// Three of five cases say yes ("y" twice, "Y" once), so that dialogues get past their question
// more often than not.
std::string YesNo(Rng& r) {
    switch (r.Below(5)) {
        case 0: return "n";
        case 1: return AnyKey(r);
        case 2: return "Y";
        default: return "y";
    }
}

// A key that the program may or may not expect at this point: the monkey
// drifts off the dialogue's path now and then.
std::string Stray(Rng& r) {
    // Three of the cases send a single byte, but case 2 sends a whole typed line, which can answer
    // several single-key prompts in a row.
    switch (r.Below(4)) {
        case 0: return std::string(1, char(0x20 + r.Below(0x5F)));
        case 1: {
            char c = char(r.Below(0x20));
            return std::string(1, c == 3 ? char(4) : c);  // Ctrl+C only ever ends a sequence
        }
        case 2: return Hex(r);
        default: return std::string(1, char(0x80 + r.Below(0x80)));
    }
}

// ---- Dialogues --------------------------------------------------------------

std::string AdvancedPrompt(Rng& r) {
    // Three of the seven cases add nothing, so a visit may hold no action at all. Whatever the
    // rounds did, the last key is V, C or c, which is meant to leave the prompt.
    std::string k;
    unsigned rounds = 1 + r.Below(4);
    for (unsigned i = 0; i < rounds; i++) {
        switch (r.Below(7)) {
            case 0:  // patch loader: address, name, until aaaa
                k += "A";
                for (unsigned n = r.Below(3); n > 0; n--) {
                    k += Hex(r);
                    k += FileName(r);
                    if (r.Chance(50)) k += AnyKey(r);
                }
                k += Typed(r, "aaaa");
                break;
            case 1: {  // editor: a few bytes, then a value of 100 or more
                k += r.Chance(50) ? "E" : "e";
                k += Hex(r);
                for (unsigned n = r.Below(6); n > 0; n--) k += r.Chance(40) ? Typed(r, "") : Hex(r);
                k += Typed(r, r.Chance(50) ? "100" : "ffff");
                break;
            }
            case 2:  // display: a few pages, then aaaa
                k += "D";
                for (unsigned n = r.Below(3); n > 0; n--) k += Hex(r);
                k += Typed(r, "aaaa");
                break;
            case 3: k += Stray(r); break;
            default: break;
        }
    }
    k += r.Chance(25) ? "V" : (r.Chance(50) ? "C" : "c");
    return k;
}

// `advanced` must follow the mode the program is in: the keys of AdvancedPrompt belong only to a
// copy made in advanced mode, and elsewhere they would spill into the next menus.
std::string BiosCopy(Rng& r, bool advanced) {
    std::string k = "0";
    switch (r.Below(6)) {
        case 0: k += "T"; break;
        case 1: k += "t"; break;
        // Returns early, because after a key that is neither T nor B no advanced prompt follows
        // and its keys would be out of place.
        case 2: k += AnyKey(r); return k + AnyKey(r);  // neither T nor B
        default: k += r.Chance(50) ? "B" : "b"; break;
    }
    if (advanced) k += AdvancedPrompt(r);
    return k + AnyKey(r);
}

std::string DisplayMenu(Rng& r) {
    std::string k = "1";
    for (unsigned n = 1 + r.Below(3); n > 0; n--) {
        switch (r.Below(6)) {
            case 0: k += "1" + AnyKey(r) + AnyKey(r); break;  // scan: pause after 100000H, then the key prompt
            case 1:
            case 2: {
                k += "2" + Hex(r) + Hex(r);
                for (unsigned s = r.Below(4); s > 0; s--) k += AnyKey(r);
                k += r.Chance(50) ? "q" : "Q";
                k += AnyKey(r);
                break;
            }
            case 3: k += r.Chance(50) ? "M" : "m"; for (int i = 0; i < 4; i++) k += AnyKey(r); break;
            default: k += Stray(r); break;
        }
    }
    // The closing q is left out at times, so that the keys of the next main-menu step arrive while
    // this menu is still open. The other menus do the same.
    return k + (r.Chance(80) ? "q" : "");
}

std::string OddMenu(Rng& r) {
    std::string k = "2";
    for (unsigned n = 1 + r.Below(4); n > 0; n--) {
        // Cases 10 to 12 have no entry of their own and fall to the default, so three in thirteen
        // picks are stray keys.
        switch (r.Below(13)) {
            case 0: k += "1" + AnyKey(r); break;
            case 1: k += "2" + AnyKey(r); break;
            case 2: k += "3" + AnyKey(r); break;
            case 3: {
                // Programming chip select: the one the flash is on, or a key
                // that keeps it. (Through a chip select without the flash
                // every programmed byte runs into the programming timeout of
                // 1,048,575 polls, so a BIOS copy there takes days.)
                k += "4";
                k += r.Chance(60) ? "0" : r.Pick(std::vector<std::string>{"\r", "7", "x", "4", "\x1b"});
                k += AnyKey(r);
                break;
            }
            case 4: k += "5" + AnyKey(r); break;
            case 5: k += "6"; for (int i = 0; i < 9; i++) k += AnyKey(r); break;
            case 6: {
                k += "9";
                for (unsigned s = r.Below(3); s > 0; s--) k += Hex(r) + (r.Chance(50) ? Hex(r) : "");
                k += Typed(r, "aaaa") + AnyKey(r);
                break;
            }
            case 7: k += (r.Chance(50) ? "D" : "d") + AnyKey(r); break;
            case 8: k += r.Chance(50) ? "I" : "i"; for (int i = 0; i < 4; i++) k += AnyKey(r); break;
            case 9: k += "W" + (r.Chance(60) ? std::string("W") : AnyKey(r)) + AnyKey(r); break;
            default: k += Stray(r); break;
        }
    }
    return k + (r.Chance(80) ? "Q" : "");
}

std::string RomMenu(Rng& r) {
    std::string k = "3";
    // Tracks whether the setup question was answered with yes in this visit. It is a guess from
    // the keys alone, as the numbers typed before may have been refused.
    bool setUp = false;
    for (unsigned n = 1 + r.Below(5); n > 0; n--) {
        // One draw steers the whole chain. Before setup, 0 to 3 run the setup, 4 to 8 the C test
        // and 9 a stray key; after it, 0 to 6 add a file, 7 transfers, 8 is the C test and 9 a
        // stray key.
        uint32_t c = r.Below(10);
        if (!setUp && c < 4) {
            k += "1" + Decimal(r) + Hex(r) + Decimal(r);
            // Kept in a variable because the answer is both sent and looked at; a second YesNo
            // call would draw another one.
            std::string answer = YesNo(r);
            setUp = answer == "y" || answer == "Y";
            k += answer + AnyKey(r);
        } else if (setUp && c < 7) {
            k += "2" + FileName(r) + AnyKey(r);
        } else if (setUp && c < 8) {
            k += "3" + AnyKey(r);
            setUp = false;
            return k;  // a transfer ends the menu
        } else if (c < 9) {
            k += (r.Chance(50) ? "C" : "c");
            // Apart from 1FFFFF, the last byte of the flash, these are the addresses at which
            // StartingFlash lays its ROM images, good and broken. Moving an image there means
            // changing its address here.
            k += Typed(r, r.Chance(50) ? r.Pick(std::vector<std::string>{"30000", "30800", "31000", "32000", "33000",
                                                                        "34000", "35000", "3F800", "1FFFFF"})
                                       : "aaaa");
            k += AnyKey(r);
        } else {
            k += Stray(r);
        }
    }
    return k + (r.Chance(80) ? "q" : "");
}

std::string OsMenu(Rng& r) {
    std::string k = "4";
    for (unsigned n = 1 + r.Below(3); n > 0; n--) {
        switch (r.Below(5)) {
            case 0:  // hole search, mostly the quick form
                k += "1" + Decimal(r) + YesNo(r) + (r.Chance(75) ? "y" : YesNo(r)) + AnyKey(r);
                break;
            case 1:
            case 2:
                k += "2" + Hex(r) + FileName(r) + AnyKey(r);
                break;
            default: k += Stray(r); break;
        }
    }
    return k + (r.Chance(80) ? "q" : "");
}

std::string EraseSectors(Rng& r) {
    std::string k = "8";
    switch (r.Below(8)) {
        case 0: return k + "A" + AnyKey(r);
        case 1: return k + "c" + AnyKey(r);
        default: break;
    }
    k += r.Chance(50) ? "\r" : AnyKey(r);
    // Up to three sector entries, possibly none, before the line of aaaa that closes the list.
    for (unsigned n = r.Below(4); n > 0; n--) k += Hex(r);
    return k + Typed(r, r.Chance(50) ? "AAAA" : "aaaa") + AnyKey(r);
}

std::string Calculator(Rng& r) { return "P" + Decimal(r) + Hex(r) + Hex(r) + Hex(r) + AnyKey(r); }

// Picks one main-menu dialogue; the number of case labels is its weight out of 20, and the last
// three draws are stray keys. `advanced` is changed by cases 15 and 16 and carried to the next
// step, so that later BIOS copies get the keys for the right mode.
std::string MainStep(Rng& r, bool& advanced) {
    switch (r.Below(20)) {
        case 0:
        case 1: return BiosCopy(r, advanced);
        case 2:
        case 3: return DisplayMenu(r);
        case 4:
        case 5:
        case 6: return OddMenu(r);
        case 7:
        case 8:
        case 9: return RomMenu(r);
        case 10:
        case 11: return OsMenu(r);
        case 12:
        case 13: return EraseSectors(r);  // only in advanced mode does 8 do anything
        case 14: return Calculator(r);
        case 15: advanced = true; return r.Chance(50) ? "A" : "a";
        case 16: advanced = false; return "E";
        default: return Stray(r);
    }
}

// ---- Files ------------------------------------------------------------------

std::vector<uint8_t> OptionRom(unsigned blocks, const std::vector<uint8_t>& code, bool balanced) {
    // The image is a whole number of 512-byte blocks: 4 gives 2048 bytes. `blocks` must be 1 to
    // 255 to fit the length byte, and the code must end before the last byte, which holds the
    // checksum.
    std::vector<uint8_t> rom(size_t(blocks) * 512, 0);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = uint8_t(blocks);
    std::copy(code.begin(), code.end(), rom.begin() + 3);
    uint8_t sum = 0;
    for (uint8_t b : rom) sum = uint8_t(sum + b);
    // Makes all bytes add up to 0 modulo 256, or to 1 when unbalanced. For kPostCodeRom in 4
    // blocks the sum so far is 0x426, low byte 0x26, so the last byte becomes 0xDA, or 0xDB for
    // the bad image.
    rom.back() = uint8_t(rom.back() - sum + (balanced ? 0 : 1));
    return rom;
}

// mov al, 42h; out 80h, al; retf
const std::vector<uint8_t> kPostCodeRom = {0xB0, 0x42, 0xE6, 0x80, 0xCB};
// jmp $
const std::vector<uint8_t> kLoopRom = {0xEB, 0xFE};

// The same size and seed give the same bytes again, so files and flash contents can be rebuilt for
// a repeated run.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> b(size);
    Rng r(seed);
    for (auto& x : b) x = uint8_t(r.Next());
    return b;
}

// Bytes that would fall behind the end of the flash are dropped; the flash is never enlarged.
void Lay(std::vector<uint8_t>& flash, uint32_t at, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size() && at + i < flash.size(); i++) flash[at + i] = bytes[i];
}

}  // namespace

Sequence MakeSequence(uint64_t seed, Mode mode, unsigned steps) {
    // The mode is mixed in so that one seed gives different sequences in different modes. All
    // later choices draw from this generator in turn, so an added or removed draw changes
    // everything after it for existing seeds.
    Rng r(seed * 0x2545F4914F6CDD1Dull + uint64_t(mode));
    Sequence s;
    s.seed = seed;
    s.mode = mode;
    s.flashLayout = r.Pick(std::vector<std::string>{"erased", "bios", "roms", "mixed"});
    // "valid" is listed twice to come up in two of six picks. "missing" creates nothing in
    // PrepareWorkDir.
    s.biosFile = r.Pick(std::vector<std::string>{"valid", "valid", "short", "long", "missing", "folder"});
    bool advanced = mode == Mode::Advanced;
    if (mode == Mode::Batch) {
        s.batchItem = r.Pick(std::vector<std::string>{"0", "0", "1", "2", "3", "4", "8", "A", "P", "Q", "x", "00"});
        // What the one item reads, then some more.
        std::string item = s.batchItem.substr(0, 1);
        std::string rest = MainStep(r, advanced);
        // The first key of a step picks the main-menu item, which in batch mode is given by
        // batchItem instead, so it is dropped. The step is drawn independently of batchItem; a
        // step of a single key is kept whole.
        s.keys = rest.size() > 1 ? rest.substr(1) : rest;
        // Also applies to "00", since only the first character is compared. The loop below may
        // still add up to two keys.
        if (item == "0") s.keys.clear();  // the copy of a valid BIOS.ROM needs no key
        for (unsigned i = r.Below(3); i > 0; i--) s.keys += AnyKey(r);
        return s;
    }
    // This first key matches `advanced`, which already starts as true in this mode.
    if (advanced) s.keys += "A";
    for (unsigned i = 0; i < steps; i++) s.keys += MainStep(r, advanced);
    switch (r.Below(10)) {
        case 0: s.keys += "Q"; break;
        case 1: s.keys += "\x03"; break;  // Ctrl+C as the last key
        default: break;                    // the end of input ends the run
    }
    return s;
}

// Expects a fresh, existing folder. A BIOS.ROM left from an earlier sequence would still be there
// for "missing", and noperm.rom could not be written a second time by an ordinary user.
void PrepareWorkDir(const std::string& dir, const Sequence& sequence) {
    using testsupport::WriteFile;
    auto file = [&](const std::string& name) { return dir + "/" + name; };
    WriteFile(file("rom2k.rom"), OptionRom(4, kPostCodeRom, true));
    WriteFile(file("rom4k.rom"), OptionRom(8, kPostCodeRom, true));
    WriteFile(file("rom32k.rom"), OptionRom(64, kPostCodeRom, true));
    // 127 blocks are 65,024 bytes, one block short of 64 KB.
    WriteFile(file("rom63k.rom"), OptionRom(127, kPostCodeRom, true));
    WriteFile(file("loop.rom"), OptionRom(4, kLoopRom, true));
    WriteFile(file("badsum.rom"), OptionRom(4, kPostCodeRom, false));
    std::vector<uint8_t> mismatch = OptionRom(4, kPostCodeRom, true);
    // The file now has 2049 bytes while its header still says 4 blocks, 2048 bytes. As the extra
    // byte is 0, the checksum stays right and only the length is wrong.
    mismatch.push_back(0);
    WriteFile(file("mismatch.rom"), mismatch);
    WriteFile(file("empty.rom"), std::vector<uint8_t>{});
    WriteFile(file("huge.bin"), Pattern(200000, 7));
    WriteFile(file("small.img"), Pattern(5000, 8));
    WriteFile(file("patch256.bin"), Pattern(256, 9));
    std::filesystem::create_directory(file("subdir"));
    WriteFile(file("subdir/inner.rom"), OptionRom(4, kPostCodeRom, true));
    // Opens, but every read fails (EIO at offset 0), also for root.
    symlink("/proc/self/mem", file("unread.rom").c_str());
    // Written first and closed to everyone afterwards. Root can still open it, which is why
    // unread.rom exists beside it.
    WriteFile(file("noperm.rom"), OptionRom(4, kPostCodeRom, true));
    chmod(file("noperm.rom").c_str(), 0);
    symlink("nowhere/at/all.rom", file("dangling.rom").c_str());

    const std::string bios = file("BIOS.ROM");
    // The full 0x40000 bytes, with contents that follow the sequence's seed; the short and long
    // files have 200,000 and 300,000 bytes against these 262,144.
    if (sequence.biosFile == "valid") WriteFile(bios, Pattern(0x40000, uint32_t(sequence.seed)));
    else if (sequence.biosFile == "short") WriteFile(bios, Pattern(200000, 3));
    else if (sequence.biosFile == "long") WriteFile(bios, Pattern(300000, 4));
    else if (sequence.biosFile == "folder") std::filesystem::create_directory(bios);
}

// Depends on the sequence alone, so calling it again gives the same flash to compare with after
// the run. Bytes not laid below stay 0xFF, as in erased flash.
std::vector<uint8_t> StartingFlash(const Sequence& sequence) {
    std::vector<uint8_t> flash(kFlashSize, 0xFF);
    const std::string& layout = sequence.flashLayout;
    // Each 64 KB sector of the BIOS gets its own value: 4 at 0x1C0000, 5 at 0x1D0000, 6 at
    // 0x1E0000 and 7 at 0x1F0000.
    if (layout == "bios" || layout == "mixed")
        for (uint32_t i = 0; i < 0x40000; i++) flash[kBiosBase + i] = uint8_t(4 + i / 0x10000);
    if (layout == "roms" || layout == "mixed") {
        // The first images touch without a gap: 2 KB from 0x30000 ends at 0x30800, the next at
        // 0x31000, and the 4 KB one at 0x32000, where the image with the bad checksum begins.
        Lay(flash, 0x30000, OptionRom(4, kPostCodeRom, true));
        Lay(flash, 0x30800, OptionRom(4, kPostCodeRom, true));
        Lay(flash, 0x31000, OptionRom(8, kPostCodeRom, true));
        Lay(flash, 0x32000, OptionRom(4, kPostCodeRom, false));
        Lay(flash, 0x33000, {0x55, 0xAA, 0x7F, 0xCB});  // a header whose image is mostly erased flash
        Lay(flash, 0x34000, {0x55, 0xAA, 0x00, 0xCB});  // length 0
        Lay(flash, 0x35000, {0x55, 0xAA, 0x80, 0xCB});  // 64 KB: larger than the staging buffer
        Lay(flash, 0x3F800, OptionRom(8, kPostCodeRom, true));  // runs past the end of its page
        Lay(flash, 0x50000, Pattern(0x1234, 11));
    }
    if (layout == "mixed") {
        Rng r(sequence.seed);
        for (int i = 0; i < 4; i++) {
            // Leaves room for the longest piece, 0x3000 bytes, so none is cut off at the end. The
            // pieces may overwrite the BIOS, the ROMs or each other.
            uint32_t at = r.Below(kFlashSize - 0x3000);
            Lay(flash, at, Pattern(1 + r.Below(0x3000), uint32_t(r.Next())));
        }
    }
    return flash;
}

// Works in two passes: it first collects every known message with its position, then replays them
// in output order, keeping the little state needed to tell which flash ranges each message allows
// to change.
FlashPermissions PermissionsFromOutput(const std::string& out) {
    FlashPermissions p;
    struct Event {
        size_t at;
        int kind;
        uint32_t value;
    };
    enum { MainMenu, EraseSector, ChipErase, FlashBios, Target, BytesRead, RomSize, RomPlaced, Transfer,
           WriteTest, Break, BiosTitle, EraseTitle, CopyTitle };
    std::vector<Event> events;
    auto find_all = [&](const std::string& text, int kind) {
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            events.push_back({at, kind, 0});
    };
    // Eight hexadecimal digits and H right after `text`.
    auto find_hex = [&](const std::string& text, int kind) {
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
            size_t digits = at + text.size();
            // Needs eight digits and the H inside the output, so a line cut off by the end of the
            // run is passed over, as is a number with other characters. "erasing sector 0001C000H"
            // yields 0x1C000.
            if (digits + 9 > out.size() || out[digits + 8] != 'H') continue;
            std::string hex = out.substr(digits, 8);
            if (hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) continue;
            events.push_back({at, kind, uint32_t(std::strtoul(hex.c_str(), nullptr, 16))});
        }
    };
    find_all(kMainTitle, MainMenu);
    find_hex("erasing sector ", EraseSector);
    find_all("Erasing entire chip", ChipErase);
    find_all("Flash Pattern: ", FlashBios);
    find_all("Flash BIOS: ", FlashBios);
    find_hex("Target Address = ", Target);
    find_hex("total size = ", RomSize);
    find_hex("Image Will be Placed at ", RomPlaced);
    // "\r\n %08lXH (%dK) Bytes Read": the count is on the line that ends so.
    for (size_t at = out.find(") Bytes Read"); at != std::string::npos; at = out.find(") Bytes Read", at + 1)) {
        // Goes back from the closing words to the start of their line. In "\r\n 00000800H (2K)
        // Bytes Read" the digits begin at 3 and the H is at 11. More than 40 characters in between
        // means that the line start belongs to other text.
        size_t line = out.rfind("\r\n ", at);
        if (line == std::string::npos || at - line > 40 || out[line + 11] != 'H') continue;
        events.push_back({line, BytesRead, uint32_t(std::strtoul(out.substr(line + 3, 8).c_str(), nullptr, 16))});
    }
    find_all("\n3 - Transfer eXtension ROMs to Physical Flash", Transfer);
    find_all("Enter W to Continue Write Test: W", WriteTest);
    find_all("Enter W to Continue Write Test: w", WriteTest);
    find_all("Exiting after CTRL+C", Break);
    find_all(" Copy Torvane BIOS to AMD Flash using MEMCS", BiosTitle);
    find_all("8: Erase AMD Sectors", EraseTitle);
    find_all("2 - Copy File to Flash \r\n", CopyTitle);
    // The events were gathered message by message; the replay needs the order in which they were
    // printed, for instance a target address before its byte count.
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });

    std::vector<std::pair<uint32_t, uint32_t>> placed;  // this main-menu visit
    uint32_t romSize = 0;
    bool haveTarget = false, copyOpen = false;
    uint32_t target = 0;
    int lastTitle = -1;
    // The end is 64 bits wide, so a target near 4 GB plus its length cannot wrap round to a low
    // address. Ends are cut to the flash size, and a range starting beyond it vanishes.
    auto allow = [&](uint32_t start, uint64_t end) {
        if (end > kFlashSize) end = kFlashSize;
        if (start < end) p.programmed.push_back({start, uint32_t(end)});
    };
    for (const Event& e : events) {
        switch (e.kind) {
            case MainMenu: placed.clear(); break;
            // Bits 12 to 16 of the printed address are the sector number: 0x1C000 gives 0x1C.
            // CheckFlash compares it with the flash address shifted by 16, so this stands for
            // 0x1C0000 to 0x1CFFFF.
            case EraseSector: p.erasedSectors.insert((e.value >> 12) & 0x1F); break;
            case ChipErase: p.anyByteMayBeErased = true; break;
            case FlashBios: allow(kBiosBase, kFlashSize); break;
            case Target: target = e.value; haveTarget = true; copyOpen = true; break;
            case BytesRead:
                // Only the bytes counted as read may change. Closing the copy afterwards keeps a
                // later Ctrl+C from opening the rest of the flash.
                if (haveTarget) allow(target, uint64_t(target) + e.value);
                copyOpen = false;
                break;
            case RomSize: romSize = e.value; break;
            // Pairs the address with the last printed size, so the size message has to come first.
            // The range only waits here: it is allowed when a transfer follows before the next
            // main menu.
            case RomPlaced: placed.push_back({e.value, e.value + romSize}); break;
            case Transfer:
                for (auto& range : placed) allow(range.first, range.second);
                break;
            case WriteTest:
                // The write test may change just the first byte of each of the four top sectors.
                for (uint32_t a : {0x1C0000u, 0x1D0000u, 0x1E0000u, 0x1F0000u}) allow(a, a + 1);
                break;
            case Break:
                // A break is noticed at console output, which may come after
                // an erase command went out and before its line was printed,
                // or inside a copy before its closing line.
                if (lastTitle == BiosTitle || lastTitle == EraseTitle) p.anyByteMayBeErased = true;
                if (lastTitle == BiosTitle) allow(kBiosBase, kFlashSize);
                // Without the closing count it is unknown how far the copy got, so everything from
                // the target upwards is allowed.
                if (copyOpen && haveTarget) allow(target, kFlashSize);
                break;
            case BiosTitle:
            case EraseTitle:
            case CopyTitle: lastTitle = e.kind; break;
        }
    }
    return p;
}

// A changed byte is accepted if it lies in a programmed range, whatever its new value, or if it is
// now 0xFF and its sector or the whole chip may have been erased. Anything else counts as stray.
FlashDiff CheckFlash(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                     const FlashPermissions& permissions) {
    FlashDiff d;
    // Only the length common to both images is compared.
    size_t n = std::min(before.size(), after.size());
    for (size_t a = 0; a < n; a++) {
        if (before[a] == after[a]) continue;
        d.changed++;
        bool ok = false;
        for (auto& range : permissions.programmed)
            if (a >= range.first && a < range.second) ok = true;
        if (!ok && after[a] == 0xFF &&
            (permissions.anyByteMayBeErased || permissions.erasedSectors.count(uint32_t(a >> 16))))
            ok = true;
        if (!ok) {
            // Only the lowest stray address is described; the rest are just counted, so one wild
            // write of many bytes stays readable.
            if (d.stray == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "flash byte %06zXH changed from %02XH to %02XH", a, before[a],
                              after[a]);
                d.firstStray = text;
            }
            d.stray++;
        }
    }
    return d;
}

namespace {

// Ties an item's name to the text that proves it was reached. A context is needed where the text
// alone could also appear under another menu.
struct Marker {
    const char* name;
    const char* text;
    const char* context;  // the menu it must be seen in, or null
};

const Marker kMarkers[] = {
    {"main.0", " Copy Torvane BIOS to AMD Flash using MEMCS", nullptr},
    {"main.1", "Display Menu\r\n", nullptr},
    {"main.2", "Odd and Random Features Menu", nullptr},
    {"main.3", "Flash Extension ROMS Menu", nullptr},
    {"main.4", "Load OS Images into Flash Menu", nullptr},
    {"main.8", "8: Erase AMD Sectors", nullptr},
    {"main.A", "        8 - Erase AMD Sectors", nullptr},
    {"main.P", "Memory Window Setup Calculator \r\n", nullptr},
    {"bios.pattern", "Flash Pattern: ", nullptr},
    {"bios.file", "Flash BIOS: ", nullptr},
    {"bios.invalid", "BIOS Image Invalid", nullptr},
    {"bios.neither", "You must enter T or B", nullptr},
    {"bios.advanced", "Advanced: A=Add File", nullptr},
    {"bios.verified", "ErrorCount = ", nullptr},
    {"image.patch", "Enter Patch Address", nullptr},
    {"image.edit", "Edit ROM Image - Enter Base", nullptr},
    {"image.show", "Display ROM Image - Enter Base", nullptr},
    {"display.1", "1 - Step Through MEMCS", nullptr},
    {"display.2", "2 - Display Any Part of AMD Flash Chip \r\n", nullptr},
    {"display.M", "mem_cs3 ", "display"},
    {"odd.1", "Set Pulse Width Modulator as Test", nullptr},
    {"odd.2", "\n Write Test File to Disk", nullptr},
    {"odd.3", " Display the Memory Window Settings for MEM_CS0\r\n", nullptr},
    {"odd.4", "Current CS for Programming the AMD is", nullptr},
    {"odd.5", "DOING READS FOR CHIP SELECT TESTING", nullptr},
    {"odd.6", "Step Through ISA Bus Clock Divisors to 3", nullptr},
    {"odd.9", "9. (Debugging) Display Elements", nullptr},
    {"odd.D", "Debug Memory Holes - Some", nullptr},
    {"odd.I", "iocs3 Base", "odd"},
    {"odd.W", "Debugging: Write Test Selected", nullptr},
    {"odd.W.write", "Enter W to Continue Write Test: W", nullptr},
    {"rom.1", "\n1 - Setup to Copy eXtension ROMs", nullptr},
    {"rom.2", "2 - Add Extension ROM to RAM Flash Buffer", nullptr},
    {"rom.placed", "Image Will be Placed at", nullptr},
    {"rom.noroom", "No Room To Store This Image", nullptr},
    {"rom.invalid", "Validate Extension ROM Failure", nullptr},
    {"rom.3", "\n3 - Transfer eXtension ROMs", nullptr},
    {"rom.C", "C - Test by Calling existing", nullptr},
    {"rom.called", "Extension ROM Has Been Executed", nullptr},
    {"os.1", "Find Available Hole in the Flash \r\n", nullptr},
    {"os.2", "2 - Copy File to Flash \r\n", nullptr},
    {"os.copied", "Bytes Read", nullptr},
    {"erase.all", " Erase All Sectors ", nullptr},
    {"erase.chip", "Erasing entire chip", nullptr},
    {"erase.sector", "Enter Sector to Clear", nullptr},
    {"calc.done", "Page = ", nullptr},
    {"refused", "Execution Chip not Torvane - Operation Not Performed", nullptr},
    {"break", "Exiting after CTRL+C", nullptr},
};

// No marker asks for "main", but its title has to be listed: it ends the menu before it, so that
// text printed after the return is not credited to that menu.
const std::pair<const char*, const char*> kContexts[] = {
    {"main", kMainTitle},
    {"display", "Display Menu\r\n"},
    {"odd", "Odd and Random Features Menu"},
    {"rom", "Flash Extension ROMS Menu"},
    {"os", "Load OS Images into Flash Menu"},
};

}  // namespace

std::set<std::string> ItemsReached(const std::string& out) {
    std::map<size_t, std::string> contexts;
    for (auto& [name, text] : kContexts)
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) contexts[at] = name;
    std::set<std::string> reached;
    for (const Marker& m : kMarkers) {
        for (size_t at = out.find(m.text); at != std::string::npos; at = out.find(m.text, at + 1)) {
            if (m.context) {
                // Finds the last menu title at or before the marker. With main at 100 and display
                // at 500, a marker at 620 is in display, one at 300 in main, and one at 50 in
                // none. A hit in the wrong menu only moves the search to the next occurrence.
                auto it = contexts.upper_bound(at);
                if (it == contexts.begin() || std::prev(it)->second != m.context) continue;
            }
            reached.insert(m.name);
            break;
        }
    }
    return reached;
}

const std::vector<std::string>& AllItems() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        for (const Marker& m : kMarkers) v.push_back(m.name);
        // Has no marker, so ItemsReached never returns it; a caller has to find out by other means
        // whether Q was reached.
        v.push_back("main.Q");
        return v;
    }();
    return all;
}

std::string Printable(const std::string& keys) {
    std::string p;
    // Read as unsigned, so that a byte such as 0x80 prints as \x80 and not as a sign-extended
    // number. Doubling the backslash keeps a typed one apart from the escapes written here.
    for (unsigned char c : keys) {
        if (c == '\r') p += "\\r";
        else if (c == '\n') p += "\\n";
        else if (c == '\\') p += "\\\\";
        else if (c >= 0x20 && c < 0x7F) p += char(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            p += hex;
        }
    }
    return p;
}

}  // namespace robust
