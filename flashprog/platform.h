// Services the program takes from the machine it runs on: the console,
// the BIOS video calls, files, the port and memory buses, the processor's
// special instructions and the clock. On the board these are DOS and the
// PC itself (dos/); on a development host they are a terminal and a
// simulated board (host/). Nothing above this file knows which.
#pragma once

#include <stdint.h>

// ---- Console -----------------------------------------------------------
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
// the moment the console notices it. False when it could not be installed.
bool ConsoleSetBreakHandler(void (*handler)());

// ---- BIOS video service (interrupt 10h) ---------------------------------
// Function 06h: scroll the window up by lines (0 blanks it) and fill with attribute.
void VideoScrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                   uint8_t bottom, uint8_t right);
// Function 02h: cursor position on a display page.
void VideoSetCursor(uint8_t page, uint8_t row, uint8_t column);

// ---- Files, as raw bytes ------------------------------------------------
// Handles are small non-negative numbers; -1 means failure.
int16_t FileOpenRead(const char* name);
int16_t FileCreate(const char* name);  // created or truncated, for writing
// Count of bytes moved (0 at the end of the file or on an error).
uint16_t FileRead(int16_t handle, uint8_t* buffer, uint16_t count);
uint16_t FileWrite(int16_t handle, const uint8_t* buffer, uint16_t count);
bool FileClose(int16_t handle);  // false when closing failed
// Length in bytes of an open file, read with the position put back at its
// start; -1 when it cannot be found.
int32_t FileSize(int16_t handle);
// Removes a file; false when it could not be removed.
bool FileDelete(const char* name);
// Gives a file a new name; false when that fails, also when a file of the
// new name exists already (it is not replaced).
bool FileRename(const char* from, const char* to);

// ---- Buses and processor ------------------------------------------------
uint8_t InByte(uint16_t port);
uint16_t InWord(uint16_t port);
uint32_t InDword(uint16_t port);
void OutByte(uint16_t port, uint8_t value);
void OutWord(uint16_t port, uint16_t value);
void OutDword(uint16_t port, uint32_t value);
uint8_t PeekByte(uint16_t segment, uint16_t offset);
void PokeByte(uint16_t segment, uint16_t offset, uint8_t value);
void EnterFlatRealMode();
uint8_t ReadLinearByte(uint32_t address);
void FlushCaches();
void CallRomEntry(uint16_t segment, uint16_t offset);

// Processor time since the program started, in milliseconds.
int32_t ClockMilliseconds();

// ---- Program ------------------------------------------------------------
// Sets ImageBuffer, StagingBuffer and StagingSegment (buffers.h); false
// when the memory is not there.
bool AllocateBuffers();
// Ends the program with an exit status.
[[noreturn]] void ProgramExit(uint8_t status);
// Ends the program abnormally: the runtime's "abnormal program termination"
// on a line of its own, exit status 3.
[[noreturn]] void ProgramAbort();
