#include "events.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "notes.h"
#include "port.h"

namespace {

bool events_on = false;

// The longest event line: a warning of a full note, every byte escaped.
constexpr size_t kLineMax = 3200;

// Lines written but not yet taken by the reader, oldest first; what of the
// first one is already out has been cut off. Ordinary lines fill it to
// kEventBacklog; the room above is the outcome line's, which always goes.
char backlog[kEventBacklog + kLineMax];
size_t backlog_size = 0;
uint32_t lines_dropped = 0;
bool write_failed = false;  // noted once

void note_write_failure() {
    if (write_failed) return;
    write_failed = true;
    print_note("cannot write an event line to ROMSEND_EVENTS=%s (system error %u); the run goes on, its event "
               "lines may be lost",
               getenv("ROMSEND_EVENTS"), static_cast<unsigned>(sys_last_error()));
}

// Writes from the front of the backlog what the reader takes now. False
// when the sink failed: the backlog is then let go.
bool push_backlog() {
    while (backlog_size > 0) {
        const int n = event_sink_try_write(backlog, static_cast<uint32_t>(backlog_size));
        if (n < 0) {
            note_write_failure();
            backlog_size = 0;
            return false;
        }
        if (n == 0) return true;
        memmove(backlog, backlog + n, backlog_size - static_cast<size_t>(n));
        backlog_size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes the line now, or keeps it behind those already kept; a line that
// does not fit any more is dropped and counted.
void hand_on(const char* line, size_t size) {
    if (!push_backlog()) return;
    size_t at = 0;
    if (backlog_size == 0) {
        const int n = event_sink_try_write(line, static_cast<uint32_t>(size));
        if (n < 0) {
            note_write_failure();
            return;
        }
        at = static_cast<size_t>(n);
        if (at == size) return;
    }
    // Half a line already out: its rest must follow whatever the bound.
    const size_t rest = size - at;
    if (at == 0 && backlog_size + size > kEventBacklog) {
        ++lines_dropped;
        return;
    }
    if (backlog_size + rest > sizeof backlog) {
        ++lines_dropped;
        return;
    }
    memcpy(backlog + backlog_size, line + at, rest);
    backlog_size += rest;
}

size_t format_line(char* line, size_t size, const char* format, va_list args) {
    int n = vsnprintf(line, size - 1, format, args);
    if (n < 0) return 0;
    if (static_cast<size_t>(n) > size - 2) n = static_cast<int>(size - 2);
    line[n] = '\n';
    return static_cast<size_t>(n) + 1;
}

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
                   "descriptor open for writing) or a file path that can be created or appended to (a FIFO "
                   "only while its reader has it open)",
                   setting, static_cast<unsigned>(sys_last_error()));
    }
    return false;
}

void write_event(const char* format, ...) {
    if (!events_on) return;
    char line[kLineMax];
    va_list args;
    va_start(args, format);
    const size_t size = format_line(line, sizeof line, format, args);
    va_end(args);
    if (size > 0) hand_on(line, size);
}

bool write_last_event(const char* format, ...) {
    if (!events_on) return true;
    char line[kLineMax];
    va_list args;
    va_start(args, format);
    const size_t size = format_line(line, sizeof line, format, args);
    va_end(args);
    if (size == 0) return true;
    // The last line goes behind the others whatever the bound (its room
    // above kEventBacklog is kept for it), and is waited for.
    if (!push_backlog()) return true;
    memcpy(backlog + backlog_size, line, size);
    backlog_size += size;
    bool stopped = false;
    while (backlog_size > 0 && push_backlog() && backlog_size > 0) {
        if (!event_sink_wait()) {
            print_note("stopped while waiting for the reader of ROMSEND_EVENTS: the outcome line was not written");
            stopped = true;
            break;
        }
    }
    if (lines_dropped > 0)
        print_note("%u event lines were dropped: the reader of ROMSEND_EVENTS did not keep up (at most %u bytes "
                   "of lines wait for it)",
                   static_cast<unsigned>(lines_dropped), static_cast<unsigned>(sizeof backlog));
    return !stopped;
}

void print_warning(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    print_note("warning: %s", text);
    char value[3 * sizeof text];
    write_event("warning text=%s", event_value(text, value, sizeof value));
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
