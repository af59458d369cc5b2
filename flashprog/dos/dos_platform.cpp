// The platform of the DOS build: the console and files through DOS
// (interrupt 21h), the screen through the BIOS (interrupt 10h), and the
// ports, memory and processor reached directly. DS, ES and SS hold the
// one 64 KB data segment and keep their real-mode 64 KB limits: memory
// outside it (the buffers, the flash window) is reached through a segment
// register loaded for the access and a 16-bit offset. Only FS gets a 4 GB
// limit, in EnterFlatRealMode.
#include "../buffers.h"
#include "../platform.h"
#include "dos.h"

extern "C" {
DosRegisters DosRegs;
uint16_t FarTarget[2];
}

uint16_t DosBufferSegments[2];  // AllocateBuffers fills them in

namespace {

enum : uint8_t {
    DosSetVector = 0x25,
    DosDiskFree = 0x36,
    DosKeyNoEcho = 0x08,
    DosReadLine = 0x0A,
    DosCreate = 0x3C,
    DosOpen = 0x3D,
    DosClose = 0x3E,
    DosRead = 0x3F,
    DosWrite = 0x40,
    DosDelete = 0x41,
    DosSeek = 0x42,
    DosAllocate = 0x48,
    DosExit = 0x4C,
    DosRename = 0x56,
    DosCreateNew = 0x5B,
};

enum : uint16_t { StandardOutput = 1 };

void (*breakHandler)();

// Fresh registers for a call: all zero, DS and ES the data segment.
void ClearRegisters() {
    DosRegs = DosRegisters{};
    DosRegs.ds = DosRegs.es = DosDataSegment();
}

// DS:DX for a buffer of the program.
void SetBufferRegisters(const void* buffer) {
    DosFarPointer(buffer, DosRegs.ds, DosRegs.dx);
}

// One read or write of count bytes at segment:offset; the count moved.
uint16_t Transfer(uint8_t function, int16_t handle, uint16_t segment, uint16_t offset, uint16_t count) {
    if (count == 0) return 0;  // a write of 0 bytes would truncate the file
    ClearRegisters();
    DosRegs.bx = uint16_t(handle);
    DosRegs.cx = count;
    DosRegs.ds = segment;
    DosRegs.dx = offset;
    return DosCall(function) ? DosRegs.ax : 0;
}

// The DOS error code of the last file call that failed, for
// FileErrorReason; a write that fell short without an error is a full disk.
enum : uint16_t { ErrorFileNotFound = 2, ErrorPathNotFound = 3, ErrorFileExists = 0x50, ErrorDiskFull = 0x27 };
uint16_t lastFileError;

// A file call of DosRegs as set: false, with its error kept, on carry.
bool FileCall(uint8_t function) {
    if (DosCall(function)) return true;
    lastFileError = DosRegs.ax;
    return false;
}


// A transfer to or from a buffer: a stretch that runs past the end of its
// quarter goes in two calls, one per quarter.
uint16_t TransferBuffer(uint8_t function, int16_t handle, BufferPlace at, uint16_t count) {
    uint16_t done = 0;
    while (done < count) {
        BufferPlace place = {at.buffer, at.index + done};
        uint16_t offset = uint16_t(place.index);
        uint32_t left = uint32_t(count - done), room = 0x10000 - uint32_t(offset);
        uint16_t piece = uint16_t(left < room ? left : room);
        uint16_t moved = Transfer(function, handle, DosQuarterSegment(place), offset, piece);
        done = uint16_t(done + moved);
        if (moved < piece) {
            if (DosRegs.flags & CarryFlag) lastFileError = DosRegs.ax;
            else if (function == DosWrite) lastFileError = ErrorDiskFull;
            break;
        }
    }
    return done;
}

// An open (AL the access mode) or a create (CX the attributes, 0: a
// normal file).
int16_t OpenFile(uint8_t function, uint8_t mode, const char* name) {
    ClearRegisters();
    DosRegs.ax = mode;
    SetBufferRegisters(name);
    if (!FileCall(function)) return lastFileError == ErrorFileExists && function == DosCreateNew ? FileNameTaken : -1;
    if (DosRegs.ax > 0x7FFF) return -1;
    return int16_t(DosRegs.ax);
}

// The BIOS clock: ticks of 65536 / 1193182 s counted at 0040:006C, reset
// to 0 after 1800B0H ticks at midnight.
enum : uint32_t { TicksPerDay = 0x1800B0 };
uint32_t startTicks;
uint32_t lastTicks;
uint32_t passedDays;
bool clockStarted;

uint32_t ReadBiosTicks() {
    uint32_t ticks;
    uint16_t segment = 0x40;
    asm volatile("pushfw\n\tcli\n\tmovw %w1, %%gs\n\tmovl %%gs:0x6C, %0\n\tpopfw"
                 : "=r"(ticks)
                 : "r"(segment)
                 : "memory");
    return ticks;
}

// The descriptor table FS was loaded from, for loading it again; none
// before EnterFlatRealMode.
const FlatDescriptorBlock* flatTable;

}  // namespace

