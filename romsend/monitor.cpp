#include "monitor.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "line_bytes.h"
#include "notes.h"
#include "port.h"
#include "serial.h"

namespace {

// A line that stands for `command` changed in a few bytes: once the
// prompt before it is taken off, as long as the command and not the same
// in one to three bytes, or the command with one byte lost (a byte the
// line turned into a control character, which the monitor drops).
// Returns where in `line` that echo begins, or -1.
int garbled_echo_of(const char* line, int length, const char* command, int want) {
    // The prompt taken off down to `keep` bytes.
    auto start_at = [&](int keep) {
        int start = 0;
        while (length - start > keep && (line[start] == kPrompt || line[start] == ' ')) ++start;
        return start;
    };
    int start = start_at(want);
    if (length - start == want) {
        int differ = 0;
        for (int i = 0; i < want; ++i) differ += line[start + i] != command[i];
        if (differ > 0 && differ <= 3) return start;
    }
    start = start_at(want - 1);
    const int left = length - start;
    if (want < 2 || left != want - 1) return -1;
    int same = 0;  // the bytes before the lost one
    while (same < left && line[start + same] == command[same]) ++same;
    return memcmp(line + start + same, command + same + 1, static_cast<size_t>(left - same)) == 0 ? start : -1;
}

}  // namespace

Echo read_command_echo(const char* command, char* echo, int size) {
    const int want = static_cast<int>(strlen(command));
    char line[128];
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
            if (length + 1 < static_cast<int>(sizeof line)) line[length++] = static_cast<char>(byte);
            continue;
        }
        line[length] = '\0';
        // A whole line: the echo, a changed echo, or other text of the
        // board's (a message still on its way, or an echo of another
        // length), after which the echo may still come.
        if (length >= want && memcmp(line + length - want, command, static_cast<size_t>(want)) == 0) return Echo::Same;
        const int changed = garbled_echo_of(line, length, command, want);
        if (changed >= 0) {
            snprintf(echo, static_cast<size_t>(size), "%s", line + changed);
            return Echo::Changed;
        }
        // The first line with more than a prompt in it is what was seen.
        const char* text = line;
        while (*text == kPrompt || *text == ' ') ++text;
        if (strcmp(text, "?") == 0) {
            if (echo[0] == '\0') snprintf(echo, static_cast<size_t>(size), "?");
            return Echo::Refused;
        }
        if (echo[0] == '\0' && *text != '\0') snprintf(echo, static_cast<size_t>(size), "%s", text);
        length = 0;
    }
    return Echo::Other;
}

namespace {

void note_not_confirmed(Echo seen, const char* echo, const char* command, const char* consequence) {
    fprintf(stderr, "\n");
    if (seen == Echo::Changed)
        print_note("the monitor echoed \"%s\" for \"%s\": the line corrupted the command or its echo, so %s; check "
                   "the cable and run again",
                   echo, command, consequence);
    else if (echo[0] != '\0')
        print_note("the monitor's echo of \"%s\" did not come (it showed \"%s\"): the line corrupted the command, "
                   "so %s; check the cable and run again",
                   command, echo, consequence);
    else
        print_note("the monitor did not echo \"%s\" (nothing came for 2 s), so %s; check the cable and run again",
                   command, consequence);
}

}  // namespace

bool command_confirmed(const char* command, const char* consequence) {
    char echo[128];
    const Echo seen = read_command_echo(command, echo, sizeof echo);
    if (seen == Echo::Same) return true;
    if (port_gone) return false;
    note_not_confirmed(seen, echo, command, consequence);
    return false;
}

MonitorAnswer monitor_answer(Echo seen, uint8_t sign, Refusal refusal, char* answer, int answer_size) {
    if (answer != nullptr && answer_size > 0) answer[0] = '\0';
    if (seen == Echo::Changed) {
        // The monitor's answer: a line of its own ("?" alone, or with
        // Refusal::AnyLine any text), or `sign`, within about 1 s.
        char line[128];
        int length = 0;
        bool whole = false;
        for (int reads = 0; reads < 100 && !whole && !port_gone; ++reads) {
            uint8_t byte;
            const int r = read_port_byte(&byte);
            if (r < 0) return MonitorAnswer::Unknown;
            if (r == 0) continue;
            echo_byte(byte);
            if (sign != 0 && byte == sign && length == 0) return MonitorAnswer::Sign;
            if (byte == '\r') continue;
            if (byte == '\n') {
                whole = length > 0;
                continue;
            }
            if (length + 1 >= static_cast<int>(sizeof line)) return MonitorAnswer::Unknown;
            if (length > 0 || (byte != kPrompt && byte != ' ')) line[length++] = static_cast<char>(byte);
        }
        if (!whole) return MonitorAnswer::Unknown;
        line[length] = '\0';
        // A line and then the prompt: the monitor is waiting for a
        // command, nothing was started (a receiver sends its 'C' alone,
        // never a line).
        if (refusal == Refusal::QuestionMark && strcmp(line, "?") != 0) return MonitorAnswer::Unknown;
        if (answer != nullptr && answer_size > 0) snprintf(answer, static_cast<size_t>(answer_size), "%s", line);
    } else if (seen != Echo::Refused) {
        return MonitorAnswer::Unknown;
    } else if (answer != nullptr && answer_size > 0) {
        snprintf(answer, static_cast<size_t>(answer_size), "?");
    }
    return wait_for_prompt(100) == 1 ? MonitorAnswer::Refused : MonitorAnswer::Unknown;
}

bool command_taken(const char* text, const char* command, const char* consequence, uint8_t sign, int kept,
                   Refusal refusal) {
    char echo[128], answer[128];
    const int length = static_cast<int>(strlen(command));
    for (int tries = 1;; ++tries) {
        send_command(text);
        const Echo seen = read_command_echo(command, echo, sizeof echo);
        if (seen == Echo::Same) return true;
        if (port_gone) return false;
        // The sign counts only after an echo whose last `kept` bytes came
        // back as sent.
        const bool may_sign = sign != 0 && seen == Echo::Changed && kept <= length &&
                              static_cast<int>(strlen(echo)) == length &&
                              memcmp(echo + length - kept, command + length - kept, static_cast<size_t>(kept)) == 0;
        const MonitorAnswer taken = monitor_answer(seen, may_sign ? sign : 0, refusal, answer, sizeof answer);
        if (taken == MonitorAnswer::Sign) {
            fprintf(stderr, "\n");
            print_note("the monitor echoed \"%s\" for \"%s\", but what followed shows it took the command: the line "
                       "changed the echo",
                       echo, command);
            return true;
        }
        if (tries == 3 || taken != MonitorAnswer::Refused) {
            if (!port_gone) note_not_confirmed(seen, echo, command, consequence);
            return false;
        }
        fprintf(stderr, "\n");
        if (seen == Echo::Changed && strcmp(answer, "?") != 0)
            print_note("the monitor did not take \"%s\" (the line changed it to \"%s\": it answered \"%s\"): "
                       "sending it again",
                       command, echo, answer);
        else
            print_note("the monitor did not take \"%s\" (the line changed it: it answered \"?\"): sending it again",
                       command);
    }
}

void echo_byte(uint8_t byte) {
    print_now("%c", byte);
}

int send_command(const char* text) {
    uint32_t length = static_cast<uint32_t>(strlen(text));
    uint32_t sent = 0;
    bool ok = write_port(text, length, &sent);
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
        const int r = read_port_byte(&byte);
        if (r < 0 && port_gone) {
            failed = true;  // the line is gone: no prompt can come
        } else if (r == 1) {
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
