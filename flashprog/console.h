// Console helpers shared by every dialogue: the key pause, the chip
// refusal, line ends, the "requires" note, and the number readers.
#pragma once

#include <stdint.h>

enum : uint8_t { LineCapacity = 20 };  // 19 characters and the Enter

// Keys as menus take them. A key without a character code (an arrow, a
// function or an editing key) comes from the console as 00H and then its
// scan code; both are taken here and the key reads as ExtendedKey, which
// no menu or answer uses, so a scan code is never taken for a letter
// (F9's 43H would be a C, Page Down's 51H a Q).
enum : uint8_t { ExtendedKey = 0x00 };
uint8_t ReadKey();      // without echo
uint8_t ReadKeyEcho();  // echoed

uint8_t PressAnyKey(bool newLineFirst);
void RequireTorvane();
void NewLine();
void ShowRequiresTorvane();

// Reads a line; hexadecimal as "%lx" reads it; 0 when empty or unparsable.
uint32_t ReadHexLong();
// Reads a line; defaultValue when empty, otherwise "%x" into 16 bits (0 when unparsable).
uint16_t ReadHexWord(uint16_t defaultValue);
// Reads a line; defaultValue when empty, otherwise "%d" (0 when unparsable).
int16_t ReadDecimal(int16_t defaultValue);

// Reads a file name (a line of at most 19 characters) into name (LineCapacity
// + 1 bytes) and opens the file for reading. When it cannot be opened:
// "\r\nThe file '%s' could not be opened\n", the key pause, and -1.
int16_t OpenTypedFile(char* name);
// Closes a file; when closing fails: "The file '%s' was not closed\n".
void CloseNamedFile(int16_t file, const char* name);

// The conversions themselves, on a text.
bool ParseHex(const char* text, uint32_t* value);
bool ParseDecimal(const char* text, int32_t* value);