// ---- Shared helpers ----------------------------------------------------

uint16_t DosDataSegment() {
    uint16_t segment;
    asm("movw %%ds, %0" : "=r"(segment));
    return segment;
}

uint16_t DosCodeSegment() {
    uint16_t segment;
    asm("movw %%cs, %0" : "=r"(segment));
    return segment;
}

void DosFarPointer(const void* pointer, uint16_t& segment, uint16_t& offset) {
    uint32_t linear = uint32_t(DosDataSegment()) * 16 + uint32_t(reinterpret_cast<uintptr_t>(pointer));
    segment = uint16_t(linear >> 4);
    offset = uint16_t(linear & 15);
}

// A driver that copies through protected mode during a DOS call (a disk
// cache moving data to extended memory, say) may leave FS with a 64 KB
// limit again, so FS's 4 GB limit is set again after every call.
bool DosCall(uint8_t function) {
    DosRegs.ax = uint16_t((uint16_t(function) << 8) | (DosRegs.ax & 0xFF));
    DosInterrupt21();
    if (flatTable) DosLoadFlatFs(flatTable);
    return (DosRegs.flags & CarryFlag) == 0;
}

void DosWriteHandle(uint16_t handle, const char* text, uint16_t length) {
    uint16_t segment, offset;
    DosFarPointer(text, segment, offset);
    Transfer(DosWrite, int16_t(handle), segment, offset, length);
}

void DosBreak() {
    if (breakHandler) breakHandler();
    ProgramAbort();
}

// ---- Console -----------------------------------------------------------

void ConsoleWrite(const char* text, uint16_t length) { DosWriteHandle(StandardOutput, text, length); }

uint8_t ConsoleReadKey() {
    ClearRegisters();
    DosCall(DosKeyNoEcho);
    return uint8_t(DosRegs.ax);
}

uint8_t ConsoleReadKeyEcho() {
    char key = char(ConsoleReadKey());
    if (key != 0) ConsoleWrite(&key, 1);  // 00H starts a key without a character: nothing to show
    return uint8_t(key);
}

uint8_t ConsoleReadLine(char* buffer, uint8_t capacity) {
    // DOS's line block: the capacity (Enter included), the count typed,
    // then the text and its Enter. The block keeps the previous line, which
    // DOS offers as the template of its editing keys.
    static uint8_t block[2 + 256];
    uint8_t length = 0;
    if (capacity > 0) {
        block[0] = capacity;
        ClearRegisters();
        SetBufferRegisters(block);
        DosCall(DosReadLine);
        length = block[1];
        if (length >= capacity) length = uint8_t(capacity - 1);
        for (uint8_t i = 0; i < length; i++) buffer[i] = char(block[2 + i]);
    }
    buffer[length] = 0;
    return length;
}

bool ConsoleSetBreakHandler(void (*handler)()) {
    breakHandler = handler;
    ClearRegisters();
    DosRegs.ax = 0x23;
    DosRegs.ds = DosCodeSegment();
    DosRegs.dx = uint16_t(reinterpret_cast<uintptr_t>(&DosBreakEntry));
    DosCall(DosSetVector);
    return true;
}

