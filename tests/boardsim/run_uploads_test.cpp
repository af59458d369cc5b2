// boardsim --run-uploads: what is uploaded runs on the board's emulated
// processor, with the UART on the line and the flash behind its windows.
// The programs are tests/boardsim/programs, built by torvane_flat_binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "upload.h"
#include "wire.h"

using namespace std::chrono;

namespace {

Bytes program(const std::string& name) { return read_file(std::string(BOARDSIM_PROGRAMS) + "/" + name + ".bin"); }

// A board that runs uploads, connected; the program uploaded and started
// with the host's end at `host_speed`. False when something of it failed.
bool run(Sim& sim, const std::string& name, uint32_t host_speed, const std::vector<std::string>& args = {},
         bool echo = true) {
    std::vector<std::string> all = {"--run-uploads", "--seed", "7"};
    all.insert(all.end(), args.begin(), args.end());
    Bytes file = program(name);
    if (file.empty()) return false;
    if (!sim.start(all) || !sim.connect() || !upload(sim, name + ".bin", file)) return false;
    // The monitor's echo does not depend on the host's speed; the program's
    // bytes do, from its first.
    if (!sim.set_speed(host_speed)) return false;
    sim.send("g 70:0\r");
    return !echo || text_of(sim.receive_until("g 70:0\r\n", milliseconds(1000))) == "g 70:0\r\n";
}

bool has_event(const Sim& sim, const std::string& start) {
    std::vector<std::string> e = sim.events();
    return std::any_of(e.begin(), e.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

// Waits up to 3 s for an event line that begins with one of `starts`.
bool wait_event_starting(const Sim& sim, std::initializer_list<std::string> starts) {
    for (int i = 0; i < 300; i++) {
        for (const std::string& s : starts)
            if (has_event(sim, s)) return true;
        usleep(10000);
    }
    return false;
}

class RunUploads : public ::testing::Test {
protected:
    void SetUp() override {
        if (!program("echo").empty()) return;
#ifdef BOARDSIM_PROGRAMS_EXPECTED
        FAIL() << "FLASHPRO.EXE was built with g++ -m16, yet the board's programs were not";
#else
        GTEST_SKIP() << "no 16-bit tool chain: the board's programs are not built";
#endif
    }
};

}  // namespace

TEST_F(RunUploads, EchoRunsAndReturnsToTheMonitor) {
    Sim sim;
    ASSERT_TRUE(run(sim, "echo", 115200));
    EXPECT_EQ(text_of(sim.receive_until("echo ready\r\n", milliseconds(2000))), "echo ready\r\n");
    sim.send("hello");
    EXPECT_EQ(text_of(sim.receive(5, milliseconds(1000))), "hello");
    sim.send("q");
    EXPECT_EQ(text_of(sim.receive_until("bye\r\n:", milliseconds(1000))), "bye\r\n:");
    EXPECT_TRUE(sim.wait_event("program start 0070:0000"));
    EXPECT_TRUE(sim.wait_event("uart speed 115200 divisor 1"));
    EXPECT_TRUE(has_event(sim, "program returned after "));
    // The monitor has the line again.
    sim.set_speed(9600);
    sim.send("dls\r");
    EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(1000))), "dls\r\ndls segment: 1234\r\n:");
}

// The counts of polls a program makes come out the same whether the turns
// of its poll loops are skipped or every one is run; and they follow the
// UART's pace: a frame at 9600 bit/s lasts 12 times one at 115,200.
TEST_F(RunUploads, PollCountsAreTheSameWhetherLoopsAreSkippedOrRun) {
    std::string results[2];
    for (int every = 0; every < 2; every++) {
        Sim sim;
        std::vector<std::string> args;
        if (every) args.push_back("--run-every-poll");
        ASSERT_TRUE(run(sim, "calibrate", 115200, args));
        results[every] = text_of(sim.receive_until("\r\n:", milliseconds(3000)));
        std::vector<std::string> e = sim.events();
        auto returned = std::find_if(e.begin(), e.end(), [](const std::string& l) { return l.rfind("program returned", 0) == 0; });
        ASSERT_NE(returned, e.end());
        EXPECT_EQ(returned->find(" 0 poll turns skipped") != std::string::npos, every == 1) << *returned;
    }
    EXPECT_EQ(results[0], results[1]);
    unsigned fast = 0, slow = 0, timeout = 0, memory = 0, down = 1;
    // Before it: the two 'U's it timed (the second, at 9600, garbled).
    ASSERT_EQ(std::sscanf(results[0].substr(results[0].find("temt")).c_str(), "temt %u %u timeout %u memory %u down %u",
                          &fast, &slow, &timeout, &memory, &down),
              5)
        << testing::PrintToString(results[0]);
    // 86.8 us a frame at 115,200 bit/s; a turn is an I/O cycle (1 us) and a
    // few instructions of 50 ns.
    EXPECT_GE(fast, 55u);
    EXPECT_LE(fast, 87u);
    EXPECT_NEAR(double(slow) / fast, 12.0, 0.5);
    EXPECT_EQ(timeout, 5000u);
    EXPECT_EQ(memory, 3000u);
    EXPECT_EQ(down, 0u);
}

