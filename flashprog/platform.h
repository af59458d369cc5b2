// Services the program takes from the machine it runs on: the console,
// the BIOS video calls, files, the port and memory buses, the processor's
// special instructions, the clock, the buffers and the program's end. On
// the board these are DOS and the PC itself (dos/); on a development host
// they are a terminal and a simulated board (host/). Nothing above this
// file knows which. The platform calls nothing of the program back but the
// handlers it is given: what it needs of the program comes as arguments.
#pragma once

#include <stdint.h>

// ---- Console -----------------------------------------------------------
// The break (Ctrl+C, Ctrl+Break) is noticed where DOS notices it: in the
// key and line reads and in ConsoleWrite. Each of them may therefore run
// the break handler (ConsoleSetBreakHandler) instead of returning.

// Writes bytes to the console as they are (no line-end translation).
void ConsoleWrite(const char* text, uint16_t length);
// One key, without echo and without waiting for Enter.
uint8_t ConsoleReadKey();
// One key, echoed.
uint8_t ConsoleReadKeyEcho();
// A typed line with the console's own echo and editing. capacity counts
// the closing Enter, so at most capacity - 1 characters are taken; further
// keys are refused until Enter. The text is NUL-terminated in buffer
// (capacity + 1 bytes); the result is its length.
uint8_t ConsoleReadLine(char* buffer, uint8_t capacity);
// Runs handler when the user breaks the program (Ctrl+C, Ctrl+Break), at
// the moment the console notices it; when the handler returns, the program
// ends with ProgramAbort. False when it could not be installed.
bool ConsoleSetBreakHandler(void (*handler)());

// ---- BIOS video service (interrupt 10h) ---------------------------------
// Function 06h: scroll the window up by lines (0 blanks it) and fill with attribute.
void VideoScrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                   uint8_t bottom, uint8_t right);
// Function 02h: cursor position on a display page.
void VideoSetCursor(uint8_t page, uint8_t row, uint8_t column);

// ---- Buffers --------------------------------------------------------------
// The program's two buffers (buffers.h): ImageBufferSize bytes of image and
// StagingBufferSize bytes of staging area, held by the platform for the
// whole run and zero when handed out. The program reaches their bytes only
// through the calls here and the file transfers, naming a byte by its
// buffer and a 32-bit index below the buffer's size; the platform reaches
// the memory as its machine allows (on DOS, a 64 KB segment per quarter of
// the image, each access taking the quarter and the 16-bit offset from the
// index, so that no segment needs more than its real-mode 64 KB limit).
enum BufferName : uint8_t { ImageBufferName = 0, StagingBufferName = 1 };
struct BufferPlace {
    BufferName buffer;
    uint32_t index;
};
// Allocates both buffers; false when the memory is not there. Called once,
// before any other use of them. stagingSegment: the real-mode segment at
// whose offset 0 the staging buffer begins (CallRomEntry can enter a ROM
// copied there).
bool AllocateBuffers(uint16_t& stagingSegment);
uint8_t ReadBufferByte(BufferPlace place);
void WriteBufferByte(BufferPlace place, uint8_t value);

