// PLATCHK.EXE: the DOS platform layer on a real (emulated) PC, without the
// menus. Each check prints "ok NAME" or "FAIL NAME: details"; some print
// values the host test compares with its own arithmetic. Keys: one line of
// typed text (for the 19-character limit), then any key. The argument
// names checks to leave out (b f c d i r l: buffers, flat real mode, clock,
// division, files, ROM call, line); B ends with a break.
#include "buffers.h"
#include "format.h"
#include "machine.h"
#include "platform.h"

namespace {

bool SameText(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

void Report(const char* name, bool ok, const char* details = "") {
    if (ok) Print("ok %s\r\n", name);
    else Print("FAIL %s: %s\r\n", name, details);
}

// Both buffers are zero at start, lie apart, and the staging buffer is
// offset 0 of StagingSegment: the two ways to it see the same bytes.
void CheckBuffers() {
    uint32_t nonzero = 0;
    for (uint32_t i = 0; i < ImageBufferSize; i++) nonzero += ImageBuffer[i] != 0;
    for (uint32_t i = 0; i < StagingBufferSize; i++) nonzero += StagingBuffer[i] != 0;
    Report("buffers-zero", nonzero == 0);

    for (uint32_t i = 0; i < ImageBufferSize; i++) ImageBuffer[i] = uint8_t(i * 7 + (i >> 16));
    for (uint32_t i = 0; i < StagingBufferSize; i++) StagingBuffer[i] = uint8_t(~i);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < ImageBufferSize; i++) wrong += ImageBuffer[i] != uint8_t(i * 7 + (i >> 16));
    Report("image-buffer-256k", wrong == 0);

    PokeByte(StagingSegment, 0xFFFF, 0x5A);
    PokeByte(StagingSegment, 0x0000, 0xA5);
    bool same = StagingBuffer[0xFFFF] == 0x5A && StagingBuffer[0] == 0xA5 &&
                PeekByte(StagingSegment, 0x1234) == uint8_t(~0x1234u);
    Report("staging-segment", same);
}

void CheckFlatRealMode() {
    EnterFlatRealMode(FlatDescriptorTable);
    Report("a20-port-92", (InByte(0x92) & 2) != 0);
    // The BIOS date at F000:FFF5 through FS and through a segment.
    bool same = true;
    for (uint16_t i = 0; i < 11; i++) same = same && ReadLinearByte(0xFFFF5u + i) == PeekByte(0xF000, uint16_t(0xFFF5 + i));
    Report("linear-bios", same);
    // The staging buffer at its linear address.
    uint32_t linear = uint32_t(StagingSegment) * 16;
    Report("linear-staging", ReadLinearByte(linear + 0xFFFF) == 0x5A && ReadLinearByte(linear + 0x4321) == uint8_t(~0x4321u));
    // Above 1 MB: written at FFFF:0020, read through FS; with the A20 gate
    // open it is not the byte at linear 10H.
    uint8_t low = ReadLinearByte(0x10);
    uint8_t kept = PeekByte(0xFFFF, 0x20);
    PokeByte(0xFFFF, 0x20, uint8_t(~low));
    bool ok = ReadLinearByte(0x100010) == uint8_t(~low) && ReadLinearByte(0x10) == low;
    PokeByte(0xFFFF, 0x20, kept);
    Report("linear-above-1mb", ok);
}

void CheckClock() {
    int32_t start = ClockMilliseconds();
    WaitTicks(300);
    int32_t passed = ClockMilliseconds() - start;
    char details[40];
    FormatText(details, sizeof details, "%ld ms", (long)passed);
    Report("clock-wait-300ms", passed >= 300 && passed < 3000, details);
    int32_t before = ClockMilliseconds();
    WaitSeconds(0);
    Report("wait-0s", ClockMilliseconds() - before < 200);
}

// 64-bit division through the runtime's helpers; the host compares.
void PrintDivisions() {
    static const uint64_t kCases[][2] = {
        {0x123456789ABCDEF0ull, 0x12345ull},
        {0xFFFFFFFFFFFFFFFFull, 0x100000001ull},
        {0x8000000000000000ull, 3},
        {1000000ull * 65536, 1193182},
        {5, 0x100000000ull},
    };
    for (const auto& c : kCases) {
        volatile uint64_t n = c[0], d = c[1];
        uint64_t q = n / d, r = n % d;
        volatile int64_t sn = -int64_t(c[0] >> 1), sd = int64_t(c[1]);
        int64_t sq = sn / sd, sr = sn % sd;
        Print("div %08lX%08lX %08lX%08lX %08lX%08lX %08lX%08lX\r\n", (unsigned long)(q >> 32), (unsigned long)q,
              (unsigned long)(r >> 32), (unsigned long)r, (unsigned long)(uint64_t(sq) >> 32),
              (unsigned long)uint64_t(sq), (unsigned long)(uint64_t(sr) >> 32), (unsigned long)uint64_t(sr));
    }
}

// The image buffer to a file in pieces that cross its 64 KB quarters, back
// into the staging buffer piece by piece; the host checks the file too.
void CheckFiles() {
    int16_t file = FileCreate("CHK.BIN");
    bool ok = file >= 0;
    for (uint32_t at = 0; ok && at < 0x30000; at += 0xC000) ok = FileWrite(file, ImageBuffer + at + 0x10, 0xC000) == 0xC000;
    ok = FileClose(file) && ok;
    Report("file-write", ok);

    file = FileOpenRead("CHK.BIN");
    uint32_t wrong = 0, total = 0;
    for (uint16_t n; file >= 0 && (n = FileRead(file, StagingBuffer, 0x9000)) != 0; total += n)
        for (uint16_t i = 0; i < n; i++) wrong += StagingBuffer[i] != ImageBuffer[0x10 + total + i];
    bool closed = file >= 0 && FileClose(file);
    char details[48];
    FormatText(details, sizeof details, "%lX bytes, %lX wrong", (unsigned long)total, (unsigned long)wrong);
    Report("file-read", closed && total == 0x30000 && wrong == 0, details);
    Report("file-missing", FileOpenRead("NOFILE.XYZ") == -1);

    // The size with the position back at the start.
    file = FileOpenRead("CHK.BIN");
    bool sized = file >= 0 && FileSize(file) == 0x30000 && FileRead(file, StagingBuffer, 16) == 16;
    for (uint16_t i = 0; i < 16; i++) sized = sized && StagingBuffer[i] == ImageBuffer[0x10 + i];
    if (file >= 0) FileClose(file);
    Report("file-size", sized);

    // A rename keeps an existing file of the new name; a delete removes
    // the file once.
    file = FileCreate("A.TMP");
    ok = file >= 0 && FileWrite(file, ImageBuffer, 3) == 3;
    ok = file >= 0 && FileClose(file) && ok;
    Report("rename-keeps-existing", ok && !FileRename("A.TMP", "CHK.BIN"));
    ok = FileRename("A.TMP", "B.TMP") && FileOpenRead("A.TMP") == -1;
    file = FileOpenRead("B.TMP");
    ok = ok && file >= 0 && FileSize(file) == 3;
    if (file >= 0) FileClose(file);
    Report("rename", ok);
    Report("delete", FileDelete("B.TMP") && FileOpenRead("B.TMP") == -1 && !FileDelete("B.TMP"));

    // A file created new is refused over an existing one (DOS's reason
    // given); DOS's own reason for a missing file.
    ok = FileCreateNew("CHK.BIN") == FileNameTaken && SameText(FileErrorReason(), "File exists");
    file = FileCreateNew("N.TMP");
    ok = ok && file >= 0 && FileWrite(file, ImageBuffer, 5) == 5 && FileClose(file);
    Report("create-new", ok);
    Report("error-reason", FileOpenRead("NOFILE.XYZ") == -1 && SameText(FileErrorReason(), "File not found"),
           FileErrorReason());

    // The replacement through a second name: the new file takes the old
    // one's name; the old file and the second name are gone.
    file = FileCreate("R.TMP");
    ok = file >= 0 && FileWrite(file, ImageBuffer, 3) == 3;
    ok = file >= 0 && FileClose(file) && ok;
    ok = ok && FileReplace("N.TMP", "R.TMP", "C.TMP") == FileReplaced && FileOpenRead("N.TMP") == -1 &&
         FileOpenRead("C.TMP") == -1;
    file = FileOpenRead("R.TMP");
    ok = ok && file >= 0 && FileSize(file) == 5;
    if (file >= 0) FileClose(file);
    Report("replace", ok && FileDelete("R.TMP"));

    uint32_t free = 0;
    char room[32];
    ok = DiskFreeBytes("CHK.BIN", free) && free > 0x200000;
    FormatText(room, sizeof room, "%lu bytes free", (unsigned long)free);
    Report("disk-free", ok, room);

    // The drive of a name: C: is the current drive here, Q: is none.
    uint32_t onC = 0, onQ = 0;
    ok = DiskFreeBytes("C:CHK.BIN", onC) && onC == free && !DiskFreeBytes("Q:CHK.BIN", onQ);
    FormatText(room, sizeof room, "C: %lu bytes free", (unsigned long)onC);
    Report("disk-free-drive", ok, room);
}

// A routine at offset 3 of the staging segment that marks its call, loads
// other values into DS, ES and general registers and returns far.
void CheckRomCall() {
    static const uint8_t kCode[] = {
        0x2E, 0xC6, 0x06, 0x00, 0x00, 0x77,  // mov byte cs:[0], 77h
        0xB8, 0x34, 0x12,                    // mov ax, 1234h
        0x8E, 0xD8,                          // mov ds, ax
        0x8E, 0xC0,                          // mov es, ax
        0x66, 0x31, 0xDB,                    // xor ebx, ebx
        0x66, 0x31, 0xF6,                    // xor esi, esi
        0x66, 0x31, 0xFF,                    // xor edi, edi
        0x66, 0x31, 0xED,                    // xor ebp, ebp
        0xCB,                                // retf
    };
    StagingBuffer[0] = 0;
    for (uint16_t i = 0; i < sizeof kCode; i++) StagingBuffer[3 + i] = kCode[i];
    volatile uint32_t kept = 0xC0FFEE11;
    CallRomEntry(StagingSegment, 0);
    Report("rom-call", StagingBuffer[0] == 0x77 && kept == 0xC0FFEE11);
}

void CheckLineInput() {
    PrintText("line: ");
    char line[21];
    uint8_t n = ConsoleReadLine(line, 20);
    Print("\r\nline %i [%s]\r\n", n, line);
}

void OnBreak() { PrintText("break handler ran\r\n"); }

// The break as DOS delivers it: interrupt 23h, here with DS pointing
// elsewhere as it may during a DOS call. The handler runs, then the
// program ends abnormally.
[[noreturn]] void RaiseBreak() {
    Report("break-handler-installed", ConsoleSetBreakHandler(OnBreak));
    asm volatile("movw $0x40, %%ax\n\tmovw %%ax, %%ds\n\tint $0x23" : : : "ax", "memory");
    PrintText("FAIL break: interrupt 23h returned\r\n");
    ProgramExit(9);
}

}  // namespace

int FlashprogMain(int argc, char** argv) {
    Print("args %i [%s]\r\n", argc, argc > 1 ? argv[1] : "");
    ClearScreen();
    SetCursor(24, 0);
    const char* skip = argc > 1 ? argv[1] : "";
    auto want = [skip](char c) { for (const char* p = skip; *p; p++) if (*p == c) return false; return true; };
    if (want('b')) CheckBuffers();
    if (want('f')) CheckFlatRealMode();
    if (want('c')) CheckClock();
    if (want('d')) PrintDivisions();
    if (want('i')) CheckFiles();
    if (want('r')) CheckRomCall();
    if (want('l')) CheckLineInput();
    Print("key %02X\r\n", ConsoleReadKey());
    Print("format [%5.2x] [%-4c] [%03lX] [%li] [%s]\r\n", 0xA, 'z', (unsigned long)0x12345, (long)-2147483647 - 1, "end");
    for (const char* p = skip; *p; p++)
        if (*p == 'B') RaiseBreak();
    return 7;
}
