// romsend with our own board-side programs (TVFLASH.BIN, TVRESET.BIN):
// the files in the wrong order refused before the port, and whole loads
// against boardsim running the real programs on its emulated board.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frames.h"
#include "our_programs.h"
#include "processes.h"
#include "protocol.h"

using namespace std::chrono_literals;

namespace {

const std::string kBanner = "\nBrenlow Quillon Demo \n\n";
const std::string kRefused = "Error opening file: process aborted\n";
const std::string kOrder =
    "The three files go in this order: the flash program (dorn_pgm_name: the supplier's Dorn application, or our "
    "TVFLASH.BIN), the BIOS image (bios_filename, 262,144 bytes), the reset program (reset_pgm_name: the "
    "supplier's, or our TVRESET.BIN with TVFLASH.BIN)";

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

// ------------------------------------------------------------ on the board

// boardsim running what is uploaded, with the TORVANE_* settings given for
// its board model, and romsend given our two programs of the build.
struct OwnScenario {
    std::unique_ptr<Scenario> s;
    explicit OwnScenario(std::vector<std::string> more, const std::vector<std::pair<std::string, std::string>>& board = {}) {
        for (const auto& [name, value] : board) setenv(name.c_str(), value.c_str(), 1);
        more.insert(more.begin(), "--run-uploads");
        s = std::make_unique<Scenario>(262144, more);
        for (const auto& setting : board) unsetenv(setting.first.c_str());
    }
    // romsend with `options` before the three files, its events in a file.
    RunResult run(std::vector<std::string> options, RunOptions o = RunOptions()) const {
        for (const std::string& f : {std::string(TVFLASH_FILE), s->bios_path, std::string(TVRESET_FILE)}) options.push_back(f);
        o.reset_when_connected = &s->sim;
        o.env.push_back({"ROMSEND_EVENTS", events_path()});
        return run_romsend(options, s->sim.link(), o);
    }
    // romsend with `options`, stopped (SIGTERM) once its output shows
    // `stop_when`: a run cut short where the test has seen what it needs.
    RunResult run_until(const char* stop_when, std::vector<std::string> options = {},
                        std::chrono::seconds limit = std::chrono::seconds(120)) const {
        RunOptions o;
        o.limit = limit;
        o.stop_when = stop_when;
        o.stop_signal = SIGTERM;
        return run(std::move(options), o);
    }
    std::string events_path() const { return (s->dir / "romsend-events").string(); }
    std::vector<std::string> events() const { return read_lines(events_path()); }
    bool has_event(const std::string& line) const {
        const std::vector<std::string> e = events();
        return std::find(e.begin(), e.end(), line) != e.end();
    }
};

bool programs_built() { return !read_file(TVFLASH_FILE).empty() && !read_file(TVRESET_FILE).empty(); }

#define NEED_OUR_PROGRAMS()                                                                            \
    if (!programs_built()) GTEST_SKIP() << "no 16-bit tool chain: TVFLASH.BIN and TVRESET.BIN are not built"

// A whole load on a clean line: the monitor takes only the first stage,
// the line goes to 115,200 bit/s, the board's read-back matches, and the
// reset program restarts the board.
TEST(OwnProgram, LoadsTheBiosAtTheFastSpeedAndReadsItBack) {
    NEED_OUR_PROGRAMS();
    OwnScenario o({});
    ASSERT_TRUE(o.s->sim.ready());
    RunOptions ro;
    ro.limit = 120s;
    RunResult r = o.run({}, ro);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(o.s->flash_top(), o.s->bios) << "the BIOS area holds the image";
    char crc[16];
    snprintf(crc, sizeof crc, "%08X", boardside::Crc32(o.s->bios.data(), static_cast<uint32_t>(o.s->bios.size())));
    EXPECT_NE(r.err.find(std::string("the board read the BIOS area 1C0000H-1FFFFFH back: CRC-32 ") + crc +
                         " over 262,144 bytes, the same as " + o.s->bios_path + "'s"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("status 0, loaded: the board read the BIOS area back and it matched"), std::string::npos);
    for (const char* line : {"speed rate=115200 result=changed", "phase name=stream packets=256", "packet n=256 of=256",
                             "done step=stream", "done step=reset"})
        EXPECT_TRUE(o.has_event(line)) << line;
    const std::vector<std::string> lines = o.events();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("outcome status=0 result=loaded resends=", 0), 0u) << lines.back();
    // The monitor's upload held the first stage only, as the header gives it.
    const Bytes program = read_file(TVFLASH_FILE);
    const size_t l1 = get_le16(program.data() + boardside::Stage1LengthAt);
    EXPECT_EQ(r.out.find("Writing packet #"), std::string::npos);
    EXPECT_NE(r.out.find("Writing block #  256 of 256."), std::string::npos);
    const std::vector<std::string> e = o.events();
    EXPECT_NE(std::find(e.begin(), e.end(), "phase name=dorn blocks=" + std::to_string(l1 / 128 + 1)), e.end());
    // Neither the packet stream nor the memory display of the supplier's path.
    EXPECT_EQ(text_of(o.s->sim.log()).find("db "), std::string::npos);
}

// Bytes changed in both directions: blocks are sent again, every one
// checked by its CRC-32, and the load still ends 0 with the image in the
// flash.
TEST(OwnProgram, NoisyLineInBothDirections) {
    NEED_OUR_PROGRAMS();
    OwnScenario o({"--error-rate", "0.0003", "--send-error-rate", "0.0003", "--seed", "7"});
    ASSERT_TRUE(o.s->sim.ready());
    RunOptions ro;
    ro.limit = 200s;
    RunResult r = o.run({}, ro);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(o.s->flash_top(), o.s->bios);
    const std::vector<std::string> e = o.events();
    ASSERT_FALSE(e.empty());
    EXPECT_NE(e.back().find("outcome status=0 result=loaded resends="), std::string::npos);
    EXPECT_EQ(e.back().find("resends=0"), std::string::npos) << "the noise made romsend send blocks again";
    EXPECT_NE(r.err.find("the line was noisy:"), std::string::npos);
}

// A command the line changed on its way to the monitor, which refused it
// and did nothing: with our programs it goes again after the prompt, and
// the first stage starts (the run is cut at the erase). The blank after
// the word lost ("yload70:0", "g70:0": the monitor answers "?"), or the
// address changed or a byte of it lost ("yload 78:0", "yload 7:0": the
// monitor answers in words of its own, and no upload begins).
TEST(OwnProgram, CommandsTheMonitorRefusedGoAgain) {
    NEED_OUR_PROGRAMS();
    const struct {
        const char* command;
        const char* way;
        std::string note;
        const char* refused;  // the monitor's event for the command it refused
    } cases[] = {
        {"yload", "lost", "the monitor did not take \"yload 70:0\" (the line changed it: it answered \"?\"): sending it again",
         "cmd unknown"},
        {"g", "lost", "the monitor did not take \"g 70:0\" (the line changed it: it answered \"?\"): sending it again",
         "cmd unknown"},
        {"yload", "change",
         "the monitor did not take \"yload 70:0\" (the line changed it to \"yload 78:0\": it answered \"yload: only 70:0 "
         "can be loaded\"): sending it again",
         "cmd yload 78:0"},
        {"yload", "dropped",
         "the monitor did not take \"yload 70:0\" (the line changed it to \"yload 7:0\": it answered \"yload: only 70:0 "
         "can be loaded\"): sending it again",
         "cmd yload 7:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.way);
        OwnScenario o({"--garble-command", c.command, "--garble-way", c.way});
        ASSERT_TRUE(o.s->sim.ready());
        RunResult r = o.run_until("Erased sector 1CH", {}, 60s);
        EXPECT_EQ(r.exit_code, 143) << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        const std::vector<std::string> sim = o.s->sim.events();
        EXPECT_EQ(std::count_if(sim.begin(), sim.end(), [&](const std::string& l) { return l.rfind(c.refused, 0) == 0; }),
                  1);
        EXPECT_NE(std::find(sim.begin(), sim.end(), "program start 0070:0000"), sim.end());
    }
}

// No speed above the monitor's, because the user capped it or because the
// board's UART clock makes none within 2%: both sides stay at 9600 bit/s
// and the blocks go at that speed (the run is cut after the first ones: a
// whole BIOS at 9600 bit/s takes about 5 minutes, the benchmark runs one).
TEST(OwnProgram, SpeedsNoFasterThanTheMonitorsStayAt9600) {
    NEED_OUR_PROGRAMS();
    struct Case {
        const char* what;
        std::vector<std::string> sim, romsend;
        const char* hello;
    };
    const Case cases[] = {
        {"--speed 9600", {}, {"--speed", "9600"}, "says hello (protocol 1); the monitor's divisor 12"},
        {"a UART clock of 16 x 9600 x 13", {"--uart-clock", "1996800"}, {}, "the monitor's divisor 13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnScenario o(c.sim);
        ASSERT_TRUE(o.s->sim.ready());
        RunResult r = o.run_until("Writing block #    2 of 256.", c.romsend);
        EXPECT_EQ(r.exit_code, 143) << r.err;
        EXPECT_NE(r.err.find(c.hello), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the line runs at 9600 bit/s (the monitor's speed)"), std::string::npos);
        EXPECT_NE(r.err.find("BIOS blocks: 256 of 1,024 bytes, about 4 min 36 s at 9600 bit/s"), std::string::npos);
        EXPECT_TRUE(o.has_event("speed rate=9600 result=stayed"));
        EXPECT_TRUE(o.has_event("packet n=2 of=256"));
        const std::vector<std::string> sim = o.s->sim.events();
        EXPECT_EQ(std::count_if(sim.begin(), sim.end(), [](const std::string& l) { return l.rfind("uart speed", 0) == 0; }), 0)
            << "the board's UART never left the monitor's speed";
        const Bytes top = o.s->flash_top();
        ASSERT_EQ(top.size(), 262144u);
        EXPECT_TRUE(std::equal(o.s->bios.begin(), o.s->bios.begin() + 2048, top.begin())) << "two blocks written";
    }
}

// A line that cannot carry the speeds both ends can make (a cable, an
// adapter): the board's confirm never comes through, both ends go back to
// 9600 bit/s and the next lower speed is tried; after two speeds that
// failed the run stays at 9600. The run is cut after the first blocks.
TEST(OwnProgram, SpeedsTheLineCannotCarryAreGivenUp) {
    NEED_OUR_PROGRAMS();
    struct Case {
        const char* line_max;
        std::vector<std::string> events;  // the speed events, in order
        unsigned speed;                   // the blocks' speed
    };
    const Case cases[] = {
        {"57600", {"speed rate=115200 result=failed", "speed rate=57600 result=changed"}, 57600},
        {"19199",
         {"speed rate=115200 result=failed", "speed rate=57600 result=failed", "speed rate=9600 result=stayed"},
         9600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line_max);
        OwnScenario o({"--line-max-speed", c.line_max});
        ASSERT_TRUE(o.s->sim.ready());
        RunResult r = o.run_until("Writing block #    2 of 256.");
        EXPECT_EQ(r.exit_code, 143) << r.err;
        std::vector<std::string> speeds;
        for (const std::string& line : o.events())
            if (line.rfind("speed ", 0) == 0) speeds.push_back(line);
        EXPECT_EQ(speeds, c.events);
        EXPECT_NE(r.err.find("at " + std::to_string(c.speed) + " bit/s 8N1"), std::string::npos) << r.err;
        EXPECT_TRUE(o.has_event("packet n=2 of=256")) << r.err;
    }
}

// What the board reports ends the run with the status of its step and a
// note that says what is known: a chip that is not ours (nothing erased),
// a byte that does not program (the failure's address), and a byte that
// fades after it was written, which only the read-back finds. And a line
// that goes while romsend waits for the reset's start: the BIOS is in, the
// note says the line went, not that the board was slow to sign on.
TEST(OwnProgram, RunEndsOnTheBoard) {
    NEED_OUR_PROGRAMS();
    enum Flash { Untouched, NotTheBios, TheBios };
    struct Case {
        const char* what;
        std::pair<std::string, std::string> setting;
        std::vector<std::string> sim;
        int status;
        const char* word;
        std::string note;
        Flash flash;
    };
    const Case cases[] = {
        {"not a Torvane chip", {"TORVANE_CHIP_ID", "4321"}, {}, 3, "dorn",
         "the board's chip is not a Torvane chip (chip ID 4321H): nothing was erased or written, the flash is as it "
         "was",
         Untouched},
        {"a byte that does not program", {"TORVANE_FLASH_STUCK_BYTE", "1C0123"}, {}, 4, "stream",
         "the board reported a flash failure: a byte did not program (code 2), at flash address 1C0123H", NotTheBios},
        {"a byte that fades", {"TORVANE_FLASH_FADING_BYTE", "1C0123"}, {}, 7, "digest",
         "the board read the BIOS area 1C0000H-1FFFFFH back: CRC-32 ", NotTheBios},
        {"the line gone at the reset's start", {}, {"--silent-after", "cmd g", "--silent-after-nth", "2", "--hang-up"},
         5, "reset", "went away during the run (the serial adapter unplugged", TheBios},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> board;
        if (!c.setting.first.empty()) board.push_back(c.setting);
        OwnScenario o(c.sim, board);
        ASSERT_TRUE(o.s->sim.ready());
        RunOptions ro;
        ro.limit = 120s;
        RunResult r = o.run({}, ro);
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        const std::vector<std::string> e = o.events();
        ASSERT_FALSE(e.empty());
        EXPECT_EQ(e.back().rfind("outcome status=" + std::to_string(c.status) + " result=" + c.word + " ", 0), 0u)
            << e.back();
        EXPECT_EQ(o.has_event("done step=stream"), c.flash == TheBios);
        const Bytes top = o.s->flash_top();
        if (c.flash == Untouched)
            EXPECT_TRUE(top.empty() || std::all_of(top.begin(), top.end(), [](uint8_t b) { return b == 0xFF; }));
        else if (c.flash == NotTheBios) EXPECT_NE(top, o.s->bios);
        else EXPECT_EQ(top, o.s->bios);
        EXPECT_EQ(r.err.find("sign-on after the reset came within 3 s"), std::string::npos) << r.err;
    }
}

}  // namespace
