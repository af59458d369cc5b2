/*
 * Sends formatted event lines to a sink chosen by the environment. events_on is set once
 * open_events has opened the sink; until then write_event returns at once, so callers need no test
 * of their own.
 */
#include "events.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "notes.h"
#include "port.h"

namespace {

bool events_on = false;

}  // namespace

bool open_events() {
    const char* setting = getenv("ROMSEND_EVENTS");
    if (setting == nullptr) return true;
    if (setting[0] != '\0' && event_sink_open(setting)) {
        events_on = true;
        return true;
    }
    if (setting[0] == '\0') {
        print_note("ROMSEND_EVENTS is empty: it must be fd:N (an open descriptor) or a file path");
    } else {
        print_note("cannot write the event lines to ROMSEND_EVENTS=%s (system error %u): it must be fd:N (a "
                   "descriptor open for writing) or a file path that can be created or appended to",
                   setting, static_cast<unsigned>(sys_last_error()));
    }
    return false;
}

void write_event(const char* format, ...) {
    if (!events_on) return;
    char line[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the uncut length: a text of 600 bytes counts as 510 here, which leaves
    // room for the LF.
    if (static_cast<size_t>(n) > sizeof line - 2) n = static_cast<int>(sizeof line - 2);
    line[n] = '\n';
    event_sink_write(line, static_cast<uint32_t>(n + 1));
}

const char* event_value(const char* text, char* buffer, size_t size) {
    size_t at = 0;
    // A step needs up to 4 bytes, %XX and snprintf's NUL, so a long text is cut before an escape,
    // not inside it. "a b" becomes "a%20b".
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0 && at + 4 <= size; ++p) {
        if (*p <= 0x20 || *p > 0x7E || *p == '%') {
            snprintf(buffer + at, size - at, "%%%02X", *p);
            at += 3;
        } else {
            buffer[at++] = static_cast<char>(*p);
        }
    }
    buffer[at < size ? at : size - 1] = '\0';
    return buffer;
}
