// The extension ROM menu's test call on the real binary: the ROM's code
// runs on the emulated processor against the simulated board.
#include "extrom_fixture.h"

using namespace extrom;
using namespace testsupport;

namespace {

class RomCall : public BoardRun {};

std::string CallKeys(const std::string& address) { return "C" + address + "\r "; }

std::string CallHead(const std::string& address) {
    return "\r\n\nC - Test by Calling existing eXtension ROM\r\n"
           "Use View Menu - Step Through Sectors and Display Status - to find your ROMS\r\n"
           "Enter Flash Address or aaaa to quit: " + address + "\r";
}

std::string CalledText(const std::string& address, const std::string& length) {
    return CallHead(address) + "\r\nExtension ROM Found - " + length + "H Bytes Long\r\n" +
           "Extension ROM Copied to DRAM\r\n" + "Extension ROM Has Been Executed out of DRAM\r\n" + kKeyPrompt;
}

// The trace lines from the n-th far call (0 first) up to the next one.
std::string CallTrace(const std::string& trace, int n) {
    size_t at = trace.find("farcall ");
    for (int i = 0; i < n && at != std::string::npos; i++) at = trace.find("farcall ", at + 1);
    if (at == std::string::npos) return "";
    size_t end = trace.find("farcall ", at + 1);
    return trace.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST_P(RomCall, SmallRomWritesPortsAndReturns) {
    // mov al,5Ah; out 80h,al; int 10h; mov al,0A5h; out 81h,al; retf
    Place(0x30000, MakeRom(1, {0xB0, 0x5A, 0xE6, 0x80, 0xCD, 0x10, 0xB0, 0xA5, 0xE6, 0x81, 0xCB}));
    RunResult r = Run("3" + CallKeys("30000") + "qq", true);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(RomMenu(RomState::Idle) + CalledText("30000", "200") + RomMenu(RomState::Idle)),
              std::string::npos)
        << r.out;
    std::string call = CallTrace(Trace(), 0);
    ASSERT_EQ(call.rfind("farcall 1000:0003\n", 0), 0u) << Trace().substr(0, 2000);
    // The code is fetched from the RAM copy at 10000H, its port writes reach
    // the board in order, and the INT returned at once (no vector was read).
    size_t fetch = call.find("rdb 00010003 b0\n"), post80 = call.find("outb 0080 5a\n"),
           post81 = call.find("outb 0081 a5\n");
    EXPECT_NE(fetch, std::string::npos);
    EXPECT_NE(post80, std::string::npos);
    EXPECT_NE(post81, std::string::npos);
    EXPECT_LT(fetch, post80);
    EXPECT_LT(post80, post81);
    EXPECT_EQ(call.find("rdb 00000040"), std::string::npos);
    // Its far return comes back to the caller's HLT.
    EXPECT_LT(call.find("rdb 0002fffa 00\nrdb 0002fffb 00\nrdb 0002fffc 00\nrdb 0002fffd 20\nrdb 00020000 f4\n"),
              call.size());
}

TEST_P(RomCall, RegistersAndSegmentsAreTheSameAfterTheCall) {
    // Shows BL, DS, ES and SI on ports 80H..88H, then changes them all.
    const std::vector<uint8_t> code = {
        0x88, 0xD8, 0xE6, 0x80,              // mov al,bl; out 80h,al
        0x8C, 0xD8, 0xE7, 0x84,              // mov ax,ds; out 84h,ax
        0x8C, 0xC0, 0xE7, 0x86,              // mov ax,es; out 86h,ax
        0x89, 0xF0, 0xE7, 0x88,              // mov ax,si; out 88h,ax
        0xB3, 0x42,                          // mov bl,42h
        0x66, 0xBE, 0x44, 0x33, 0x22, 0x11,  // mov esi,11223344h
        0xB8, 0x34, 0x12, 0x8E, 0xD8, 0x8E, 0xC0,  // mov ax,1234h; mov ds,ax; mov es,ax
        0xCB,                                // retf
    };
    Place(0x30000, MakeRom(1, code));
    RunResult r = Run("3" + CallKeys("30000") + CallKeys("30000") + "qq", true);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string trace = Trace();
    auto ports = [](const std::string& call) {
        std::string lines;
        for (const char* port : {"outb 0080 ", "outw 0084 ", "outw 0086 ", "outw 0088 "}) {
            size_t at = call.find(port);
            lines += at == std::string::npos ? "missing\n" : call.substr(at, call.find('\n', at) + 1 - at);
        }
        return lines;
    };
    std::string first = ports(CallTrace(trace, 0)), second = ports(CallTrace(trace, 1));
    EXPECT_EQ(first.find("missing"), std::string::npos) << first;
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.find("0084 1234"), std::string::npos);
    EXPECT_EQ(second.find("0080 42"), std::string::npos);
}

