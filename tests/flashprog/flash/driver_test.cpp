// The flash driver in-process on the simulated board with the AMD flash
// model: messages, progress marks, dumps, and the bus cycles it makes as
// the board's trace records them.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "buffers.h"
#include "chipset.h"
#include "flash.h"
#include "flashprog.h"
#include "host/host_board.h"
#include "machine.h"
#include "platform.h"
#include "run_program.h"
#include "scripted_console.h"

namespace {

using testsupport::TakeConsoleOutput;

// Lies in sector AH: page A000H, offset 123H. The poll test reaches it through that page and
// offset, and the suite's setup gives the board the same address as a literal, so the three have
// to change together.
constexpr uint32_t kStuckAddress = 0x0A0123;  // programming never ends there
// A sector is 64 KB, so number 5 covers flash 050000H to 05FFFFH and starts at paragraph 5000H.
constexpr int kProtectedSector = 5;            // refuses programming and erasing

// Also the sign that the board has been started: null until the suite's setup has run.
testsupport::TempDir* traceDir;
// Byte position in the trace file where the last TraceSince stopped reading.
long traceOffset = 0;

// The tests share one running board, so flash contents, the selected page and the trace carry over
// from one to the next. A test that programs a byte needs it still at FFH, which is why the tests
// work at different addresses or put a byte back.
class Driver : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // googletest calls this again for each round of --gtest_repeat in the same process; the
        // board must not be started a second time.
        if (traceDir) return;
        traceDir = new testsupport::TempDir();
        board::BoardSettings settings;
        settings.flashFaults.stuckBytes[0] = 0xA0123;
        settings.flashFaults.stuckByteCount = 1;
        // One bit per sector: sector 5 gives the mask 20H.
        settings.flashFaults.protectedSectors = 1u << kProtectedSector;
        settings.tracePath = traceDir->File("trace.txt");
        std::string error;
        ASSERT_TRUE(HostBoard().Start(settings, error)) << error;
        SetUpBuffers();
        ChipId = TorvaneChipId;
        // Closing comes first because it closes the flash window too; the other way round the
        // driver would have no window to work through.
        DisableAllMemWindows();
        OpenFlashWindow();
    }
    // Both calls are made to discard what the setup or an earlier test left, so a test sees just
    // its own trace lines and console text.
    void SetUp() override {
        TraceSince();
        TakeConsoleOutput();
    }
    // Direct access to the model's array. A store here makes no bus cycle and can turn 00H back
    // into FFH, which programming cannot do.
    static uint8_t* Flash() { return HostBoard().FlashBytes(); }
    // The trace lines written since the last call.
    static std::vector<std::string> TraceSince() {
        // The board writes the trace through a buffered stream; without the flush the newest lines
        // would be missing from the file read below.
        std::fflush(HostBoard().trace());
        // A separate handle for reading leaves the board's own write position alone.
        FILE* f = std::fopen(traceDir->File("trace.txt").c_str(), "r");
        std::fseek(f, traceOffset, SEEK_SET);
        std::vector<std::string> lines;
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, f)) {
            std::string line = buffer;
            if (!line.empty() && line.back() == '\n') line.pop_back();
            lines.push_back(line);
        }
        // Taken at the end of the file, before the close, so the next call starts with the first
        // line written after this one.
        traceOffset = std::ftell(f);
        std::fclose(f);
        return lines;
    }
    // Keeps the byte writes to 000D0000H-000DFFFFH, where the flash window lies, in bus order.
    // Commands and data both pass, since both go through the window.
    static std::vector<std::string> FlashWrites(const std::vector<std::string>& trace) {
        std::vector<std::string> writes;
        for (const auto& l : trace)
            if (l.rfind("wrb 000d", 0) == 0) writes.push_back(l);
        return writes;
    }
    // The page register value written to MEMCS0 by each window change, in order.
    static std::vector<std::string> PageWrites(const std::vector<std::string>& trace) {
        std::vector<std::string> pages;
        // A page change is a pair of lines, index 2EH and then the 32-bit value. Comparing i + 1
        // with the size also copes with an empty trace, where size() - 1 would wrap around.
        for (size_t i = 0; i + 1 < trace.size(); i++)
            if (trace[i] == "outb 0218 2e" && trace[i + 1].rfind("outl 021a ", 0) == 0)
                pages.push_back(trace[i + 1].substr(10));
        return pages;
    }
};

