// romsend with our own board-side programs (TVFLASH.BIN, TVRESET.BIN):
// the files in the wrong order refused before the port, and whole loads
// against boardsim running the real programs on its emulated board.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crc32.h"
#include "processes.h"

using namespace std::chrono_literals;

namespace {

const std::string kBanner = "\nBrenlow Quillon Demo \n\n";
const std::string kRefused = "Error opening file: process aborted\n";
const std::string kOrder =
    "The three files go in this order: the flash program (dorn_pgm_name: the supplier's Dorn application, or our "
    "TVFLASH.BIN), the BIOS image (bios_filename, 262,144 bytes), the reset program (reset_pgm_name: the "
    "supplier's, or our TVRESET.BIN with TVFLASH.BIN)";

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// A file with our header around `stage1` and `stage2` code bytes (what the
// code is does not matter before the port).
Bytes our_program(const char* magic, size_t stage1, size_t stage2) {
    Bytes b = pattern(stage1 + stage2, 5);
    b[0] = 0xEB;
    b[1] = 0x1E;
    memcpy(b.data() + 2, magic, 7);
    b[9] = 0x1A;
    b[10] = 1;
    b[11] = 1;
    b[12] = 0;
    b[13] = 1;
    b[14] = static_cast<uint8_t>(stage1);
    b[15] = static_cast<uint8_t>(stage1 >> 8);
    put32(b, 16, static_cast<uint32_t>(stage2));
    put32(b, 20, stage2 > 0 ? crc32_of(b.data() + stage1, stage2) : 0);
    put32(b, 24, crc32_of(b.data(), 24));
    put32(b, 28, 0);
    return b;
}

// The three files in orders that cannot load, and our header damaged: each
// refused with status 2 before the port is opened (the port named does not
// exist: opening it would print the CreateFile line), with a note that says
// which file is what and the order they go in. (A BIOS-sized first file is
// one of the uploads that cannot load, refused with them.)
TEST(OwnProgram, WrongOrdersAndDamagedHeadersAreRefusedBeforeThePort) {
    TempDir dir;
    const std::string flash = dir.Write("TVFLASH.BIN", our_program("TVFLASH", 512, 4000));
    const std::string reset = dir.Write("TVRESET.BIN", our_program("TVRESET", 300, 0));
    const std::string bios = dir.Write("BIOS.ROM", pattern(262144, 3));
    const std::string dorn = dir.Write("DORN.BIN", pattern(300, 1));
    const std::string bios_copy = dir.Write("COPY.ROM", pattern(262144, 3));
    const std::string supplier_reset = dir.Write("RESET.BIN", pattern(200, 2));
    Bytes crc_wrong = our_program("TVFLASH", 512, 4000);
    crc_wrong[25] ^= 1;
    Bytes stage2_wrong = our_program("TVFLASH", 512, 4000);
    stage2_wrong[3000] ^= 0x40;
    Bytes cut = our_program("TVFLASH", 512, 4000);
    cut.resize(4000);
    const std::string bad_crc = dir.Write("crc.bin", crc_wrong), bad_stage2 = dir.Write("stage2.bin", stage2_wrong),
                      cut_short = dir.Write("cut.bin", cut);
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> notes;  // in this order, each followed by the order's text
    };
    const Case cases[] = {
        {"our header's CRC wrong", {bad_crc, bios, reset},
         {"cannot load " + bad_crc + ": it begins with the header of our board-side flash program, but the header has a "
          "wrong CRC-32"}},
        {"stage 2 changed", {bad_stage2, bios, reset}, {"gives stage 2 the CRC-32"}},
        {"cut short", {cut_short, bios, reset}, {"gives 512 + 4000 = 4512 bytes, but the file holds 4000"}},
        {"our reset program first", {reset, bios, flash},
         {reset + " is our board-side reset program (its header says TVRESET), given first",
          flash + " is our board-side flash program (its header says TVFLASH), given third"}},
        {"our flash program third", {dorn, bios, flash}, {flash + " is our board-side flash program"}},
        {"the BIOS first", {bios_copy, bios, reset},
         {"cannot load " + bios_copy + " as the Dorn application: it holds 262,144 bytes, the size of a BIOS image"}},
        {"our reset program without ours first", {dorn, bios, reset},
         {reset + " is our board-side reset program (its header says TVRESET), but the first file " + dorn +
          " has no header of our flash program: our header is missing where our program was asked for"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions o;
        o.limit = 20s;
        o.env = {{"ROMSEND_EVENTS", (dir / "events").string()}};
        std::remove((dir / "events").c_str());
        RunResult r = run_romsend(c.files, "/nonexistent/romsend-com1", o);
        EXPECT_EQ(r.exit_code, 2);
        std::string out = kBanner;
        for (size_t i = 0; i < c.notes.size(); ++i) out += kRefused;
        EXPECT_EQ(r.out, out) << "the port is not opened";
        size_t at = 0;
        for (const std::string& note : c.notes) {
            at = r.err.find(note, at);
            ASSERT_NE(at, std::string::npos) << note << "\nin: " << r.err;
            // Ours say which of our programs goes where; the BIOS-sized
            // upload has the order of the three in its own words.
            const std::string order = note.find("BIOS image") != std::string::npos
                                          ? "the three arguments are, in this order"
                                          : "nothing was sent to the board. " + kOrder + "\n";
            at = r.err.find(order, at);
            ASSERT_NE(at, std::string::npos) << r.err;
        }
        const std::vector<std::string> lines = read_lines(dir / "events");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "outcome status=2 result=file resends=0");
    }
    // Our two programs in their places, the supplier's in theirs, and ours
    // with the supplier's reset program: not refused (they reach the port).
    for (const auto& files : {std::vector<std::string>{flash, bios, reset}, std::vector<std::string>{dorn, bios, supplier_reset},
                              std::vector<std::string>{flash, bios, supplier_reset}}) {
        RunResult r = run_romsend(files, "/nonexistent/romsend-com1", 20s);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, kBanner + "CreateFile failed with error 2.\n");
    }
}

}  // namespace