TEST_P(RomCall, ARomThatMovesTheFlashWindowIsFoundAgain) {
    // mov dx,218h; mov al,2Eh; out dx,al; mov dx,21Ah; xor eax,eax; out dx,eax; retf:
    // the page register of the flash's chip select (MEMCS0) set to 0 behind
    // the program's back.
    Place(0x30000, MakeRom(1, {0xBA, 0x18, 0x02, 0xB0, 0x2E, 0xEE, 0xBA, 0x1A, 0x02, 0x66, 0x31, 0xC0, 0x66, 0xEF,
                               0xCB}));
    RunResult r = Run("3" + CallKeys("30000") + CallKeys("30000") + "qq", true);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string idle = RomMenu(RomState::Idle);
    EXPECT_NE(r.out.find(idle + CalledText("30000", "200") + idle + CalledText("30000", "200") + idle),
              std::string::npos)
        << r.out;
    // Every flash byte read is preceded by the window's three register
    // writes (base, page, size), the page that of the byte's 4 KB page, and
    // after a change of page by the cache flush.
    std::string trace = Trace();
    size_t reads = 0;
    for (size_t at = trace.find("rdb 000d"); at != std::string::npos; at = trace.find("rdb 000d", at + 1)) {
        reads++;
        size_t start = trace.rfind("outb 0218 26\n", at);
        ASSERT_NE(start, std::string::npos);
        std::string before = trace.substr(start, at - start);
        if (before.size() > 7 && before.compare(before.size() - 7, 7, "wbinvd\n") == 0) before.resize(before.size() - 7);
        EXPECT_EQ(before,
                  "outb 0218 26\noutl 021a 000d0000\noutb 0218 2e\noutl 021a 00f60000\n"
                  "outb 0218 2a\noutl 021a 0000f000\n")
            << "before the read at trace offset " << at;
    }
    EXPECT_EQ(reads, 2 * (3 + 512u));
}

TEST_P(RomCall, RomsThatDoNotReturnAreEndedAndTheProgramGoesOn) {
    Place(0x31000, MakeRom(1, {0xEB, 0xFE}));              // jmp $
    Place(0x32000, MakeRom(1, {0x90, 0xF4}));              // nop; hlt
    Place(0x33000, MakeRom(1, {0x0F, 0x0B}));              // ud2
    Place(0x34000, MakeRom(1, {0x31, 0xC9, 0xF7, 0xF1}));  // xor cx,cx; div cx
    Place(0x30000, MakeRom(1, {0xCB}));
    RunResult r = Run("3" + CallKeys("31000") + CallKeys("32000") + CallKeys("33000") + CallKeys("34000") +
                      CallKeys("30000") + "qq");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err,
              "flashprog: the extension ROM did not return within 10000000 instructions (stopped at 1000:0003); "
              "the call was ended\n"
              "flashprog: the extension ROM halted at 1000:0004 without returning; the call was ended\n"
              "flashprog: the extension ROM raised processor exception 06H at 1000:0003; the call was ended\n"
              "flashprog: the extension ROM raised processor exception 00H at 1000:0005; the call was ended\n");
    std::string expected;
    for (const char* address : {"31000", "32000", "33000", "34000", "30000"})
        expected += CalledText(address, "200") + RomMenu(RomState::Idle);
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
}

TEST_P(RomCall, LengthsOutsideTheStagingBufferAreNotCalled) {
    std::vector<uint8_t> header0 = {0x55, 0xAA, 0x00, 0xCB};
    std::vector<uint8_t> header128 = {0x55, 0xAA, 0x80, 0xCB};
    std::vector<uint8_t> header255 = {0x55, 0xAA, 0xFF, 0xCB};
    Place(0x40000, header0);
    Place(0x50000, header128);
    Place(0x60000, header255);
    Place(0x70000, MakeRom(127));  // 65,024 bytes: the largest that is copied and called
    Place(0x80000, {0x55, 0xAB});
    RunResult r = Run("3" + CallKeys("40000") + CallKeys("50000") + CallKeys("60000") + CallKeys("70000") +
                          CallKeys("80000") + "Caaaa\r" + "qq",
                      true);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string idle = RomMenu(RomState::Idle);
    const std::string expected =
        idle + CallHead("40000") + "\r\nExtension ROM Found - 0H Bytes Long\r\n" +
        "Extension ROM Length is 0 - Nothing Copied, ROM Not Called\r\n" + kKeyPrompt + idle + CallHead("50000") +
        "\r\nExtension ROM Found - 10000H Bytes Long\r\n" +
        "Extension ROM Larger Than the 64K DRAM Buffer - Not Copied, ROM Not Called\r\n" + kKeyPrompt + idle +
        CallHead("60000") + "\r\nExtension ROM Found - 1FE00H Bytes Long\r\n" +
        "Extension ROM Larger Than the 64K DRAM Buffer - Not Copied, ROM Not Called\r\n" + kKeyPrompt + idle +
        CalledText("70000", "FE00") + idle + CallHead("80000") + "\r\nExtension ROM Not Found" + kKeyPrompt + idle +
        CallHead("aaaa") + idle + kClear + kTitle;
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    std::string trace = Trace();
    EXPECT_EQ(CountOf(trace, "farcall "), 1u);
    // The flash reads: three header bytes at each ROM, the 65,024 bytes of
    // the one copy, and two bytes at the address without a ROM.
    EXPECT_EQ(CountOf(trace, "rdb 000d"), 4 * 3 + 65024u + 2);
}

}  // namespace

// The host build's own ROM call: its emulator, its limits and its trace of
// the far call and of the ROM's fetches. FLASHPRO.EXE calls the ROM as code
// of its own (on dosrun the ROM runs on the same processor as the program,
// from DOS's staging segment in conventional memory, and a ROM that does
// not return hangs the program, as on the board).
FLASHPROG_ON_HOST_BUILD(RomCall);