TEST_F(Driver, RefusesATargetThatIsNotErasedAndWritesNothing) {
    struct Case {
        uint8_t present;
        const char* shown;
    };
    // FEH and 7FH have a single bit cleared, and 12H needs neither of those bits set, so the array
    // could take the byte. The refusal shows that the erased test demands exactly FFH.
    for (Case c : {Case{0x00, "00H"}, Case{0xFE, "FEH"}, Case{0x7F, "7FH"}}) {
        // Paragraph 1C100H times 16, plus offset 0, is flash address 1C1000H.
        Flash()[0x1C1000] = c.present;
        TraceSince();
        for (ProgramMode mode : {StandardMode, FastMode}) {
            ProgramFlashByte(0x1C100, 0, 0x12, mode);
            EXPECT_EQ(TakeConsoleOutput(),
                      std::string("\r\nCannot Write to Flash at 0001C100H:0000H -- target not erased (data= ") + c.shown +
                          ")\r\n")
                << "no progress mark after a refusal, though offset 0 would have one";
            EXPECT_TRUE(FlashWrites(TraceSince()).empty());
            EXPECT_EQ(Flash()[0x1C1000], c.present);
        }
        // Put back to FFH so that the next case and later tests find the byte erased.
        Flash()[0x1C1000] = 0xFF;
    }
}

TEST_F(Driver, OneProgressMarkPer4KBOfWindowOffset) {
    struct Case {
        uint16_t offset;
        const char* output;
    };
    // A mark appears where the low 12 bits of the offset are zero. 8800H is a multiple of 2 KB but
    // not of 4 KB, so it prints nothing. Each offset occurs once, because a second write would
    // meet a byte that is no longer erased.
    const Case cases[] = {{0x1000, "."}, {0x1001, ""}, {0x0000, "."}, {0xF000, "."}, {0x0FFF, ""}, {0x8800, ""}};
    for (const Case& c : cases) {
        ProgramFlashByte(0x1E000, c.offset, 0x5A, FastMode);
        EXPECT_EQ(TakeConsoleOutput(), c.output) << std::hex << c.offset;
        EXPECT_EQ(Flash()[0x1E0000 + c.offset], 0x5A);
    }
}

TEST_F(Driver, StandardModeSendsTheCommandThroughPage0ThenWritesAtTheTarget) {
    WriteFlashByte(0x1D2345, 0xC3);  // page 1D200H, offset 345H
    auto trace = TraceSince();
    EXPECT_EQ(FlashWrites(trace), (std::vector<std::string>{"wrb 000d0555 aa", "wrb 000d02aa 55", "wrb 000d0555 a0",
                                                             "wrb 000d0345 c3"}));
    // The page register: the target page for the erased test, page 0 for
    // the command, then the target page again for the data.
    auto pages = PageWrites(trace);
    // Stops the test here if there are fewer than two entries; size() - 2 below would wrap around.
    ASSERT_GE(pages.size(), 2u);
    // The register value is F30000H plus the flash address of the page: page 0 gives 00F30000, and
    // page 1D200H, flash 1D2000H, gives 01102000.
    EXPECT_EQ(pages[pages.size() - 2], "00f30000");
    EXPECT_EQ(pages.back(), "01102000");
    // The three command writes lie between the page-0 and the target page writes.
    size_t page0At = 0, targetAt = 0, firstCommand = 0, data = 0;
    // Each index keeps its last match. The target page is also selected earlier, for the erased
    // test, and it is the later selection that has to fall between the command and the data.
    for (size_t i = 0; i < trace.size(); i++) {
        if (trace[i] == "outl 021a 00f30000") page0At = i;
        if (trace[i] == "outl 021a 01102000") targetAt = i;
        if (trace[i] == "wrb 000d0555 aa") firstCommand = i;
        if (trace[i] == "wrb 000d0345 c3") data = i;
    }
    EXPECT_LT(page0At, firstCommand);
    EXPECT_LT(firstCommand, targetAt);
    EXPECT_LT(targetAt, data);
    EXPECT_EQ(Flash()[0x1D2345], 0xC3);
    EXPECT_EQ(CurrentFlashPage, 0x1D200u) << "left at the target page";
}

TEST_F(Driver, FastModeOnTheSelectedPageChangesNoRegister) {
    // Selecting the page beforehand, and dropping the trace of it, leaves the loop no reason to
    // touch the window.
    SelectFlashPage(0x1E000);
    TraceSince();
    for (uint16_t o = 0x200; o < 0x210; o++) ProgramFlashByte(0x1E000, o, uint8_t(o), FastMode);
    auto trace = TraceSince();
    for (const auto& l : trace) {
        // Searching backwards from position 0 matches at the start of the line alone, so this
        // catches outb and outl alike.
        EXPECT_EQ(l.rfind("out", 0), std::string::npos) << l;
        EXPECT_NE(l, "wbinvd");
    }
    auto writes = FlashWrites(trace);
    // 16 bytes of four writes each: three for the command, one for the data.
    ASSERT_EQ(writes.size(), 64u);
    EXPECT_EQ(writes[0], "wrb 000d0555 aa");  // flash 1E0555H: the command through the target page
    EXPECT_EQ(writes[3], "wrb 000d0200 00");
    for (uint16_t o = 0x200; o < 0x210; o++) EXPECT_EQ(Flash()[0x1E0000 + o], uint8_t(o));
}