TEST_F(RunUploads, FlashIdentificationReadThroughTheWindow) {
    Sim sim;
    ASSERT_TRUE(run(sim, "flash_id", 115200));
    EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(2000))), "id 01 AD\r\n\r\n:");
    EXPECT_TRUE(sim.wait_event("flash autoselect"));
    EXPECT_TRUE(sim.wait_event("flash autoselect end"));
    EXPECT_FALSE(has_event(sim, "flash programmed"));  // nothing was
}

// A program that does not read in time loses what its FIFO (16 bytes) or
// RBR (1) could not hold, and sees OE.
TEST_F(RunUploads, ASlowReaderLosesBytesWithOverrun) {
    Sim sim;
    ASSERT_TRUE(run(sim, "slow_reader", 115200));
    for (const char* expected : {"read 16 oe 1\r\n", "read 1 oe 1\r\n"}) {
        EXPECT_EQ(text_of(sim.receive_until("go\r\n", milliseconds(2000))), "go\r\n");
        sim.send(pattern(40));
        EXPECT_EQ(text_of(sim.receive_until("\r\n", milliseconds(2000))), expected);
    }
    // Reads of RBR that take a byte each are never skipped as polls.
    EXPECT_EQ(text_of(sim.receive_until("go\r\n", milliseconds(2000))), "go\r\n");
    sim.send(std::string(16, 'U'));
    EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(2000))), "blind 16\r\n\r\n:");
    EXPECT_TRUE(sim.wait_event("uart overrun"));
}

// The speed is the divisor's; when the host's end is at another, what each
// side receives is garbled, and the board's byte comes with FE.
TEST_F(RunUploads, ASpeedMismatchGarblesBothWays) {
    Sim sim;
    ASSERT_TRUE(run(sim, "speeds", 115200));
    EXPECT_EQ(text_of(sim.receive_until("ready\r\n", milliseconds(2000))), "ready\r\n");
    sim.send("x");
    EXPECT_EQ(text_of(sim.receive_until("\r\n", milliseconds(1000))), "78 61\r\n");
    sim.send("s");  // the program goes to 9600; the host stays at 115,200
    Bytes garbled = sim.receive(6, milliseconds(1000));
    EXPECT_EQ(garbled.size(), 6u);
    EXPECT_NE(text_of(garbled), "9600\r\n");
    EXPECT_TRUE(sim.wait_event("uart speed 9600 divisor 12"));
    EXPECT_TRUE(sim.wait_event("uart speed mismatch host 115200 uart 9600"));
    sim.send("x");  // reaches the board garbled, with FE
    sim.receive_quiet(milliseconds(50));
    ASSERT_TRUE(sim.set_speed(9600));
    sim.send("r");
    std::string last = text_of(sim.receive_until("\r\n", milliseconds(1000)));
    unsigned byte = 0, lsr = 0;
    ASSERT_EQ(std::sscanf(last.c_str(), "%x %x", &byte, &lsr), 2) << last;
    EXPECT_NE(byte, unsigned('x'));
    EXPECT_EQ(lsr & 0x08, 0x08u) << last;
    sim.send("x");  // both ends at 9600
    EXPECT_EQ(text_of(sim.receive_until("\r\n", milliseconds(1000))), "78 61\r\n");
    sim.send("q");
    EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(1000))), "\r\n:");
}

