// The emulated processor against what a real 486 does, one case per fault
// libx86emu 3.5 has (each case fails on the library unmended), and the
// processor events the machine records. The code runs at 1000:0000 from a
// bus of plain memory that logs its port cycles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "real_mode_cpu.h"

namespace {

using emulator::Cpu;
using emulator::Reg;
using emulator::RunEnd;
using emulator::Seg;

class TestBus : public emulator::Bus {
public:
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x110000, 0);
    std::string log;  // port cycles and processor events

    uint32_t ReadMemory(uint32_t linear, unsigned bytes) override {
        uint32_t v = 0;
        std::memcpy(&v, &memory[linear], bytes);
        return v;
    }
    void WriteMemory(uint32_t linear, uint32_t value, unsigned bytes) override {
        std::memcpy(&memory[linear], &value, bytes);
    }
    uint32_t InPort(uint16_t port, unsigned bytes) override {
        log += "in" + std::to_string(bytes) + " " + std::to_string(port) + "\n";
        return 0x11223344u >> (8 * (4 - bytes));
    }
    void OutPort(uint16_t port, uint32_t value, unsigned bytes) override {
        char line[64];
        std::snprintf(line, sizeof line, "out%u %u %x\n", bytes, port, value);
        log += line;
    }
    const uint8_t* PlainMemory(uint32_t linear, unsigned length) override {
        return linear + length <= memory.size() ? &memory[linear] : nullptr;
    }
    void DescriptorTableLoaded(uint32_t base, uint16_t limit) override {
        char line[64];
        std::snprintf(line, sizeof line, "lgdt %x %x\n", base, limit);
        log += line;
    }
    void Cr0Written(uint32_t value) override {
        char line[64];
        std::snprintf(line, sizeof line, "cr0 %x\n", value);
        log += line;
    }
    void FsLoaded(uint16_t selector, bool protectedMode) override {
        log += "fs " + std::to_string(selector) + (protectedMode ? " protected\n" : " real\n");
    }
    void CachesFlushed() override { log += "wbinvd\n"; }
};

struct Machine {
    TestBus bus;
    Cpu cpu{bus};
    // Runs code (a HLT appended) with DS = ES = 2000H, SS:SP = 3000:FFFE.
    RunEnd Run(std::vector<uint8_t> code) {
        code.push_back(0xF4);
        std::memcpy(&bus.memory[0x10000], code.data(), code.size());
        cpu.LoadSegment(Seg::Cs, 0x1000);
        cpu.SetEip(0);
        cpu.LoadSegment(Seg::Ds, 0x2000);
        cpu.LoadSegment(Seg::Es, 0x2000);
        cpu.LoadSegment(Seg::Ss, 0x3000);
        cpu.Set(Reg::Esp, 0xFFFE);
        return cpu.Run(1000000);
    }
};

// Shifts and rotates by CL use CL modulo 32, as the processor does.
TEST(Mends, ShiftsByClOf32OrMoreUseTheCountModulo32) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        uint32_t eax, edx, cl;
        uint32_t expectEax, expectEdx;
    } cases[] = {
        {"shl eax,cl", {0x66, 0xD3, 0xE0}, 0x00000001, 0, 33, 0x00000002, 0},
        {"shr eax,cl", {0x66, 0xD3, 0xE8}, 0x80000000, 0, 63, 0x00000001, 0},
        {"sar eax,cl", {0x66, 0xD3, 0xF8}, 0x80000000, 0, 36, 0xF8000000, 0},
        {"shl ax,cl", {0xD3, 0xE0}, 0x00000001, 0, 33, 0x00000002, 0},
        {"rol al,cl", {0xD2, 0xC0}, 0x00000081, 0, 32, 0x00000081, 0},
        {"shld edx,eax,cl", {0x66, 0x0F, 0xA5, 0xC2}, 0x80000000, 0x00000001, 33, 0x80000000, 0x00000003},
        {"shrd eax,edx,cl", {0x66, 0x0F, 0xAD, 0xD0}, 0x00000002, 0x00000001, 33, 0x80000001, 0x00000001},
    };
    for (const Case& c : cases) {
        Machine m;
        m.cpu.Set(Reg::Eax, c.eax);
        m.cpu.Set(Reg::Edx, c.edx);
        m.cpu.Set(Reg::Ecx, 0x1200 | c.cl);
        EXPECT_EQ(m.Run(c.code), RunEnd::Halted) << c.name;
        EXPECT_EQ(m.cpu.Get(Reg::Eax), c.expectEax) << c.name;
        EXPECT_EQ(m.cpu.Get(Reg::Edx), c.expectEdx) << c.name;
        EXPECT_EQ(m.cpu.Get(Reg::Ecx), 0x1200 | c.cl) << c.name << ": CL is the program's again";
    }
}