// ---- Files, as raw bytes ------------------------------------------------
// Handles are small non-negative numbers; -1 means failure.
int16_t FileOpenRead(const char* name);
int16_t FileCreate(const char* name);  // created or truncated, for writing
// A file created new, for writing: never an existing file, nor one that a
// link of the name points at (DOS function 5BH; O_CREAT, O_EXCL and
// O_NOFOLLOW on the host). FileNameTaken when something of the name is
// there already (a file, a folder, a link), -1 for any other failure.
enum : int16_t { FileNameTaken = -2 };
int16_t FileCreateNew(const char* name);
// Moves count bytes between the file and a buffer, from the place given
// on (the bytes must lie within the buffer; a stretch may cross its 64 KB
// quarters). The count of bytes moved: fewer than count only at the end of
// the file or on an error (0 there); a write that falls short is a full
// disk.
uint16_t FileRead(int16_t handle, BufferPlace at, uint16_t count);
uint16_t FileWrite(int16_t handle, BufferPlace at, uint16_t count);
bool FileClose(int16_t handle);  // false when closing failed
// Length in bytes of an open file, read with the position put back at its
// start. FFFFFFFFH also stands for a longer file and for a length that
// cannot be found.
uint32_t FileSize(int16_t handle);
// Removes a file; false when it could not be removed.
bool FileDelete(const char* name);
// Gives a file a new name; false when that fails, also when a file of the
// new name exists already (it is not replaced).
bool FileRename(const char* from, const char* to);
// Gives file from the name to in place of the existing file to, never
// leaving the old file without a name. On the host that is one rename
// over it (aside is not used). DOS's rename replaces nothing: there the
// old file is renamed aside first, then from renamed to, and aside deleted
// last; when the second rename fails, aside gets its old name back.
enum FileReplaceResult : uint8_t {
    FileReplaced,             // from holds the name; the old file is gone
    FileReplacedOldAside,     // from holds the name; the old file is left as aside (it could not be deleted)
    FileNotReplaced,          // nothing changed
    FileNotReplacedOldAside,  // from kept its name; the old file is left as aside (its name could not be given back)
};
FileReplaceResult FileReplace(const char* from, const char* to, const char* aside);
// Why the last of the calls above that failed (or, for a write, fell
// short) did so, in the system's words: DOS's error text ("Access
// denied"), strerror's on the host.
const char* FileErrorReason();
// Whether the last of the calls above that failed found no file of the
// name, or no folder on its way (DOS errors 2 and 3; ENOENT and ENOTDIR on
// the host), as opposed to finding something it could not use (a folder,
// a device, a FIFO; a file it may not open).
bool FileErrorIsMissing();
// The bytes free on the drive where a file of this name would be written:
// DOS function 36H for the name's drive, statvfs of its folder on the host;
// FFFFFFFFH for that much or more. False when it cannot be found.
bool DiskFreeBytes(const char* name, uint32_t& bytes);

// ---- Buses and processor ------------------------------------------------
// Each port and memory operation is one bus cycle of its width, in the
// order called: the flash and the chip's registers see exactly these.
uint8_t InByte(uint16_t port);
uint16_t InWord(uint16_t port);
uint32_t InDword(uint16_t port);
void OutByte(uint16_t port, uint8_t value);
void OutWord(uint16_t port, uint16_t value);
void OutDword(uint16_t port, uint32_t value);
// The byte at segment:offset (linear segment * 16 + offset). The offset
// never carries into the next segment.
uint8_t PeekByte(uint16_t segment, uint16_t offset);
void PokeByte(uint16_t segment, uint16_t offset, uint8_t value);

// A global descriptor table of two descriptors (null, then a data segment)
// and the 6-byte table pointer that loads it; the program owns it.
struct FlatDescriptorBlock {
    uint8_t descriptors[16];
    uint16_t limit;
    uint32_t base;  // the table's linear address: EnterFlatRealMode fills it in
} __attribute__((packed, aligned(16)));

// Loads the table, switches to protected mode with interrupts off, loads
// FS with selector 8 (descriptor 1, whose limit FS then keeps), switches
// back and opens the A20 gate (port 92H bit 1). FS keeps that limit until
// something reloads it. The table must stay in place for the rest of the
// run: the platform may load FS from it again (after each DOS call).
void EnterFlatRealMode(FlatDescriptorBlock& table);
// The byte at a 32-bit linear address, through FS. Valid only after
// EnterFlatRealMode (FS's real-mode limit applies otherwise).
uint8_t ReadLinearByte(uint32_t address);
// Writes back and invalidates the processor caches (WBINVD).
void FlushCaches();
// Far call to segment:offset + 3 (the initialisation entry of an option
// ROM whose image starts at segment:offset), returning when the code
// returns far. The general registers, DS and ES are saved before the call
// and restored after it; whatever else the code does stays done.
void CallRomEntry(uint16_t segment, uint16_t offset);

#if defined(FLASHPROG_DOS) || defined(FLASHPROG_BOARD)
// The real-mode bus and buffer calls, inline: the DOS build's, which the
// board-side flash program (boardside/, FLASHPROG_BOARD) shares for the bus.
#include "dos/dos_access.h"
#endif

// Processor time since the program started, in milliseconds: it never
// goes back while the program runs.
int32_t ClockMilliseconds();

// ---- Program ------------------------------------------------------------
// Ends the program with an exit status. Nothing of the program's own runs
// after it (the memory windows are the caller's to restore).
[[noreturn]] void ProgramExit(uint8_t status);
// Ends the program abnormally: the runtime's "abnormal program termination"
// on a line of its own, exit status 3.
[[noreturn]] void ProgramAbort();