// A processor exception, an INT through an unset vector and HLT each leave
// the board hung, the event naming what happened and where; the reset
// button brings the monitor back.
TEST_F(RunUploads, FaultsAndHaltHangTheBoardUntilTheReset) {
    const struct {
        char ask;
        const char* event;
        uint8_t opcode;
    } kCases[] = {
        {'i', "program fault INT 21H at 0070:", 0xCD},
        {'d', "program fault exception 00H at 0070:", 0xF7},
        {'h', "program hung HLT at 0070:", 0xF4},
    };
    const Bytes code = program("faults");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.ask);
        Sim sim;
        ASSERT_TRUE(run(sim, "faults", 115200));
        EXPECT_EQ(text_of(sim.receive_until("fault?\r\n", milliseconds(2000))), "fault?\r\n");
        sim.send(std::string(1, c.ask));
        ASSERT_TRUE(wait_event_starting(sim, {c.event}));
        // The offset named is the instruction's: INT 21H, DIV, HLT.
        std::vector<std::string> e = sim.events();
        auto line = std::find_if(e.begin(), e.end(), [&](const std::string& l) { return l.rfind(c.event, 0) == 0; });
        unsigned ip = 0x10000;
        ASSERT_EQ(std::sscanf(line->c_str() + std::strlen(c.event), "%4x", &ip), 1) << *line;
        while (ip < code.size() && (uint8_t(code[ip]) == 0x66 || uint8_t(code[ip]) == 0x67)) ip++;  // size prefixes
        ASSERT_LT(ip, code.size()) << *line;
        EXPECT_EQ(uint8_t(code[ip]), c.opcode) << *line;
        sim.send("\r");
        EXPECT_EQ(sim.receive_quiet(milliseconds(100)), Bytes());  // hung: nothing answers
        sim.reset();
        ASSERT_TRUE(sim.set_speed(9600));
        EXPECT_EQ(text_of(sim.receive_until("\r\n:\r\n:", milliseconds(2000))), "\r\nTorvane boot monitor\r\n:\r\n:");
    }
}

// A program that never returns keeps the board until its reset button;
// port 92H's bit 0 resets it from inside.
TEST_F(RunUploads, AProgramThatNeverReturnsEndsWithTheReset) {
    Sim sim;
    ASSERT_TRUE(run(sim, "forever", 115200));
    EXPECT_EQ(text_of(sim.receive_until("forever\r\n", milliseconds(2000))), "forever\r\n");
    sim.send("\r");
    EXPECT_EQ(sim.receive_quiet(milliseconds(200)), Bytes());  // no monitor: the board is the program's
    sim.reset();
    EXPECT_TRUE(sim.wait_event("program ended by the reset, not returned"));
    ASSERT_TRUE(sim.set_speed(9600));
    EXPECT_EQ(text_of(sim.receive_until("\r\n:\r\n:", milliseconds(2000))), "\r\nTorvane boot monitor\r\n:\r\n:");
}

// With --dtr-reset, the host's next open of the port is the reset.
TEST_F(RunUploads, WithDtrResetTheHostsOpenEndsAProgramThatNeverReturns) {
    Sim sim;
    ASSERT_TRUE(run(sim, "forever", 115200, {"--dtr-reset"}));
    EXPECT_EQ(text_of(sim.receive_until("forever\r\n", milliseconds(2000))), "forever\r\n");
    ASSERT_TRUE(sim.open_line());
    EXPECT_TRUE(sim.wait_event("program ended by the reset, not returned"));
    EXPECT_EQ(text_of(sim.receive_until("\r\n:\r\n:", milliseconds(2000))), "\r\nTorvane boot monitor\r\n:\r\n:");
}

TEST_F(RunUploads, Port92ResetsTheBoard) {
    Sim sim;
    // The reset comes so soon that it throws away the monitor's echo of g
    // and what the program sent, as a reset does with what is still going out.
    ASSERT_TRUE(run(sim, "reset92", 9600, {}, false));
    EXPECT_TRUE(sim.wait_event("board reset by port 92H"));
    const std::string signon = "\r\nTorvane boot monitor\r\n:\r\n:";
    std::string got = text_of(sim.receive_until(signon, milliseconds(2000)));
    ASSERT_GE(got.size(), signon.size());
    EXPECT_EQ(got.substr(got.size() - signon.size()), signon);
    // RAM is lost: g finds nothing to run.
    sim.send("g 70:0\r");
    EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(1000))), "g 70:0\r\nNo program at that address\r\n:");
}

// A BIOS image uploaded where a program belongs (the files in the wrong
// order) is run as code: the events show what it did.
TEST_F(RunUploads, ABiosImageRunAsAProgramShowsInTheEvents) {
    Sim sim;
    ASSERT_TRUE(sim.start({"--run-uploads", "--seed", "7"}) && sim.connect());
    ASSERT_TRUE(upload(sim, "bios.rom", pattern(262144, 3)));
    sim.send("g 70:0\r");
    EXPECT_TRUE(sim.wait_event("program start 0070:0000"));
    EXPECT_TRUE(wait_event_starting(sim, {"program fault ", "program hung ", "board reset by port 92H", "program returned "}));
    EXPECT_FALSE(has_event(sim, "flash-app start"));
}