// INS and OUTS step SI/DI by the width, once and with REP, both directions.
TEST(Mends, StringPortInstructionsStepByTheirWidth) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        bool down;
        uint32_t expectSi, expectDi;
        const char* expectLog;
    } cases[] = {
        {"outsw", {0x6F}, false, 0x102, 0x200, "out2 768 201\n"},
        {"outsd", {0x66, 0x6F}, false, 0x104, 0x200, "out4 768 4030201\n"},
        {"outsb", {0x6E}, false, 0x101, 0x200, "out1 768 1\n"},
        {"insw", {0x6D}, false, 0x100, 0x202, "in2 768\n"},
        {"rep outsw", {0xF3, 0x6F}, false, 0x104, 0x200, "out2 768 201\nout2 768 403\n"},
        {"std; rep insd", {0xF3, 0x66, 0x6D}, true, 0x100, 0x1F8, "in4 768\nin4 768\n"},
    };
    for (const Case& c : cases) {
        Machine m;
        for (int i = 0; i < 16; i++) m.bus.memory[0x20100 + i] = uint8_t(i + 1);
        m.cpu.Set(Reg::Esi, 0x100);
        m.cpu.Set(Reg::Edi, 0x200);
        m.cpu.Set(Reg::Ecx, 2);
        m.cpu.Set(Reg::Edx, 0x300);
        if (c.down) m.cpu.SetFlags(m.cpu.Flags() | emulator::DirectionFlag);
        EXPECT_EQ(m.Run(c.code), RunEnd::Halted) << c.name;
        EXPECT_EQ(m.cpu.Get(Reg::Esi), c.expectSi) << c.name;
        EXPECT_EQ(m.cpu.Get(Reg::Edi), c.expectDi) << c.name;
        EXPECT_EQ(m.bus.log, c.expectLog) << c.name;
    }
    Machine m;
    m.cpu.Set(Reg::Edi, 0x200);
    m.cpu.Set(Reg::Edx, 0x300);
    m.Run({0x66, 0x6D});  // insd stores the dword it read
    EXPECT_EQ(m.bus.memory[0x20200], 0x44);
    EXPECT_EQ(m.bus.memory[0x20203], 0x11);
}

// LOOP with the 67H prefix counts ECX down to 0.
TEST(Mends, LoopWithAddressSizePrefixCountsEcx) {
    Machine m;
    // mov ecx,00010002h; l: inc ebx; a32 loop l
    EXPECT_EQ(m.Run({0x66, 0xB9, 0x02, 0x00, 0x01, 0x00, 0x66, 0x43, 0x67, 0xE2, 0xFB}), RunEnd::Halted);
    EXPECT_EQ(m.cpu.Get(Reg::Ecx), 0u);
    EXPECT_EQ(m.cpu.Get(Reg::Ebx), 0x10002u);
    // a32 jecxz jumps over the inc only when ECX is 0.
    Machine j;
    j.cpu.Set(Reg::Ecx, 0x10000);
    j.Run({0x67, 0xE3, 0x02, 0x66, 0x43});
    EXPECT_EQ(j.cpu.Get(Reg::Ebx), 1u);
}