TEST_F(Driver, AFailedByteIsReportedAndTheNextByteStillPrograms) {
    struct Case {
        const char* what;
        uint32_t address;
        size_t maxPolls;  // data-polling reads of the target after the erased test
    };
    // The stuck byte raises DQ5 after the device's 300 us (1,200 reads of
    // 250 ns); a protected sector's byte is busy 1 us, then reads its FFH
    // (DQ5 set) again.
    const Case cases[] = {{"stuck byte", kStuckAddress, 1300}, {"protected sector", kProtectedSector * 0x10000u + 0x40, 8}};
    for (const Case& c : cases) {
        EXPECT_FALSE(WriteFlashByte(c.address, 0x00)) << c.what;
        EXPECT_EQ(TakeConsoleOutput(), "Flash Programming Timeout\r\n") << c.what;
        auto trace = TraceSince();
        char target[32], reset[32];
        // The 4 KB page leaves the low 12 bits as window offset: 0A0123H is read at 000D0123H and
        // 050040H at 000D0040H. The value read follows the space.
        std::snprintf(target, sizeof target, "rdb 000d%04x ", c.address & 0xFFF);
        std::snprintf(reset, sizeof reset, "wrb 000d%04x f0", c.address & 0xFFF);
        size_t polls = 0;
        for (const auto& l : trace)
            if (l.rfind(target, 0) == 0) polls++;
        EXPECT_GE(polls, 3u) << c.what;  // the erased test, a read with DQ5 and the read after it
        // The added 1 is the read of the erased test, which has the same prefix and is counted
        // too.
        EXPECT_LE(polls, 1 + c.maxPolls) << c.what << ": DQ5 ends the polling long before its count";
        auto writes = FlashWrites(trace);
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back(), reset) << c.what << ": the reset command ends the failed operation";
        EXPECT_EQ(Flash()[c.address], 0xFF) << c.what;
        // 10001H moves on by one sector and one byte, to 0B0124H and 060041H, which neither fault
        // covers.
        EXPECT_TRUE(WriteFlashByte(c.address + 0x10001, 0x00)) << c.what << ": the device takes the next byte";
        EXPECT_EQ(TakeConsoleOutput(), "");
        EXPECT_EQ(Flash()[c.address + 0x10001], 0x00);
    }
    // The fault is confined to one byte; its neighbour in the same sector still programs.
    EXPECT_TRUE(WriteFlashByte(kStuckAddress + 1, 0x3C));
    EXPECT_EQ(Flash()[kStuckAddress + 1], 0x3C);
    Flash()[0x1C3000] = 0x00;
    EXPECT_FALSE(WriteFlashByte(0x1C3000, 0x00)) << "a target not erased is a failure too";
}

// The status poll the erase waits on, and that a board-side program uses
// on its own: one look, two reads, no console output.
TEST_F(Driver, PollTellsBusyDoneAndFailedAndResetsAFailedDevice) {
    EXPECT_EQ(PollFlashOperation(0), FlashOperationDone) << "an idle device reads the array";

    Flash()[0x1B0000] = 0x00;
    // Returns while the erase is still running, so the polling is left to the caller.
    StartFlashSectorErase(0x1B000);
    EXPECT_EQ(CurrentFlashPage, 0x1B000u);
    EXPECT_EQ(PollFlashOperation(0), FlashOperationBusy);
    WaitSeconds(1);
    EXPECT_EQ(PollFlashOperation(0), FlashOperationDone);
    EXPECT_EQ(Flash()[0x1B0000], 0xFF);
    TraceSince();

    // The stuck byte: busy until the device's time limit, then failed.
    SelectFlashPage(0xA000);
    // Command and data are sent by hand because ProgramFlashByte would itself poll to the end and
    // reset the device, leaving no busy or failed state to look at.
    WriteProgramCommand();
    PokeByte(FlashWindowSegment, 0x123, 0x00);
    EXPECT_EQ(PollFlashOperation(0x123), FlashOperationBusy);
    WaitTicks(1);
    // Reading the trace here also moves its start, so the next one holds the failing poll and
    // nothing else.
    auto before = FlashWrites(TraceSince());
    EXPECT_EQ(before.back(), "wrb 000d0123 00");
    EXPECT_EQ(PollFlashOperation(0x123), FlashOperationFailed);
    auto trace = TraceSince();
    size_t reads = 0;
    for (const auto& l : trace)
        if (l.rfind("rdb 000d0123 ", 0) == 0) reads++;
    EXPECT_EQ(reads, 4u) << "two reads, DQ5 set, two reads again";
    EXPECT_EQ(FlashWrites(trace), (std::vector<std::string>{"wrb 000d0123 f0"}));
    EXPECT_EQ(PollFlashOperation(0x123), FlashOperationDone) << "the reset put the device back to reading";
    EXPECT_EQ(PeekByte(FlashWindowSegment, 0x123), 0xFF);
    EXPECT_EQ(TakeConsoleOutput(), "");
}

