#include "monitor.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "line_bytes.h"
#include "port.h"
#include "serial.h"

namespace {

// A line that stands for `command` changed in a few bytes: as long as the
// command once the prompt before it is taken off, and not the same.
bool garbled_echo_of(const char* line, int length, const char* command, int want) {
    while (length > want && (*line == kPrompt || *line == ' ')) {
        ++line;
        --length;
    }
    if (length != want) return false;
    int differ = 0;
    for (int i = 0; i < want; ++i) differ += line[i] != command[i];
    return differ > 0 && differ <= 3;
}

}  // namespace

bool command_echoed(const char* command, char* echo, int size) {
    const int want = static_cast<int>(strlen(command));
    int length = 0;
    echo[0] = '\0';
    // At most 200 reads: about 2 s when nothing comes.
    for (int reads = 0; reads < 200; ++reads) {
        uint8_t byte;
        const int r = read_port_byte(&byte);
        if (r < 0) break;
        if (r == 0) continue;
        echo_byte(byte);
        if (byte == '\r') continue;
        if (byte != '\n') {
            if (length + 1 < size) {
                echo[length++] = static_cast<char>(byte);
                echo[length] = '\0';
            }
            continue;
        }
        // A whole line: the echo, a changed echo, or other text of the
        // board's (a message still on its way), after which the echo may
        // still come.
        if (length >= want && memcmp(echo + length - want, command, static_cast<size_t>(want)) == 0) return true;
        if (garbled_echo_of(echo, length, command, want)) return false;
        length = 0;
        echo[0] = '\0';
    }
    // No echo to judge (a board that says nothing): the step that follows
    // finds out.
    return true;
}

void echo_byte(uint8_t byte) {
    print_now("%c", byte);
}

int send_command(const char* text) {
    uint32_t length = static_cast<uint32_t>(strlen(text));
    uint32_t sent = 0;
    bool ok = port_write(text, length, &sent);
    return ok && sent == length ? 1 : 0;
}

int wait_for_prompt(int limit) {
    int remaining = limit;
    bool counting = true;  // empty reads count until the first byte comes
    const long silence_limit = limit > 0 ? 4L * limit : 0;
    long silence = 0;
    int last = -1;
    bool failed = false;
    while (last != kPrompt && !failed) {
        uint8_t byte;
        if (read_port_byte(&byte) == 1) {
            echo_byte(byte);
            counting = false;
            silence = 0;
            last = byte;
        } else if (counting) {
            if (remaining > 0) {
                --remaining;
                if (remaining == 0) failed = true;
            }
        } else if (silence_limit > 0 && ++silence >= silence_limit) {
            failed = true;
        }
    }
    return last == kPrompt ? 1 : 0;
}

int read_echo(uint8_t* buffer, int capacity) {
    int count = 0;
    int position = 0;
    const bool storing = buffer != nullptr && capacity > 0;
    for (;;) {
        uint8_t byte;
        if (read_port_byte(&byte) != 1) break;
        echo_byte(byte);
        ++count;
        if (storing) {
            buffer[position++] = byte;
            if (position >= capacity) break;
        }
    }
    return count;
}

// Reads a hexadecimal number as scanf's "%x" does: white space skipped,
// an optional sign and 0x prefix, digits of either case. Unlike scanf, a
// number too large for 32 bits is defined: its low 32 bits are kept.
static bool scan_hex(const char* text, uint32_t* value) {
    while (isspace(static_cast<unsigned char>(*text))) ++text;
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, 16);
    if (end == text) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

int get_dls_address(uint32_t* address) {
    read_echo(nullptr, 0);
    send_command("dls\n\r");
    if (!wait_for_prompt(1500)) return 0;
    sys_sleep(50);
    char reply[101];
    int n = read_echo(reinterpret_cast<uint8_t*>(reply), 100);
    if (n == 0) return 0;
    reply[n] = '\0';
    uint32_t value;
    if (scan_hex(reply, &value)) {
        *address = value;
        return 1;
    }
    if (memchr(reply, '\0', static_cast<size_t>(n)) == nullptr) {
        printf("Unable to convert Pellux dls address: %s\n", reply);
    } else {
        // Show every byte received, the NULs too, not just the text before the first one.
        printf("Unable to convert Pellux dls address: ");
        fwrite(reply, 1, static_cast<size_t>(n), stdout);
        printf("\n");
    }
    fflush(stdout);
    return 0;
}