// ---- BIOS video ----------------------------------------------------------

void VideoScrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                   uint8_t right) {
    ClearRegisters();
    DosRegs.ax = uint16_t(0x0600 | lines);
    DosRegs.bx = uint16_t(attribute << 8);
    DosRegs.cx = uint16_t((top << 8) | left);
    DosRegs.dx = uint16_t((bottom << 8) | right);
    BiosInterrupt10();
}

void VideoSetCursor(uint8_t page, uint8_t row, uint8_t column) {
    ClearRegisters();
    DosRegs.ax = 0x0200;
    DosRegs.bx = uint16_t(page << 8);
    DosRegs.dx = uint16_t((row << 8) | column);
    BiosInterrupt10();
}

// ---- Files -----------------------------------------------------------------

int16_t FileOpenRead(const char* name) { return OpenFile(DosOpen, 0x00, name); }
int16_t FileCreate(const char* name) { return OpenFile(DosCreate, 0x00, name); }
int16_t FileCreateNew(const char* name) { return OpenFile(DosCreateNew, 0x00, name); }

uint16_t FileRead(int16_t handle, BufferPlace at, uint16_t count) {
    return TransferBuffer(DosRead, handle, at, count);
}

uint16_t FileWrite(int16_t handle, BufferPlace at, uint16_t count) {
    return TransferBuffer(DosWrite, handle, at, count);
}

bool FileClose(int16_t handle) {
    ClearRegisters();
    DosRegs.bx = uint16_t(handle);
    return FileCall(DosClose);
}

namespace {

// Moves the file pointer to CX:DX (0) from the start (mode 0) or the end
// (2); false on an error, else the new position.
bool Seek(int16_t handle, uint8_t mode, uint32_t& position) {
    ClearRegisters();
    DosRegs.ax = mode;
    DosRegs.bx = uint16_t(handle);
    if (!FileCall(DosSeek)) return false;
    position = (uint32_t(DosRegs.dx) << 16) | DosRegs.ax;
    return true;
}

// DOS's texts for the error codes a file call gives.
struct ErrorText {
    uint8_t code;
    const char* text;
};
const ErrorText kErrorTexts[] = {
    {0x02, "File not found"},      {0x03, "Path not found"},   {0x04, "Too many open files"},
    {0x05, "Access denied"},       {0x06, "Invalid handle"},   {0x0F, "Invalid drive"},
    {0x13, "Write protect error"}, {0x15, "Drive not ready"},  {0x1D, "Write fault"},
    {0x1E, "Read fault"},          {0x1F, "General failure"},  {0x20, "Sharing violation"},
    {ErrorDiskFull, "Insufficient disk space"},                {ErrorFileExists, "File exists"},
};

}  // namespace

uint32_t FileSize(int16_t handle) {
    uint32_t end, start;
    return Seek(handle, 2, end) && Seek(handle, 0, start) && start == 0 ? end : 0xFFFFFFFF;
}

bool FileDelete(const char* name) {
    ClearRegisters();
    SetBufferRegisters(name);
    return FileCall(DosDelete);
}

// DS:DX the old name, ES:DI the new one; DOS refuses an existing new name.
bool FileRename(const char* from, const char* to) {
    ClearRegisters();
    SetBufferRegisters(from);
    DosFarPointer(to, DosRegs.es, DosRegs.di);
    return FileCall(DosRename);
}

FileReplaceResult FileReplace(const char* from, const char* to, const char* aside) {
    if (!FileRename(to, aside)) return FileNotReplaced;
    if (!FileRename(from, to)) {
        uint16_t error = lastFileError;  // why from did not get the name, not why the way back failed
        bool back = FileRename(aside, to);
        lastFileError = error;
        return back ? FileNotReplaced : FileNotReplacedOldAside;
    }
    return FileDelete(aside) ? FileReplaced : FileReplacedOldAside;
}

