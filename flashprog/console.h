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

// Letters in upper case, other keys as they are: a menu takes a letter in
// either case.
uint8_t UpperCase(uint8_t key);
bool IsYes(uint8_t key);  // Y or y

// Every menu finds what a key does in a table of entries that hold the key
// (upper case) first: the entry for key, or 0 when it has none.
template <typename Entry>
const Entry* FindMenuKey(const Entry* table, uint8_t count, uint8_t key) {
    key = UpperCase(key);
    for (uint8_t i = 0; i < count; i++)
        if (uint8_t(table[i].key) == key) return &table[i];
    return 0;
}
template <typename Entry, unsigned N>
inline const Entry* FindMenuKey(const Entry (&table)[N], uint8_t key) {
    return FindMenuKey(table, uint8_t(N), key);
}

// The usual entry: a key and what it runs; an entry without an action
// leaves the menu.
struct MenuKey {
    char key;
    void (*action)();
};

// Runs the action of key's entry; false when the key leaves the menu. A
// key without an entry does nothing (the menu is drawn again).
bool RunMenuKey(const MenuKey* table, uint8_t count, uint8_t key);
template <unsigned N>
inline bool RunMenuKey(const MenuKey (&table)[N], uint8_t key) {
    return RunMenuKey(table, uint8_t(N), key);
}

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