TEST_F(Driver, AutoselectReadsTheIdAndEachSectorsProtection) {
    // Values unlike the ID bytes 01H and ADH, so that a read of the array cannot pass for the ID,
    // nor the ID for the array afterwards.
    Flash()[0] = 0x5A;
    Flash()[1] = 0xA5;
    uint8_t maker = 0, device = 0;
    // Starts on a page other than 0, so that the move to page 0 shows in the trace.
    SelectFlashPage(0x1F000);
    TraceSince();
    ReadFlashId(maker, device);
    EXPECT_EQ(maker, 0x01);
    EXPECT_EQ(device, 0xAD);
    EXPECT_EQ(CurrentFlashPage, 0u);
    auto trace = TraceSince();
    EXPECT_EQ(PageWrites(trace), (std::vector<std::string>{"00f30000"}));
    EXPECT_EQ(FlashWrites(trace), (std::vector<std::string>{"wrb 000d0555 aa", "wrb 000d02aa 55", "wrb 000d0555 90",
                                                             "wrb 000d0000 f0"}));
    EXPECT_EQ(PeekByte(FlashWindowSegment, 0), 0x5A) << "reading the array again";
    EXPECT_EQ(PeekByte(FlashWindowSegment, 1), 0xA5);

    struct Case {
        uint32_t paragraph;
        bool isProtected;
    };
    // A sector's paragraph is its number times 1000H. 5800H lies inside sector 5 and must give the
    // same answer as 5000H; 4000H and 6000H are its unprotected neighbours.
    const Case cases[] = {{kProtectedSector * 0x1000u, true}, {kProtectedSector * 0x1000u + 0x800, true},
                          {(kProtectedSector - 1) * 0x1000u, false}, {(kProtectedSector + 1) * 0x1000u, false},
                          {0, false}, {0x1F000, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(FlashSectorProtected(c.paragraph), c.isProtected) << std::hex << c.paragraph;
        EXPECT_EQ(CurrentFlashPage, c.paragraph & 0x1F000u) << "left on the sector's first page";
        // Offset 2 is where an AMD device in autoselect mode answers with the sector's protection,
        // so the array's byte there shows that the mode has ended.
        EXPECT_EQ(PeekByte(FlashWindowSegment, 2), Flash()[(c.paragraph & 0x1F000u) * 16 + 2]) << "reading the array again";
    }
    EXPECT_EQ(TakeConsoleOutput(), "");
}

TEST_F(Driver, ReadsAndDumpsKeepTheErasedTestOnTheRightPage) {
    // Page 1F000H holds data at offset 10H, page 1F100H is erased there.
    Flash()[0x1F0010] = 0x00;
    Flash()[0x1F1010] = 0xFF;
    struct Case {
        const char* what;
        void (*moveWindow)();
    };
    const Case cases[] = {
        {"ReadFlashByte of another page", [] { ReadFlashByte(0x1F1010); }},
        {"DumpFlashLine of another page", [] { DumpFlashLine(0x1F100, 0); }},
        {"the window opened anew", [] { OpenFlashWindow(); }},
        {"every window closed and the flash window opened", [] {
             DisableAllMemWindows();
             OpenFlashWindow();
         }},
    };
    // Each case may leave the window somewhere other than page 1F000H. If the driver still took
    // that page as selected, its erased test would read the FFH at 1F1010H and 55H would be
    // programmed there instead of being refused.
    for (const Case& c : cases) {
        SelectFlashPage(0x1F000);
        c.moveWindow();
        TakeConsoleOutput();
        WriteFlashByte(0x1F0010, 0x55);
        EXPECT_EQ(TakeConsoleOutput(),
                  "\r\nCannot Write to Flash at 0001F000H:0010H -- target not erased (data= 00H)\r\n")
            << c.what;
        EXPECT_EQ(Flash()[0x1F0010], 0x00) << c.what;
        EXPECT_EQ(Flash()[0x1F1010], 0xFF) << c.what;
    }
    EXPECT_EQ(ReadFlashByte(0x1F0010), 0x00);
    EXPECT_EQ(ReadFlashByte(0x1F1010), 0xFF);
}

TEST_F(Driver, DumpRangesPrintWholeLines) {
    // Each byte holds the low byte of its offset; from 300H on the lines below expect erased FFH.
    for (int i = 0; i < 0x300; i++) Flash()[0x1A0000 + i] = uint8_t(i);
    struct Case {
        uint16_t start, end;
        std::vector<uint16_t> lines;
    };
    // Start and end are both rounded down to 16 and the end is left out: 105H-120H prints 100H and
    // 110H, and 100H-131H stops before 130H. At least one line is printed, even when the end is
    // below the start.
    const Case cases[] = {
        {0x105, 0x120, {0x100, 0x110}},
        {0x200, 0x100, {0x200}},
        {0x100, 0x100, {0x100}},
        {0x100, 0x131, {0x100, 0x110, 0x120}},
        {0xFFF0, 0xFFF0, {0xFFF0}},
        {0xFFE0, 0xFFFF, {0xFFE0}},
    };
    for (const Case& c : cases) {
        DumpFlashRange(0x1A000, c.start, c.end);
        std::string expected;
        for (uint16_t off : c.lines) {
            char line[128];
            int n = std::snprintf(line, sizeof line, "0001A000:%04XH ", off);
            for (int i = 0; i < 16; i++)
                n += std::snprintf(line + n, sizeof line - n, " %02XH", off + i < 0x300 ? (off + i) & 0xFF : 0xFF);
            expected += std::string(line) + "\r\n";
        }
        EXPECT_EQ(TakeConsoleOutput(), expected) << std::hex << c.start << " " << c.end;
    }
    // The window offset wraps within the page.
    Flash()[0x1AFFFF] = 0x99;
    // A single line is not rounded down: it begins at FFFFH itself, and its other 15 bytes come
    // from the start of the page.
    DumpFlashLine(0x1A000, 0xFFFF);
    EXPECT_EQ(TakeConsoleOutput().substr(0, 20), "0001A000:FFFFH  99H ");
    EXPECT_EQ(CurrentFlashPage, 0x1A000u);
}

TEST_F(Driver, SectorEraseAndChipErasePollOncePerSecond) {
    // First and last byte of the sector, then one byte in the sector below, which has to survive.
    Flash()[0x1C0000] = 0x00;
    Flash()[0x1CFFFF] = 0x00;
    Flash()[0x1B0000] = 0x00;
    const uint64_t before = HostBoard().NowNs();
    EraseFlashSector(0x1C000);
    EXPECT_EQ(TakeConsoleOutput(), "erasing sector 0001C000H .\r\n");
    EXPECT_EQ(Flash()[0x1C0000], 0xFF);
    EXPECT_EQ(Flash()[0x1CFFFF], 0xFF);
    EXPECT_EQ(Flash()[0x1B0000], 0x00);
    const uint64_t took = HostBoard().NowNs() - before;
    // The erase is over by the first poll, so the time is one wait of a second with a small
    // allowance.
    EXPECT_GE(took, 999'000'000u);
    EXPECT_LT(took, 1'100'000'000u);
    EXPECT_EQ(CurrentFlashPage, 0x1C000u);
    auto writes = FlashWrites(TraceSince());
    // Two unlock sequences, then 30H written at the sector's own address, which is offset 0 once
    // its page is selected.
    EXPECT_EQ(writes, (std::vector<std::string>{"wrb 000d0555 aa", "wrb 000d02aa 55", "wrb 000d0555 80",
                                                 "wrb 000d0555 aa", "wrb 000d02aa 55", "wrb 000d0000 30"}));

    EraseFlashChip();
    std::string out = TakeConsoleOutput();
    EXPECT_EQ(out.substr(0, 21), "\r\nErasing entire chip");
    // 21 characters of heading come before the dots, and a carriage return and line feed after
    // them.
    const size_t dots = out.size() - 21 - 2;
    EXPECT_EQ(out.substr(21), std::string(dots, '.') + "\r\n");
    EXPECT_GE(dots, 25u) << "the chip erase takes 25 s";
    EXPECT_LE(dots, 26u);
    // The sector erase above left this byte at 00H, so FFH here is the work of the chip erase.
    EXPECT_EQ(Flash()[0x1B0000], 0xFF);
    EXPECT_EQ(CurrentFlashPage, 0u);
}

}  // namespace
