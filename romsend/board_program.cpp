#include "board_program.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "block_window.h"
#include "board_link.h"
#include "console.h"
#include "events.h"
#include "frames.h"
#include "monitor.h"
#include "notes.h"
#include "packets.h"
#include "port.h"
#include "run_place.h"
#include "serial.h"
#include "speed_change.h"
#include "timing.h"
#include "ymodem.h"

uint32_t speed_cap = 0;

namespace {

using boardside::BiosAreaBase;
using boardside::BiosAreaSize;

// The BIOS blocks' progress is shown and reported in KB.
constexpr uint32_t kShownBlocks = BiosAreaSize / 1024;
uint8_t bios_image[BiosAreaSize];

// The board says hello at once and every second for 10 s.
constexpr uint32_t kHelloWaitMs = 12000;
// Stage 2: stop-and-wait, a resend after 300 ms without a reply. The first
// stage gives up after 10 s without a good frame, so up to 24 tries of a
// piece (0.39 s each at 115,200 bit/s) keep it waiting: on a line that
// changes one byte in a thousand, two thirds of the 1 KB pieces arrive
// damaged, and 10 tries lost a piece in about one load of fifteen.
constexpr uint32_t kPieceReplyMs = 300;
constexpr int kPieceTries = 24;
// The board repeats its ident every second for 10 s.
constexpr uint32_t kIdentWaitMs = 11000;
// An erase reports each sector within a few seconds; without a word for
// this long the E is sent again (the board answers an E after its erase
// with E, erasing nothing).
constexpr uint32_t kEraseSilenceMs = 4000;
constexpr int kEraseTries = 4;
// No A that writes more for this long: the board is taken to be gone.
constexpr uint32_t kBlocksGiveUpMs = 30000;
// The digest: the board reads 256 KB back well within a second.
constexpr uint32_t kDigestReplyMs = 3000;
constexpr int kDigestTries = 4;
constexpr uint32_t kExitReplyMs = 1000;
constexpr int kExitTries = 3;

// The frames of one step: the next frame from the board, F noted.
struct Failure {
    bool seen = false;
    uint8_t code = 0;
    uint32_t address = 0;
};
Failure failure;

// Takes the next frame within `wait_ms`; an F is kept in `failure` and
// given to the caller too. 1, 0 or -1 as link_receive.
int receive(Frame* frame, uint32_t wait_ms) {
    const int r = link_receive(frame, wait_ms);
    if (r == 1 && frame->type == boardside::FailureFrame && frame->length >= 5 && !failure.seen) {
        failure.seen = true;
        failure.code = frame->payload[0];
        failure.address = get_le32(frame->payload + 1);
    }
    return r;
}

void note_failure() {
    // By F's code; 0 for a code this romsend does not know.
    static const char* const kWhat[] = {"an unknown failure", "a sector did not erase", "a byte did not program",
                                        "the flash does not answer"};
    static_assert(boardside::EraseFailed == 1 && boardside::ByteNotProgrammed == 2 &&
                  boardside::FlashNotAnswering == 3);
    const char* what = failure.code <= boardside::FlashNotAnswering ? kWhat[failure.code] : kWhat[0];
    print_note("the board reported a flash failure: %s (code %u), at flash address %06XH (sector %02XH, offset "
               "%05XH in the BIOS area); it wrote nothing more. Do not switch the board off: load again, or put the "
               "BIOS back with FLASHSAV before relying on it",
               what, failure.code, static_cast<unsigned>(failure.address),
               static_cast<unsigned>(failure.address >> 16), static_cast<unsigned>(failure.address - BiosAreaBase));
}

void note_lost(const char* where) {
    if (port_gone)
        print_note("%s went away %s (system error %u)", port_device(), where, static_cast<unsigned>(sys_last_error()));
    else print_note("the board stopped answering %s", where);
}

// Stage 2 in P frames, stop-and-wait. True once the board acknowledged it
// to its end.
// The pieces start small and grow: the first frame at a new speed must
// reach the board within a second of its confirm, or it goes back to the
// monitor's speed, and a short frame is the one a noisy line leaves whole
// (128 bytes: 7 in 8 at one changed byte in a thousand, 1 KB: 1 in 3).
// Each piece taken doubles the size, up to 1 KB; each try that got no
// reply halves it.
bool send_stage2(const uint8_t* stage2, uint32_t length) {
    static uint8_t payload[2 + boardside::StagePartMax];
    constexpr uint32_t kFirstPiece = 128;
    uint32_t offset = 0;
    uint32_t piece = kFirstPiece;
    while (offset < length) {
        bool moved = false;
        for (int tries = 0; tries < kPieceTries && !moved; ++tries) {
            if (tries > 0) ++frames_resent;
            const uint32_t size = length - offset < piece ? length - offset : piece;
            put_le16(payload, offset);
            memcpy(payload + 2, stage2 + offset, size);
            if (!link_send(boardside::StagePartFrame, payload, static_cast<uint16_t>(2 + size))) return false;
            const uint32_t until = link_arrival_ms() + kPieceReplyMs;
            for (;;) {
                const uint32_t now = sys_clock_ms();
                if (static_cast<int32_t>(until - now) <= 0) break;
                Frame frame;
                const int r = receive(&frame, until - now);
                if (r < 0) return false;
                if (r == 0) break;
                if ((frame.type != boardside::AckFrame && frame.type != boardside::NakFrame) || frame.length != 4) continue;
                // The board's next offset: the piece taken, or the one it
                // wants (a piece it had, or one it could not place).
                const uint32_t next = get_le32(frame.payload);
                if (next <= length && next != offset) {
                    offset = next;
                    moved = true;
                }
                if (moved || frame.type == boardside::NakFrame) break;
            }
            if (!moved && piece > kFirstPiece) piece /= 2;
        }
        if (!moved) return false;
        if (piece < boardside::StagePartMax) piece *= 2;
    }
    return true;
}

// Stage 2 sent, R, and the board's R (or its ident, when the R's reply was
// lost). Two sends of stage 2 at most.
bool start_stage2(const uint8_t* program, const ProgramHeader& header, Frame* ident) {
    for (int sends = 0; sends < 2; ++sends) {
        if (!send_stage2(program + header.stage1_length, header.stage2_length)) {
            note_lost("while romsend sent the board-side program's second stage");
            return false;
        }
        for (int tries = 0; tries < 5; ++tries) {
            if (!link_send(boardside::RunFrame, nullptr, 0)) return false;
            Frame frame;
            const int r = receive(&frame, 1000);
            if (r < 0) return false;
            if (r == 0) continue;
            if (frame.type == boardside::RunFrame) return true;
            if (frame.type == boardside::IdentFrame && frame.length >= 7) {
                *ident = frame;
                return true;
            }
            if (frame.type == boardside::NakFrame && frame.length == 4 && get_le32(frame.payload) == 0) break;
        }
        print_note("the board found the second stage wrong (its CRC-32 differs from the header's)%s",
                   sends == 0 ? ": sending it again" : " again: the line corrupts what the board receives");
    }
    return false;
}

bool wait_ident(Frame* ident) {
    if (ident->type == boardside::IdentFrame) return true;
    const uint32_t start = sys_clock_ms();
    while (sys_clock_ms() - start < kIdentWaitMs) {
        const int r = receive(ident, 500);
        if (r < 0) return false;
        if (r == 1 && ident->type == boardside::IdentFrame && ident->length >= 7) return true;
    }
    return false;
}

// X until its reply (a second each, three tries: a board that missed the
// X would stay at the fast speed for 30 s, deaf to the monitor's commands
// that follow), the port back at the monitor's speed, and the monitor's
// prompt. An X sent again after the board had left reaches the monitor
// as a few bytes of noise at its speed, which would stand in its command
// line before the next command ("XXyload 70:0", a command it does not
// know, whose echo still ends in "yload 70:0"): an empty line ends them
// as a line of their own, and the prompt that follows is the monitor's,
// with nothing before the next command.
void leave_board() {
    bool answered = false;
    for (int tries = 0; tries < kExitTries && !answered && !port_gone; ++tries) {
        if (tries > 0) ++frames_resent;
        link_send(boardside::ExitFrame, nullptr, 0);
        const uint32_t start = sys_clock_ms();
        while (!answered && sys_clock_ms() - start < kExitReplyMs) {
            Frame frame;
            const int r = receive(&frame, kExitReplyMs - (sys_clock_ms() - start));
            if (r < 0) break;
            answered = r == 1 && frame.type == boardside::ExitFrame;
        }
    }
    port_change_speed(kMonitorSpeed);
    configure_port(kMonitorSpeed);
    link_speed_changed(kMonitorSpeed);
    wait_for_prompt(300);
    send_command("\n\r");
    wait_for_prompt(300);
    read_echo(nullptr, 0);
}

bool erase_bios_area() {
    for (int tries = 0; tries < kEraseTries; ++tries) {
        if (!link_send(boardside::EraseFrame, nullptr, 0)) return false;
        uint32_t heard = sys_clock_ms();
        while (sys_clock_ms() - heard < kEraseSilenceMs) {
            Frame frame;
            const int r = receive(&frame, 200);
            if (r < 0) return false;
            if (r == 0) continue;
            if (frame.type == boardside::FailureFrame) return false;
            if (frame.type == boardside::EraseFrame) return true;
            if (frame.type == boardside::SectorErasedFrame) {
                heard = sys_clock_ms();
                print_now("Erased sector %02XH\r", frame.length >= 1 ? frame.payload[0] : 0);
            }
        }
    }
    return false;
}

// The BIOS in B frames, selective repeat (block_window.h). True when the
// board has written every unit.
bool send_blocks() {
    static uint8_t payload[4 + boardside::BlockMax];
    BlockWindow window(BiosAreaSize);
    // Bytes ahead of the board on the line: about two 1 KB blocks, so that
    // the line never waits for the host and what a loss sends again is soon
    // sent.
    const uint32_t ahead_ms = 2 * link_bytes_ms(static_cast<uint32_t>(sizeof payload + boardside::FrameOverhead));
    uint32_t moved = sys_clock_ms();
    uint32_t shown = 0;
    write_event("phase name=stream packets=%u", static_cast<unsigned>(kShownBlocks));
    note_blocks_time(link_speed());
    stream_packets = static_cast<int32_t>(kShownBlocks);
    run_place.stream_begun = true;
    print_now("\n");
    while (!window.done()) {
        BlockWindow::Block block;
        while (link_backlog_ms() < ahead_ms && window.next_to_send(&block)) {
            put_le32(payload, block.offset);
            memcpy(payload + 4, bios_image + block.offset, block.length);
            if (!link_send(boardside::BlockFrame, payload, static_cast<uint16_t>(4 + block.length))) return false;
            const uint32_t before = window.resent();
            window.sent(block, link_arrival_ms());
            ++packets_sent;
            if (window.resent() > before) {
                ++packets_resent;
                write_event("resend n=%u", static_cast<unsigned>(block.offset / 1024 + 1));
            }
        }
        Frame frame;
        const int r = receive(&frame, 10);
        if (r < 0) return false;
        const uint32_t now = sys_clock_ms();
        if (r == 1) {
            if (frame.type == boardside::FailureFrame) return false;
            bool forward = false;
            if (frame.type == boardside::AckFrame && frame.length == boardside::BlockAckLength)
                forward = window.acknowledged(get_le32(frame.payload), get_le16(frame.payload + 4),
                                              get_le32(frame.payload + 6), now);
            else if (frame.type == boardside::NakFrame && frame.length == 4)
                window.refused(get_le32(frame.payload), now);
            if (forward) moved = now;
            // Shown as the KB written from the start on, as the board's next.
            const uint32_t kb = window.written_bytes() / 1024;
            if (kb > shown) {
                shown = kb;
                packets_taken = static_cast<int32_t>(shown);
                print_now("Writing block # %4u of %u. \r", static_cast<unsigned>(shown),
                          static_cast<unsigned>(kShownBlocks));
                write_event("packet n=%u of=%u", static_cast<unsigned>(shown), static_cast<unsigned>(kShownBlocks));
            }
        }
        window.check_stall(now);
        if (now - moved > kBlocksGiveUpMs) return false;
    }
    return true;
}

// D and the board's digest: CRC-32 and byte count. False when no digest came.
bool read_digest(uint32_t* crc, uint32_t* count) {
    for (int tries = 0; tries < kDigestTries; ++tries) {
        if (!link_send(boardside::DigestFrame, nullptr, 0)) return false;
        const uint32_t start = sys_clock_ms();
        while (sys_clock_ms() - start < kDigestReplyMs) {
            Frame frame;
            const int r = receive(&frame, 200);
            if (r < 0) return false;
            if (r == 1 && frame.type == boardside::DigestFrame && frame.length == 8) {
                *crc = get_le32(frame.payload);
                *count = get_le32(frame.payload + 4);
                return true;
            }
        }
    }
    return false;
}

bool read_bios(const InputFile& bios) {
    errno = 0;
    const size_t got = fread(bios_image, 1, sizeof bios_image, bios.stream);
    if (got == sizeof bios_image) return true;
    print_note("cannot read %s: %s; nothing was sent to the board's flash", bios.path,
               errno != 0 ? strerror(errno) : "the file ended early");
    return false;
}

const char* ident_trouble(uint8_t status) {
    if (status == boardside::NotTorvane) return "the board's chip is not a Torvane chip";
    if (status == boardside::FlashNotSupported) return "the flash is not the one flashprog supports (maker 01H, device ADH)";
    return "the board-side program refused the flash";
}

}  // namespace