const char* FileErrorReason() {
    for (const ErrorText& e : kErrorTexts)
        if (e.code == lastFileError) return e.text;
    static char other[] = "DOS error 0000H";
    for (uint8_t i = 0; i < 4; i++) other[10 + i] = "0123456789ABCDEF"[(lastFileError >> (12 - 4 * i)) & 15];
    return other;
}

bool FileErrorIsMissing() { return lastFileError == ErrorFileNotFound || lastFileError == ErrorPathNotFound; }

// DL the drive (0 the current one, 1 A:); AX the sectors per cluster
// (FFFFH for no such drive), BX the free clusters, CX the bytes per sector.
bool DiskFreeBytes(const char* name, uint32_t& bytes) {
    ClearRegisters();
    if (name[0] && name[1] == ':') DosRegs.dx = uint8_t((name[0] | 0x20) - 'a' + 1);
    DosCall(DosDiskFree);
    if (DosRegs.ax == 0xFFFF) return false;
    uint32_t cluster = uint32_t(DosRegs.ax) * DosRegs.cx;
    bytes = cluster != 0 && DosRegs.bx > 0xFFFFFFFF / cluster ? 0xFFFFFFFF : cluster * DosRegs.bx;
    return true;
}

// ---- Ports, memory, processor --------------------------------------------

void EnterFlatRealMode(FlatDescriptorBlock& table) {
    uint16_t segment, offset;
    DosFarPointer(&table, segment, offset);
    table.base = uint32_t(segment) * 16 + offset;
    flatTable = &table;
    DosLoadFlatFs(flatTable);
    OutByte(0x92, uint8_t(InByte(0x92) | 2));
}

void FlushCaches() { asm volatile("wbinvd" : : : "memory"); }

void CallRomEntry(uint16_t segment, uint16_t offset) { DosCallFar(segment, uint16_t(offset + 3)); }

int32_t ClockMilliseconds() {
    uint32_t ticks = ReadBiosTicks();
    if (!clockStarted) {
        clockStarted = true;
        startTicks = lastTicks = ticks;
    }
    if (ticks < lastTicks) passedDays++;
    lastTicks = ticks;
    uint64_t passed = uint64_t(passedDays) * TicksPerDay + ticks - startTicks;
    return int32_t(passed * 65536000u / 1193182u);
}

// ---- Program -----------------------------------------------------------------

namespace {

// Clears the 64 KB segment that starts at segment:0.
void ClearSegment(uint16_t segment) {
    asm volatile("pushw %%es\n\tmovw %w0, %%es\n\txorl %%eax, %%eax\n\txorl %%edi, %%edi\n\t"
                 "movl $0x4000, %%ecx\n\tcld\n\trep stosl\n\tpopw %%es"
                 :
                 : "r"(segment)
                 : "eax", "ecx", "edi", "memory");
}

// A cleared block of 64 KB segments from DOS; false when DOS has no room.
bool AllocateSegments(uint8_t count, uint16_t& segment) {
    ClearRegisters();
    DosRegs.bx = uint16_t(count * 0x1000);
    if (!DosCall(DosAllocate)) return false;
    segment = DosRegs.ax;
    for (uint8_t q = 0; q < count; q++) ClearSegment(uint16_t(segment + q * 0x1000));
    return true;
}

}  // namespace

bool AllocateBuffers(uint16_t& stagingSegment) {
    if (!AllocateSegments(ImageBufferSize >> 16, DosBufferSegments[ImageBufferName]) ||
        !AllocateSegments(StagingBufferSize >> 16, DosBufferSegments[StagingBufferName]))
        return false;
    stagingSegment = DosBufferSegments[StagingBufferName];
    return true;
}


void ProgramExit(uint8_t status) {
    ClearRegisters();
    DosRegs.ax = status;
    DosCall(DosExit);
    for (;;) {
    }
}

void ProgramAbort() {
    static const char kMessage[] = "\r\nabnormal program termination\r\n";
    ConsoleWrite(kMessage, sizeof kMessage - 1);
    ProgramExit(3);
}
