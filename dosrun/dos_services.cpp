#include "dos_services.h"

#include <cstdio>
#include <vector>

#include "bios_video.h"
#include "line_editor.h"

namespace dosrun {
namespace {

using emulator::Reg;
using emulator::Seg;

constexpr uint8_t kEnter = 0x0D;

uint32_t Linear(emulator::Cpu& cpu, Seg s, uint16_t offset) { return (uint32_t(cpu.Selector(s)) << 4) + offset; }

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

}  // namespace

Dos::Dos(DosPc& pc, Console& console, MemoryBlocks& blocks, uint16_t psp)
    : pc_(pc), console_(console), blocks_(blocks), psp_(psp) {}

void Dos::End(emulator::Cpu& cpu, int status, const std::string& message) {
    status_ = status;
    message_ = message;
    cpu.Stop();
}

void Dos::Unsupported(emulator::Cpu& cpu, const std::string& call) {
    End(cpu, 2,
        "dosrun: the program called " + call + " at " + Hex(cpu.InstructionCs(), 4) + ":" +
            Hex(cpu.InstructionIp(), 4) + ", which this runner does not provide");
}

bool Dos::Serve(emulator::Cpu& cpu, uint8_t number) {
    if (number == 0x21) {
        Function(cpu);
        return true;
    }
    if (number == 0x10) {
        Video(cpu);
        return true;
    }
    if (pc_.ReadMemory(uint32_t(number) * 4, 4) != 0) return false;  // the program's own handler
    Unsupported(cpu, "INT " + Hex(number, 2) + "H (AX = " + Hex(cpu.Get16(Reg::Eax), 4) + "H)");
    return true;
}

// DOS noticed Ctrl+C: ^C echoed, then the program's INT 23h runs with the
// registers as they were at the call; its IRET would make the call again.
void Dos::Break(emulator::Cpu& cpu) {
    console_.Write("^C\r\n", 4);
    if (pc_.ReadMemory(0x23 * 4, 4) == 0) {
        End(cpu, 0, "");  // no handler of the program's: DOS's own ends it
        return;
    }
    cpu.EnterInterrupt(0x23, cpu.InstructionCs(), cpu.InstructionIp());
}

// The next key; false when the call is over (break, end of input).
bool Dos::ReadKey(emulator::Cpu& cpu, uint8_t& key) {
    switch (console_.NextKey(key)) {
    case terminal::KeyRead::Key: return true;
    case terminal::KeyRead::Break: Break(cpu); return false;
    case terminal::KeyRead::End: break;
    }
    End(cpu, 4, "dosrun: standard input ended; exiting");
    return false;
}

// Function 0AH: a line into the buffer at DS:DX (its capacity with the
// Enter, the count typed, the text, CR), with the echo and editing of
// flashprog's host console (terminal::LineEditor). What the buffer holds
// at the call is the template when it is a line as this call leaves one:
// a count below the capacity and a CR after that many characters.
void Dos::ReadLine(emulator::Cpu& cpu) {
    const uint32_t block = Linear(cpu, Seg::Ds, cpu.Get16(Reg::Edx));
    const uint8_t capacity = pc_.Byte(block);
    if (capacity == 0) return;
    uint8_t templateLength = pc_.Byte(block + 1);
    if (templateLength >= capacity || pc_.Byte(block + 2 + uint32_t(templateLength)) != kEnter) templateLength = 0;
    char templateText[256];
    for (uint8_t i = 0; i < templateLength; i++) templateText[i] = char(pc_.Byte(block + 2 + i));
    terminal::LineEditor line(capacity, templateText, templateLength);
    for (;;) {
        uint8_t c;
        if (!ReadKey(cpu, c)) return;
        if (line.Take(c)) break;
    }
    pc_.SetByte(block + 1, line.length());
    for (uint8_t i = 0; i < line.length(); i++) pc_.SetByte(block + 2 + i, uint8_t(line.text()[i]));
    pc_.SetByte(block + 2 + uint32_t(line.length()), kEnter);
}

std::string Dos::Name(uint32_t linear) {
    std::string name;
    for (uint32_t i = 0; i < 128; i++) {
        uint8_t c = pc_.Byte(linear + i);
        if (c == 0) break;
        name += char(c);
    }
    return name;
}

// Carry clear with AX, or carry set with the DOS error code in AX.
void Dos::Finish(emulator::Cpu& cpu, int error, uint16_t ax) {
    uint32_t flags = cpu.Flags() & ~emulator::CarryFlag;
    if (error) flags |= emulator::CarryFlag, ax = uint16_t(error);
    cpu.SetFlags(flags);
    cpu.Set16(Reg::Eax, ax);
}

void Dos::WriteHandle(emulator::Cpu& cpu) {
    const uint16_t handle = cpu.Get16(Reg::Ebx), count = cpu.Get16(Reg::Ecx);
    const uint32_t at = Linear(cpu, Seg::Ds, cpu.Get16(Reg::Edx));
    std::vector<uint8_t> bytes(count);
    for (uint16_t i = 0; i < count; i++) bytes[i] = pc_.Byte(at + i);
    if (handle <= 2) {
        if (handle != 2 && console_.TakeBreak()) {
            Break(cpu);
            return;
        }
        const char* text = reinterpret_cast<const char*>(bytes.data());
        if (handle == 2) console_.WriteError(text, count);
        else console_.Write(text, count);
        Finish(cpu, 0, count);
        return;
    }
    if (!files_.IsFile(handle)) return Unsupported(cpu, "INT 21H function 40H on handle " + std::to_string(handle));
    uint16_t done = 0;
    int error = files_.Write(handle, bytes.data(), count, done);
    Finish(cpu, error, done);
}

void Dos::Function(emulator::Cpu& cpu) {
    const uint8_t function = cpu.GetHigh8(Reg::Eax);
    const uint8_t al = cpu.Get8(Reg::Eax);
    switch (function) {
    case 0x08: {  // key without echo, with the break check; a key without a character: 00H, then its scan code
        if (console_.TakeBreakSignal()) return Break(cpu);
        uint8_t key;
        if (ReadKey(cpu, key)) cpu.Set8(Reg::Eax, key);
        return;
    }
    case 0x0A:
        if (console_.TakeBreakSignal()) return Break(cpu);
        return ReadLine(cpu);
    case 0x25:  // set vector AL to DS:DX
        pc_.WriteMemory(uint32_t(al) * 4, (uint32_t(cpu.Selector(Seg::Ds)) << 16) | cpu.Get16(Reg::Edx), 4);
        return;
    case 0x36: {  // free space of drive DL: AX sectors per cluster, BX free clusters, CX bytes per sector, DX clusters
        const DiskSpace space = DosFiles::FreeSpace(cpu.Get8(Reg::Edx));
        cpu.Set16(Reg::Eax, space.sectorsPerCluster);
        cpu.Set16(Reg::Ebx, space.freeClusters);
        cpu.Set16(Reg::Ecx, space.bytesPerSector);
        cpu.Set16(Reg::Edx, space.clusters);
        return;
    }
    case 0x3C:
    case 0x3D:
    case 0x5B: {
        std::string name = Name(Linear(cpu, Seg::Ds, cpu.Get16(Reg::Edx)));
        uint16_t handle = 0;
        int error = function == 0x3C   ? files_.Create(name, handle)
                    : function == 0x5B ? files_.CreateNew(name, handle)
                                       : files_.Open(name, al, handle);
        return Finish(cpu, error, handle);
    }
    case 0x3E: return Finish(cpu, files_.Close(cpu.Get16(Reg::Ebx)), 0);
    case 0x3F: {
        const uint16_t handle = cpu.Get16(Reg::Ebx), count = cpu.Get16(Reg::Ecx);
        if (!files_.IsFile(handle)) return Unsupported(cpu, "INT 21H function 3FH on handle " + std::to_string(handle));
        std::vector<uint8_t> bytes(count);
        uint16_t done = 0;
        int error = files_.Read(handle, bytes.data(), count, done);
        const uint32_t at = Linear(cpu, Seg::Ds, cpu.Get16(Reg::Edx));
        for (uint16_t i = 0; i < done; i++) pc_.SetByte(at + i, bytes[i]);
        return Finish(cpu, error, done);
    }
    case 0x40: return WriteHandle(cpu);
    case 0x41: return Finish(cpu, files_.Delete(Name(Linear(cpu, Seg::Ds, cpu.Get16(Reg::Edx)))), 0);
    case 0x42: {  // move the position of handle BX by CX:DX; the new one in DX:AX
        uint32_t position = 0;
        const int32_t offset = int32_t((uint32_t(cpu.Get16(Reg::Ecx)) << 16) | cpu.Get16(Reg::Edx));
        int error = files_.Seek(cpu.Get16(Reg::Ebx), al, offset, position);
        if (!error) cpu.Set16(Reg::Edx, uint16_t(position >> 16));
        return Finish(cpu, error, uint16_t(position));
    }
    case 0x48: {
        uint16_t largest = 0;
        uint16_t segment = blocks_.Allocate(cpu.Get16(Reg::Ebx), psp_, largest);
        if (!segment) cpu.Set16(Reg::Ebx, largest);
        return Finish(cpu, segment ? 0 : 8, segment);
    }
    case 0x4A: {
        const uint16_t segment = cpu.Selector(Seg::Es);
        if (!blocks_.IsBlock(segment)) return Finish(cpu, 9, 0);  // invalid block
        uint16_t largest = 0;
        bool ok = blocks_.Resize(segment, cpu.Get16(Reg::Ebx), largest);
        if (!ok) cpu.Set16(Reg::Ebx, largest);
        return Finish(cpu, ok ? 0 : 8, cpu.Get16(Reg::Eax));
    }
    case 0x4C: return End(cpu, al, "");
    case 0x56:  // rename DS:DX to ES:DI
        return Finish(cpu,
                      files_.Rename(Name(Linear(cpu, Seg::Ds, cpu.Get16(Reg::Edx))),
                                    Name(Linear(cpu, Seg::Es, cpu.Get16(Reg::Edi)))),
                      0);
    default: return Unsupported(cpu, "INT 21H function " + Hex(function, 2) + "H");
    }
}

void Dos::Video(emulator::Cpu& cpu) {
    const uint8_t function = cpu.GetHigh8(Reg::Eax);
    std::string text;
    if (!VideoText(function, cpu.Get8(Reg::Eax), cpu.GetHigh8(Reg::Ecx), cpu.Get8(Reg::Ecx), cpu.GetHigh8(Reg::Edx),
                   cpu.Get8(Reg::Edx), cpu.GetHigh8(Reg::Edx), cpu.Get8(Reg::Edx), text))
        return Unsupported(cpu, "INT 10H function " + Hex(function, 2) + "H");
    console_.WriteVideo(text.data(), text.size());
}

}  // namespace dosrun
