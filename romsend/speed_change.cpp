#include "speed_change.h"

#include <cstdio>

#include "board_link.h"
#include "events.h"
#include "notes.h"
#include "port.h"

namespace {

// How long the host waits for the board's reply to S, and for the board's
// hello after a change that failed (the board waits 1 s, then sends it).
constexpr uint32_t kSpeedReplyMs = 1500;
constexpr uint32_t kHelloAgainMs = 3000;
// The confirm frame goes every 100 ms for up to 1 s.
constexpr uint32_t kConfirmEveryMs = 100;
constexpr int kConfirmTries = 10;
// Changes of speed tried before the run stays at the monitor's speed.
constexpr int kAttempts = 2;

// Waits for a frame of `type` whose 4-byte payload is `speed`, or for a
// hello. 1: the reply; 2: a hello (in *hello); 0: nothing in time; -1: the
// port failed.
int await_reply(uint8_t type, uint32_t speed, uint32_t wait_ms, Hello* hello) {
    const uint32_t start = sys_clock_ms();
    for (;;) {
        const uint32_t spent = sys_clock_ms() - start;
        if (spent >= wait_ms) return 0;
        Frame frame;
        const int r = link_receive(&frame, wait_ms - spent);
        if (r < 0) return -1;
        if (r == 0) return 0;
        if (frame.type == type && frame.length == 4 && get_le32(frame.payload) == speed) return 1;
        if (frame.type == boardside::HelloFrame && parse_hello(frame, hello)) return 2;
    }
}

bool send_speed_frame(uint8_t type, uint32_t speed) {
    uint8_t payload[4];
    put_le32(payload, speed);
    return link_send(type, payload, sizeof payload);
}

void speed_event(uint32_t speed, const char* result) {
    write_event("speed rate=%u result=%s", static_cast<unsigned>(speed), result);
}

}  // namespace

bool parse_hello(const Frame& frame, Hello* hello) {
    if (frame.type != boardside::HelloFrame || frame.length < 7) return false;
    const uint8_t* p = frame.payload;
    Hello h;
    h.protocol = p[0];
    h.major = p[1];
    h.minor = p[2];
    h.divisor = static_cast<uint16_t>(get_le16(p + 3));
    h.after_failure = (p[5] & boardside::HelloAfterFailedSpeed) != 0;
    h.count = p[6];
    if (h.count > 8 || frame.length != 7 + 4u * h.count) return false;
    for (int i = 0; i < h.count; ++i) h.speeds[i] = get_le32(p + 7 + 4 * i);
    *hello = h;
    return true;
}

uint32_t choose_speed(const Hello& hello, uint32_t cap, uint32_t below, bool (*takes)(uint32_t)) {
    uint32_t best = kMonitorSpeed;
    for (int i = 0; i < hello.count; ++i) {
        const uint32_t s = hello.speeds[i];
        if (s <= best || s > cap || (below != 0 && s >= below) || !takes(s)) continue;
        best = s;
    }
    return best;
}

SpeedEnd change_speed(Hello hello, uint32_t cap, uint32_t* speed) {
    int failures = 0;
    uint32_t below = 0;  // a speed that failed, and every one above it
    // Each pass answers one hello; a hello in between starts a new pass.
    for (int pass = 0; pass < 8; ++pass) {
        const uint32_t want = failures >= kAttempts ? kMonitorSpeed : choose_speed(hello, cap, below, port_takes_speed);
        if (!send_speed_frame(boardside::SpeedFrame, want)) return SpeedEnd::Lost;
        const int reply = await_reply(boardside::SpeedFrame, want, kSpeedReplyMs, &hello);
        if (reply < 0) return SpeedEnd::Lost;
        if (reply == 2) continue;  // it had not heard the S: ask again
        if (reply == 0) {
            // The board may have switched on an S whose reply was lost; it
            // comes back with a hello at the monitor's speed.
            const int again = await_reply(boardside::HelloFrame, 0, kHelloAgainMs, &hello);
            if (again != 2) return SpeedEnd::Lost;
            continue;
        }
        if (want == kMonitorSpeed) {
            speed_event(want, "stayed");
            *speed = want;
            return SpeedEnd::Stayed;
        }
        if (!port_change_speed(want)) {
            // The board has switched: it comes back at the monitor's speed
            // after a second without our confirm.
            print_note("the port did not take %u bit/s (system error %u): staying at %u bit/s",
                       static_cast<unsigned>(want), static_cast<unsigned>(sys_last_error()),
                       static_cast<unsigned>(kMonitorSpeed));
            failures = kAttempts;
        } else {
            link_speed_changed(want);
            link_forget_input();
            for (int tries = 0; tries < kConfirmTries; ++tries) {
                if (!send_speed_frame(boardside::ConfirmFrame, want)) return SpeedEnd::Lost;
                const int confirm = await_reply(boardside::ConfirmFrame, want, kConfirmEveryMs, &hello);
                if (confirm < 0) return SpeedEnd::Lost;
                if (confirm == 1) {
                    speed_event(want, "changed");
                    *speed = want;
                    return SpeedEnd::Changed;
                }
            }
            ++failures;
            port_change_speed(kMonitorSpeed);
        }
        speed_event(want, "failed");
        below = want;
        link_speed_changed(kMonitorSpeed);
        link_forget_input();
        const int again = await_reply(boardside::HelloFrame, 0, kHelloAgainMs, &hello);
        if (again != 2) return SpeedEnd::Lost;
    }
    return SpeedEnd::Lost;
}