BoardRunEnd run_board_program(const uint8_t* program, const ProgramHeader& header, const InputFile& bios) {
    failure = Failure{};
    if (!read_bios(bios)) return BoardRunEnd::Untouched;
    const uint32_t file_crc = boardside::Crc32(bios_image, sizeof bios_image);
    link_begin(kMonitorSpeed);

    // Hello.
    Hello hello;
    bool greeted = false;
    const uint32_t start = sys_clock_ms();
    while (!greeted && sys_clock_ms() - start < kHelloWaitMs) {
        Frame frame;
        const int r = receive(&frame, 500);
        if (r < 0) break;
        if (r == 0) continue;
        if (frame.type == boardside::StackRefusedFrame) {
            print_note("the board-side program cannot run on this board (reason %u: the monitor's stack lies in the "
                       "memory it needs) and went back to the monitor; the flash was not touched",
                       frame.length >= 1 ? frame.payload[0] : 0);
            configure_port(kMonitorSpeed);
            return BoardRunEnd::Untouched;
        }
        greeted = parse_hello(frame, &hello);
    }
    if (!greeted) {
        note_lost("before its hello: the board-side program's first stage did not start or cannot reach the line; "
                  "the flash was not touched");
        configure_port(kMonitorSpeed);
        return BoardRunEnd::Untouched;
    }
    print_note("%s %u.%u says hello (protocol %u); the monitor's divisor %u", run_place.dorn, hello.major, hello.minor,
               hello.protocol, hello.divisor);

    uint32_t speed = kMonitorSpeed;
    const SpeedEnd changed = change_speed(hello, speed_cap != 0 ? speed_cap : 0xFFFFFFFFu, &speed);
    if (changed == SpeedEnd::Lost) {
        note_lost("while the line's speed was agreed; the flash was not touched. The board goes back to its monitor "
                  "at the monitor's speed within 30 s");
        port_change_speed(kMonitorSpeed);
        configure_port(kMonitorSpeed);
        return BoardRunEnd::Untouched;
    }
    print_note("the line runs at %u bit/s%s", static_cast<unsigned>(speed),
               changed == SpeedEnd::Stayed ? " (the monitor's speed)" : "");

    Frame ident;
    ident.type = 0;
    if (!start_stage2(program, header, &ident) || !wait_ident(&ident)) {
        if (!port_gone) note_lost("before the flash's identity came; the flash was not touched");
        leave_board();
        return BoardRunEnd::Untouched;
    }
    // Protocol, chip ID (2 bytes), flash maker, device, chip select, status.
    const uint8_t* id = ident.payload;
    const uint8_t status = ident.length >= 7 ? id[6] : 0xFF;
    if (status == boardside::NotTorvane) {
        // Not our chip: the board reads no flash ID through a chip select
        // it cannot trust.
        print_note("%s (chip ID %04XH): nothing was erased or written, the flash is as it was", ident_trouble(status),
                   static_cast<unsigned>(get_le16(id + 1)));
        leave_board();
        return BoardRunEnd::Untouched;
    }
    if (status != boardside::FlashReady) {
        print_note("%s (chip ID %04XH, flash maker %02XH device %02XH on chip select %u): nothing was erased or "
                   "written, the flash is as it was",
                   ident_trouble(status), static_cast<unsigned>(get_le16(id + 1)), id[3], id[4], id[5]);
        leave_board();
        return BoardRunEnd::Untouched;
    }

    run_place.step = Step::BiosStream;
    run_place.erase_asked = true;
    if (!erase_bios_area()) {
        if (failure.seen) note_failure();
        else note_lost("during the erase of the BIOS area 1C0000H-1FFFFFH, which may be partly erased");
        leave_board();
        return BoardRunEnd::Touched;
    }
    const bool all = send_blocks();
    print_now("\n");
    if (!all) {
        if (failure.seen) note_failure();
        else note_lost("in the BIOS blocks");
        leave_board();
        return BoardRunEnd::Touched;
    }
    uint32_t board_crc = 0, count = 0;
    if (!read_digest(&board_crc, &count)) {
        note_lost("after the last block, before its CRC-32 of the BIOS area: the blocks were all acknowledged, but "
                  "what the flash holds was not read back");
        leave_board();
        return BoardRunEnd::Touched;
    }
    leave_board();
    if (board_crc != file_crc || count != BiosAreaSize) {
        print_note("the board read the BIOS area 1C0000H-1FFFFFH back: CRC-32 %08X over %u bytes, but %s gives "
                   "%08X over 262,144 bytes; the flash does not hold the image",
                   static_cast<unsigned>(board_crc), static_cast<unsigned>(count), bios.path,
                   static_cast<unsigned>(file_crc));
        return BoardRunEnd::DigestDiffers;
    }
    run_place.read_back_matched = true;
    print_note("the board read the BIOS area 1C0000H-1FFFFFH back: CRC-32 %08X over 262,144 bytes, the same as %s's",
               static_cast<unsigned>(board_crc), bios.path);
    return BoardRunEnd::Verified;
}
