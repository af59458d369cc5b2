// boardsim's receivers on arbitrary line bytes: the monitor, the YMODEM
// receiver and the flash application each get the input's bytes with
// times in between (a byte FFH followed by n advances the clock by
// n * 10 ms). Options of the simulated board come from the first two
// bytes. Checks: no crash or sanitizer report; the flash application
// writes nothing outside 1C0000H..1FFFFFH; an upload never reaches memory
// outside 0070:0000 .. A0000H.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "serial_board.h"
#include "event_log.h"
#include "flash_app.h"
#include "flash_store.h"
#include "line.h"
#include "monitor.h"
#include "options.h"
#include "ymodem_receiver.h"

using namespace boardsim;

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

board::FlashStore* flash = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    flash = new board::FlashStore;
    std::string error;
    if (!flash->Open("", error)) Fail("no flash");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Options options;
    options.eot_nak = data[0] & 4;
    static const FrameReply kReplies[] = {FrameReply::Normal, FrameReply::Normal, FrameReply::C,
                                          FrameReply::Can,    FrameReply::Nak,    FrameReply::None};
    options.frame_reply = kReplies[(data[0] >> 3) % 6];
    options.packet_nak = (data[1] >> 6) & 3;
    options.packet_esc = data[1] & 0x1F;
    static const StartSign kSigns[] = {StartSign::Ack, StartSign::Nak, StartSign::Esc, StartSign::None};
    options.start_sign = kSigns[(data[0] >> 6) & 3];
    options.baud = (data[1] & 0x20) ? 9600 : 0;

    Line line;
    EventLog events;
    SerialBoard board(options, line, events, *flash);
    std::unique_ptr<Program> program;
    switch (data[0] % 3) {
        case 0: program = std::make_unique<Monitor>(board); break;
        case 1: program = std::make_unique<YmodemReceiver>(board); break;
        default: program = std::make_unique<FlashApp>(board); break;
    }
    Time now = Clock::now();
    program->Enter(now);
    for (size_t i = 2; i < size; i++) {
        if (data[i] == 0xFF && i + 1 < size) {
            now += std::chrono::milliseconds(10 * data[++i]);
        } else {
            now += std::chrono::microseconds(1);
            program->OnByte(data[i], now);
        }
        program->OnTime(now);
    }
    // Let the timers run out.
    for (int i = 0; i < 50; i++) {
        Time w = program->Wakeup();
        if (w == kNever) break;
        now = std::max(now, w);
        program->OnTime(now);
    }

    static const std::vector<uint8_t> erased(kBiosBase, 0xFF), zero(kMemorySize, 0);
    if (std::memcmp(flash->bytes(), erased.data(), kBiosBase) != 0) Fail("flash written below 1C0000H");
    const std::vector<uint8_t>& memory = board.memory();
    if (memory.size() != kMemorySize) Fail("memory size changed");
    if (std::memcmp(memory.data(), zero.data(), kLoadAddress) != 0) Fail("memory written below 0070:0000");
    uint32_t top = kLoadAddress + kMaxUpload;
    if (std::memcmp(memory.data() + top, zero.data(), memory.size() - top) != 0) Fail("memory written above A0000H");
    return 0;
}
