// The real flashprog on the simulated board, driven by seeded random key
// sequences through every menu: it must never crash, hang, trip a
// sanitizer, change the size of the flash image, or change a flash byte
// that none of the run's dialogues said it would write.
//
// TORVANE_ROBUST_SEQUENCES (sequences per test), TORVANE_ROBUST_STEPS
// (main-menu steps per sequence) and TORVANE_ROBUST_SEED (first seed) set
// the size of the run. A failure prints the seed and the keys; run one
// sequence again with TORVANE_ROBUST_SEED=<seed> TORVANE_ROBUST_SEQUENCES=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "figures.h"
#include "flashprog_builds.h"
#include "monkey.h"
#include "run_program.h"
#include "watched_run.h"

using namespace robust;
using testsupport::RunOptions;
using testsupport::TempDir;

namespace {

constexpr size_t kFlashBytes = 2097152;

struct Totals {
    uint64_t sequences = 0, keys = 0, crashes = 0, hangs = 0, sanitizer = 0, badExit = 0, sizeChanged = 0,
             stray = 0, changed = 0, breaks = 0;
    std::set<std::string> items;
};

const char* ModeName(Mode m) {
    switch (m) {
        case Mode::Normal: return "normal";
        case Mode::Advanced: return "advanced";
        case Mode::Batch: return "batch";
    }
    return "?";
}

// Runs one sequence and checks it; failures name the seed and the keys.
void RunSequence(const Sequence& s, const std::map<std::string, std::string>& env, Totals& totals) {
    const testsupport::FlashprogBuild& build = testsupport::CurrentBuild();
    TempDir dir;
    PrepareWorkDir(dir.path(), s);
    const std::string image = dir.File("flash.img");
    const std::vector<uint8_t> before = StartingFlash(s);
    testsupport::WriteFile(image, before);

    RunOptions options;
    options.input = s.keys;
    options.env = env;
    options.env["TORVANE_FLASH_IMAGE"] = image;
    options.cwd = dir.path();
    options.timeoutMs = int(EnvCount("TORVANE_ROBUST_RUN_MS", 90000));
    if (s.mode == Mode::Batch) options.args = {s.batchItem};
    // Through a chip select that carries no flash every byte runs into the
    // programming timeout (1,048,575 polls each), and an erase of a sector
    // that never finishes polls on for ever; the user's way out is Ctrl+C,
    // and so is the monkey's.
    WatchedResult r = RunWatched(build.program, testsupport::ForFlashprog(options),
                                 {{"Flash Programming Timeout", 64}, {std::string(200, '.'), 1}});
    totals.breaks += r.interrupted;

    std::string envText;
    for (auto& [k, v] : env) envText += k + "=" + v + " ";
    const std::string where = build.name + " build, seed " + std::to_string(s.seed) + ", mode " + ModeName(s.mode) +
                              (s.mode == Mode::Batch ? " (argument " + s.batchItem + ")" : "") + ", " + envText +
                              "flash " + s.flashLayout + ", BIOS.ROM " + s.biosFile + "\nkeys: " +
                              Printable(s.keys) + "\nstderr tail: " +
                              r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
    totals.sequences++;
    totals.keys += s.keys.size();

    bool hang = r.timedOut;
    bool crash = !hang && r.signal != 0;
    bool sanitizer = HasSanitizerReport(r.err);
    // Batch mode: 1 for a failed copy, 5 for an argument that selects no item.
    std::set<int> allowedExits = s.mode == Mode::Batch ? std::set<int>{0, 1, 3, 4, 5} : std::set<int>{0, 3, 4};
    bool badExit = !hang && !crash && !allowedExits.count(r.exitStatus);
    EXPECT_FALSE(hang) << "no end within " << options.timeoutMs << " ms; " << where;
    EXPECT_FALSE(crash) << "killed by signal " << r.signal << "; " << where;
    EXPECT_FALSE(sanitizer) << where;
    EXPECT_FALSE(badExit) << "exit status " << r.exitStatus << "; " << where;
    totals.hangs += hang;
    totals.crashes += crash;
    totals.sanitizer += sanitizer;
    totals.badExit += badExit;

    std::vector<uint8_t> after = testsupport::ReadFile(image);
    bool sizeChanged = after.size() != kFlashBytes;
    EXPECT_FALSE(sizeChanged) << "flash image is " << after.size() << " bytes; " << where;
    totals.sizeChanged += sizeChanged;

    FlashDiff diff = CheckFlash(before, after, PermissionsFromOutput(r.out));
    EXPECT_EQ(diff.stray, 0u) << diff.stray << " stray bytes, the first: " << diff.firstStray << "; " << where;
    totals.stray += diff.stray;
    totals.changed += diff.changed;

    // A write-protected sector keeps every byte, whatever the dialogues did.
    auto protect = env.find("TORVANE_FLASH_PROTECT");
    if (protect != env.end() && after.size() == kFlashBytes) {
        for (const char* p = protect->second.c_str(); *p;) {
            char* end = nullptr;
            unsigned long sector = std::strtoul(p, &end, 10);
            size_t changed = 0;
            for (size_t a = sector << 16; a < (sector + 1) << 16; a++) changed += before[a] != after[a];
            EXPECT_EQ(changed, 0u) << changed << " bytes changed in protected sector " << sector << "; " << where;
            totals.stray += changed;
            p = *end == ',' ? end + 1 : end;
        }
    }

    // TORVANE_ROBUST_KEEP=DIR keeps the keys and output of every failed sequence there.
    const char* keep = std::getenv("TORVANE_ROBUST_KEEP");
    if (keep && *keep && (hang || crash || sanitizer || badExit || sizeChanged || diff.stray)) {
        std::string base = std::string(keep) + "/" + ModeName(s.mode) + "-" + std::to_string(s.seed);
        testsupport::WriteFile(base + ".keys", s.keys);
        testsupport::WriteFile(base + ".out", r.out);
        testsupport::WriteFile(base + ".err", r.err);
        testsupport::WriteFile(base + ".flash-before", before);
        testsupport::WriteFile(base + ".flash-after", after);
    }

    for (const std::string& item : ItemsReached(r.out)) totals.items.insert(item);
    if (s.mode != Mode::Batch && r.exitStatus == 0) totals.items.insert("main.Q");
}

void RunMonkey(const std::string& name, const std::vector<Mode>& modes,
               const std::map<std::string, std::string>& env, unsigned share = 1) {
    unsigned count = (EnvCount("TORVANE_ROBUST_SEQUENCES", 40) + share - 1) / share;
    unsigned steps = EnvCount("TORVANE_ROBUST_STEPS", 12);
    uint64_t first = EnvCount("TORVANE_ROBUST_SEED", 1);
    Totals totals;
    for (unsigned i = 0; i < count; i++) {
        Mode mode = modes[i % modes.size()];
        Sequence s = MakeSequence(first + i, mode, steps);
        RunSequence(s, env, totals);
    }
    AddFigure("monkey.sequences", totals.sequences);
    AddFigure("monkey.keys", totals.keys);
    AddFigure("monkey.crashes", totals.crashes);
    AddFigure("monkey.hangs", totals.hangs);
    AddFigure("monkey.sanitizer_reports", totals.sanitizer);
    AddFigure("monkey.bad_exits", totals.badExit);
    AddFigure("monkey.image_size_changes", totals.sizeChanged);
    AddFigure("monkey.stray_bytes", totals.stray);
    AddFigure("monkey.changed_bytes", totals.changed);
    AddFigure("monkey.breaks_sent", totals.breaks);
    std::string items;
    for (const std::string& item : totals.items) {
        items += item + " ";
        AddFigure("monkey.item " + item, 1);
    }
    AddFigure("monkey." + name + ".items_reached", totals.items.size());
    AddFigure("monkey.items_known", AllItems().size());
    std::printf("[%s] items reached (%zu of %zu): %s\n", name.c_str(), totals.items.size(), AllItems().size(),
                items.c_str());
    // A run that never got past the main menu proves nothing.
    EXPECT_GE(totals.items.size(), std::min<size_t>(count, 4u)) << "the sequences reached too few dialogues";
}

}  // namespace