TEST(Mends, CpuidAnswersAsA486) {
    Machine m;
    m.cpu.Set(Reg::Eax, 1);
    EXPECT_EQ(m.Run({0x0F, 0xA2}), RunEnd::Halted);
    EXPECT_EQ((m.cpu.Get(Reg::Eax) >> 8) & 0xF, 4u);  // family 4
    EXPECT_EQ(m.cpu.Get(Reg::Edx) & 1, 0u);            // no FPU
    Machine z;
    z.Run({0x0F, 0xA2});
    EXPECT_EQ(z.cpu.Get(Reg::Eax), 1u);                // leaf 0: highest leaf 1
}

// The bytes 00 00 are ADD [BX+SI],AL and run like any instruction.
TEST(Mends, TheBytes0000AreAnInstruction) {
    Machine m;
    m.cpu.Set(Reg::Eax, 5);
    m.cpu.Set(Reg::Ebx, 0x10);
    EXPECT_EQ(m.Run({0x00, 0x00, 0x00, 0x00}), RunEnd::Halted);
    EXPECT_EQ(m.bus.memory[0x20010], 10);
    EXPECT_EQ(m.cpu.Eip(), 5u);
}

// LGDT, MOV CR0, loads of FS (in protected and in real mode) and WBINVD
// reach the bus after they took effect; emulated instructions are counted.
TEST(Mends, ProcessorEventsReachTheBus) {
    Machine m;
    // The table pointer at 2000:0100 (limit 000FH, base 00012340H), a
    // descriptor table with a 4 GB data segment at selector 8.
    const uint8_t pointer[] = {0x0F, 0x00, 0x40, 0x23, 0x01, 0x00};
    std::memcpy(&m.bus.memory[0x20100], pointer, sizeof pointer);
    const uint8_t table[] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0x92, 0x8F, 0};
    std::memcpy(&m.bus.memory[0x12340], table, sizeof table);
    const RunEnd end = m.Run({
        0x66, 0x0F, 0x01, 0x16, 0x00, 0x01,  // lgdtl [0100h]
        0x0F, 0x20, 0xC0,                    // mov eax,cr0
        0x0C, 0x01,                          // or al,1
        0x0F, 0x22, 0xC0,                    // mov cr0,eax
        0xBA, 0x08, 0x00,                    // mov dx,8
        0x8E, 0xE2,                          // mov fs,dx
        0x24, 0xFE,                          // and al,0FEh
        0x0F, 0x22, 0xC0,                    // mov cr0,eax
        0x31, 0xD2,                          // xor dx,dx
        0x8E, 0xE2,                          // mov fs,dx
        0x0F, 0x09,                          // wbinvd
    });
    EXPECT_EQ(end, RunEnd::Halted);
    EXPECT_EQ(m.bus.log, "lgdt 12340 f\ncr0 11\nfs 8 protected\ncr0 10\nfs 0 real\nwbinvd\n");
    EXPECT_EQ(m.cpu.Limit(Seg::Fs), 0xFFFFFFFFu);  // the limit stays after the real-mode load
    EXPECT_EQ(m.cpu.Instructions(), 12u);
}

// A real-mode segment limit is enforced: #GP (0DH) at the instruction.
TEST(Mends, AccessBeyondTheSegmentLimitRaisesGeneralProtection) {
    Machine m;
    m.cpu.Set(Reg::Esi, 0x10000);
    EXPECT_EQ(m.Run({0x90, 0x66, 0x67, 0xAD}), RunEnd::Exception);  // nop; lodsd with ESI = 10000H
    EXPECT_EQ(m.cpu.ExceptionNumber(), 0x0D);
    EXPECT_EQ(m.cpu.ExceptionIp(), 1);
}

}  // namespace