// --send-error-rate 1: every byte the board sends, the monitor's and a
// program's, comes with one bit changed.
TEST_F(RunUploads, SendErrorRateChangesOneBitOfWhatTheBoardSends) {
    Sim sim;
    ASSERT_TRUE(sim.start({"--run-uploads", "--send-error-rate", "1", "--seed", "3"}));
    ASSERT_TRUE(sim.open_line());
    sim.reset();
    const std::string sent = "\r\nTorvane boot monitor\r\n:\r\n:";
    Bytes got = sim.receive(sent.size(), milliseconds(2000));
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); i++)
        EXPECT_EQ(__builtin_popcount(uint8_t(got[i] ^ uint8_t(sent[i]))), 1) << i;
}

// A sector erase and byte programs through the window take the flash
// model's times on board time: 0.9 s for the sector, 7 us a byte, each
// wait a loop of window reads (250 ns each) and a few instructions; the
// events name the flash offsets, six digits.
TEST_F(RunUploads, FlashEraseAndProgramTakeTheModelsTimes) {
    Sim sim;
    std::string image = sim.dir().File("flash.img");
    ASSERT_TRUE(run(sim, "flash_write", 115200, {"--flash", image}));
    // The erase's wait reads the flash at every turn, so none of it is
    // skipped: on a busy machine of two cores it can take several seconds.
    std::string got = text_of(sim.receive_until("\r\n:", milliseconds(20000)));
    unsigned erase = 0, program = 0;
    ASSERT_EQ(std::sscanf(got.c_str(), "erase polls %u program polls %u", &erase, &program), 2) << got;
    // A turn of the erase wait: two reads and some ten instructions, 1 us
    // or less; of the program wait: one read and about as many.
    EXPECT_GT(erase, 600000u);
    EXPECT_LT(erase, 1800000u);
    EXPECT_GT(program, 4u * 5);
    EXPECT_LT(program, 4u * 60);
    EXPECT_TRUE(sim.wait_event("flash programmed 1 bytes from 0E0000"));
    EXPECT_TRUE(sim.wait_event("flash erase sector 31 1F0000"));
    EXPECT_TRUE(sim.wait_event("flash programmed 4 bytes from 1F0000"));
    Bytes flash = read_file(image);
    ASSERT_EQ(flash.size(), 0x200000u);
    EXPECT_EQ(text_of(Bytes(flash.begin() + 0x1F0000, flash.begin() + 0x1F0004)), "ABCD");
    EXPECT_EQ(flash[0x1F0004], 0xFF);
    EXPECT_EQ(flash[0x0E0000], 'E');
}

// A program finds the whole of a long upload (the bytes past 320 KB too),
// RAM keeps what it left there for the next program, and that one starts
// at once: the board's clock runs on from where the last program left it.
TEST_F(RunUploads, TheNextProgramFindsWhatTheLastLeftInRamAndStartsAtOnce) {
    Bytes file = program("peek");
    ASSERT_FALSE(file.empty());
    file.resize(0x58000 - 0x700, 0);
    for (char c : std::string("ABCD")) file.push_back(uint8_t(c));
    Sim sim;
    ASSERT_TRUE(sim.start({"--run-uploads", "--seed", "7"}) && sim.connect() && upload(sim, "peek.bin", file));
    ASSERT_TRUE(sim.set_speed(115200));
    sim.send("g 70:0\r");
    EXPECT_EQ(text_of(sim.receive_until("g 70:0\r\n", milliseconds(1000))), "g 70:0\r\n");
    EXPECT_EQ(text_of(sim.receive_until("peek?\r\n", milliseconds(2000))), "peek?\r\n");
    usleep(1500000);  // the board's clock runs on with the line's
    sim.send("x");
    EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(1000))), "41424344\r\n\r\n:");
    sim.send("g 70:0\r");  // the monitor's echo does not depend on the host's speed
    EXPECT_EQ(text_of(sim.receive_until("g 70:0\r\n", milliseconds(1000))), "g 70:0\r\n");
    EXPECT_EQ(text_of(sim.receive_until("peek?\r\n", milliseconds(1000))), "peek?\r\n");
    sim.send("x");
    EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(1000))), "5758595A\r\n\r\n:");
}

// At the speed a program sets, the host's bytes reach it at that speed's
// pace: 2048 bytes at 115,200 bit/s take 0.18 s (at the 9600 it started
// with, 2.1 s).
TEST_F(RunUploads, TheHostsBytesComeAtTheSpeedTheProgramSet) {
    Sim sim;
    ASSERT_TRUE(run(sim, "sink", 115200));
    EXPECT_EQ(text_of(sim.receive_until("sink\r\n", milliseconds(2000))), "sink\r\n");
    sim.send(Bytes{0x08, 0x00});  // 8 * 256 bytes
    sim.send(pattern(2048));
    EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(1000))), "got 2048 oe 0\r\n\r\n:");
}