TEST(Monkey, NormalMode) { RunMonkey("normal", {Mode::Normal}, {}); }

TEST(Monkey, AdvancedMode) { RunMonkey("advanced", {Mode::Advanced}, {}); }

TEST(Monkey, OtherChip) { RunMonkey("other_chip", {Mode::Advanced, Mode::Normal}, {{"TORVANE_CHIP_ID", "5678"}}); }

TEST(Monkey, BatchMode) { RunMonkey("batch", {Mode::Batch}, {}); }

// The flash model's faults: bytes that never finish programming, sectors
// that refuse programming and erasing (29 holds part of the BIOS, 3 the
// ROMs of the starting flash), and a sector whose erase never ends (5).
TEST(Monkey, FlashFaults) {
    RunMonkey("flash_faults", {Mode::Advanced, Mode::Normal},
              {{"TORVANE_FLASH_STUCK_BYTE", "1C1234,30000,0,1FFFFF"},
               {"TORVANE_FLASH_PROTECT", "29,3"},
               {"TORVANE_FLASH_STUCK_SECTOR", "5"}});
}

// A share of the sequences (an eighth of the count) on
// FLASHPRO.EXE under dosrun, in every mode, with the flash faults.
TEST(Monkey, DosProgramOnDosrun) {
    std::vector<testsupport::FlashprogBuild> builds = testsupport::FlashprogBuilds();
    if (builds.size() < 2) GTEST_SKIP() << "FLASHPRO.EXE was not built (no 16-bit tool chain)";
    testsupport::UseBuild(builds[1]);
    RunMonkey("dosrun", {Mode::Advanced, Mode::Normal, Mode::Batch}, {{"TORVANE_FLASH_STUCK_BYTE", "1C1234,30000"}}, 8);
    testsupport::UseBuild(builds[0]);
}

