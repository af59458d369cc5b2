/*
 * Turns raw keys and typed lines into menu choices, numbers and open files. Both key readers
 * swallow the second byte of an extended key, so the next read starts on a fresh key. The number
 * readers take a whole line and pass it to one parser, ParseNumber, which works for either base.
 */
#include "console.h"

#include "flashprog.h"
#include "format.h"
#include "machine.h"

uint8_t ReadKey() {
    uint8_t key = ConsoleReadKey();
    if (key == ExtendedKey) ConsoleReadKey();  // its scan code
    return key;
}

uint8_t ReadKeyEcho() {
    uint8_t key = ConsoleReadKeyEcho();
    // Read without echo, or the scan code would appear on the screen as a character.
    if (key == ExtendedKey) ConsoleReadKey();
    return key;
}

uint8_t UpperCase(uint8_t key) { return key >= 'a' && key <= 'z' ? uint8_t(key - 'a' + 'A') : key; }

bool IsYes(uint8_t key) { return UpperCase(key) == 'Y'; }

bool RunMenuKey(const MenuKey* table, uint8_t count, uint8_t key) {
    const MenuKey* entry = FindMenuKey(table, count, key);
    if (!entry) return true;
    // An entry without an action leaves the menu, whereas an unknown key has already returned true
    // above.
    if (!entry->action) return false;
    entry->action();
    return true;
}

uint8_t PressAnyKey(bool newLineFirst) {
    if (newLineFirst) NewLine();
    SetCursor(24, 0);
    PrintText("Press Any Key to Continue");
    return ReadKey();
}

void RequireTorvane() {
    PrintText("Execution Chip not Torvane - Operation Not Performed");
    PressAnyKey(true);
}

void NewLine() { PrintText("\r\n"); }

int16_t OpenTypedFile(char* name) {
    ConsoleReadLine(name, LineCapacity);
    int16_t file = FileOpenRead(name);
    if (file < 0) {
        Print("\r\nThe file '%s' could not be opened\n", name);
        PressAnyKey(false);
    }
    return file;
}

void CloseNamedFile(int16_t file, const char* name) {
    if (!FileClose(file)) Print("The file '%s' was not closed\n", name);
}

void ShowRequiresTorvane() {
    if (ChipId != TorvaneChipId) PrintText(" (Requires Torvane Chip)");
    NewLine();
}

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Gives -1 for a character that is no digit, the terminating null included, which is what ends the
// digit loop in ParseNumber.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    uint8_t letter = UpperCase(uint8_t(c));
    if (letter >= 'A' && letter <= 'F') return letter - 'A' + 10;
    return -1;
}

// As scanf's "%lx" (base 16) and "%d" (base 10) read a number: blanks
// skipped, an optional sign, in base 16 an optional 0x or 0X, then digits
// of the base up to the first other character; the value wraps to 32 bits.
// A lone "0x" converts the 0.
bool ParseNumber(const char* text, uint32_t base, uint32_t* value) {
    const char* p = text;
    while (IsSpace(*p)) p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    uint32_t v = 0;
    bool any = false;
    if (base == 16 && p[0] == '0' && UpperCase(uint8_t(p[1])) == 'X') {
        any = true;  // the 0 itself has converted
        // "0x1F" skips both characters and reads 1F; "0xG" skips just the 0, so the loop stops at
        // the x and the value stays 0.
        p += HexDigit(p[2]) >= 0 ? 2 : 1;
    }
    // HexDigit also accepts A to F in base 10, so the comparison with base is what stops "12AB" at
    // 12.
    for (int d; (d = HexDigit(*p)) >= 0 && uint32_t(d) < base; p++) {
        v = v * base + uint32_t(d);
        any = true;
    }
    // The caller's value is left untouched here, so the readers below get their 0 by presetting
    // it.
    if (!any) return false;
    *value = negative ? uint32_t(0) - v : v;
    return true;
}

}  // namespace

bool ParseHex(const char* text, uint32_t* value) { return ParseNumber(text, 16, value); }

bool ParseDecimal(const char* text, int32_t* value) {
    uint32_t v;
    if (!ParseNumber(text, 10, &v)) return false;
    *value = int32_t(v);
    return true;
}

uint32_t ReadHexLong() {
    char line[LineCapacity + 1];
    ConsoleReadLine(line, LineCapacity);
    uint32_t value = 0;
    ParseHex(line, &value);
    return value;
}

uint16_t ReadHexWord(uint16_t defaultValue) {
    char line[LineCapacity + 1];
    // The default depends on the typed length: a line of blanks is not empty and yields 0.
    if (ConsoleReadLine(line, LineCapacity) == 0) return defaultValue;
    uint32_t value = 0;
    ParseHex(line, &value);
    // Keeps the low 16 bits, so 12345 typed reads as 2345H.
    return uint16_t(value);
}

int16_t ReadDecimal(int16_t defaultValue) {
    char line[LineCapacity + 1];
    if (ConsoleReadLine(line, LineCapacity) == 0) return defaultValue;
    int32_t value = 0;
    ParseDecimal(line, &value);
    // Values beyond 16 bits wrap: 40000 becomes -25536.
    return int16_t(value);
}