// The check itself: a change that no dialogue announced is found, and the
// announced ones are let through.
TEST(MonkeyCheck, FindsUnannouncedChanges) {
    std::vector<uint8_t> before(kFlashBytes, 0xFF), after = before;
    after[0x1C0005] = 0x12;  // inside the BIOS sectors
    after[0x00100] = 0x00;   // nowhere announced
    before[0x20000] = 0x55;  // erased to FFH in sector 2
    std::string out = "Flash BIOS: ....erasing sector 00002000H ";
    FlashDiff d = CheckFlash(before, after, PermissionsFromOutput(out));
    EXPECT_EQ(d.changed, 3u);
    EXPECT_EQ(d.stray, 1u);
    EXPECT_NE(d.firstStray.find("000100H"), std::string::npos) << d.firstStray;

    // An erased sector allows FFH only.
    after = before;
    after[0x20001] = 0x00;
    EXPECT_EQ(CheckFlash(before, after, PermissionsFromOutput(out)).stray, 1u);

    // The transfer writes the images placed in the same visit of the menu.
    const std::string kMain = "\r\n                                Main Menu\r\n";
    after = before;
    after[0x30000] = 0x55;
    after[0x30800] = 0x55;
    std::string rom = kMain + "total size = 00000800H \r\nImage Will be Placed at 00030000H In the Flash\r\n"
                      "\r\n\n3 - Transfer eXtension ROMs to Physical Flash\r\n";
    d = CheckFlash(before, after, PermissionsFromOutput(rom));
    EXPECT_EQ(d.stray, 1u) << d.firstStray;
    // A placement of an earlier visit (left with Q) is not transferred.
    std::string earlier = kMain + "total size = 00000800H \r\nImage Will be Placed at 00030000H In the Flash\r\n" +
                          kMain + "\r\n\n3 - Transfer eXtension ROMs to Physical Flash\r\n";
    EXPECT_EQ(CheckFlash(before, after, PermissionsFromOutput(earlier)).stray, 2u);

    // The OS copy: its target for the bytes read, never past the flash's end.
    after = before;
    after[0x1FFFFF] = 0;
    after[0] = 0;
    d = CheckFlash(before, after, PermissionsFromOutput("Target Address = 001FFFFFH\r\n\r\n 00000002H (0K) Bytes Read"));
    EXPECT_EQ(d.stray, 1u) << d.firstStray;
}

TEST(MonkeyCheck, SequencesAreReproducible) {
    Sequence a = MakeSequence(42, Mode::Advanced, 10), b = MakeSequence(42, Mode::Advanced, 10);
    EXPECT_EQ(a.keys, b.keys);
    EXPECT_EQ(a.flashLayout, b.flashLayout);
    EXPECT_NE(a.keys, MakeSequence(43, Mode::Advanced, 10).keys);
}
