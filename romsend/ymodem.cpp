#include "ymodem.h"

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "events.h"
#include "line_bytes.h"
#include "load_time.h"
#include "monitor.h"
#include "notes.h"
#include "port.h"
#include "run_place.h"
#include "serial.h"

namespace {

// Entry i: the register after i, shifted into the high byte, has gone
// through eight steps of the polynomial 1021H.
constexpr std::array<uint16_t, 256> make_crc_table() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned reg = i << 8;
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x8000) ? ((reg << 1) ^ 0x1021) : (reg << 1);
        table[i] = static_cast<uint16_t>(reg);
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = make_crc_table();

uint16_t crc_step(uint16_t reg, uint8_t byte) {
    return static_cast<uint16_t>(kCrcTable[reg >> 8] ^ static_cast<uint16_t>(reg << 8) ^ byte);
}

// The frame being sent, as the event lines count it: 0 for the header and
// the end-of-batch block, K for data block K of the upload.
int frame_index = 0;

}  // namespace

int32_t frames_resent = 0;
bool upload_confirmed = false;

bool ymodem_header_fill(const char* path, long length, uint8_t (&data)[128]) {
    // The header holds the path, a NUL, the length in decimal and a NUL in
    // its 128 data bytes; the rest stays 0.
    char digits[16];
    snprintf(digits, sizeof digits, "%ld", length);
    const size_t path_length = strlen(path), digits_length = strlen(digits);
    if (path_length + 1 + digits_length + 1 > sizeof data) {
        print_now("Error: file name too long for the ymodem header (%d of at most %d characters): %s\n",
                  static_cast<int>(path_length), static_cast<int>(sizeof data - 2 - digits_length), path);
        return false;
    }
    memset(data, 0, sizeof data);
    memcpy(data, path, path_length);
    memcpy(data + path_length + 1, digits, digits_length);
    return true;
}

void set_frame_crc(YmodemFrame* frame) {
    // The data bytes are shifted in behind the register, so two more steps
    // with 0 bring the last of them through; the result is the plain
    // CRC-16/XMODEM of the 128 bytes.
    uint16_t reg = 0;
    for (uint8_t b : frame->data) reg = crc_step(reg, b);
    reg = crc_step(reg, 0);
    reg = crc_step(reg, 0);
    frame->crc_high = static_cast<uint8_t>(reg >> 8);
    frame->crc_low = static_cast<uint8_t>(reg & 0xFF);
}

int send_frame(YmodemFrame* frame) {
    set_frame_crc(frame);
    read_echo(nullptr, 0);  // the receiver's 'C' and other waiting bytes
    bool acknowledged = false;
    bool done = false;
    int attempts = 0;
    // A line that is gone ends the exchange: nothing can be sent again.
    while (attempts < 5 && !done && !port_gone) {
        if (attempts > 0) {
            ++frames_resent;
            write_event("resend n=%d", frame_index);
        }
        ++attempts;
        uint32_t sent = 0;
        if (!write_port(frame, sizeof *frame, &sent)) {
            print_now("send_frame: WriteFile Failed\n");
            continue;
        }
        if (sent < sizeof *frame) {
            print_now("Error writing ymodem frame\n");
            continue;
        }
        sys_sleep(150);
        for (int reads = 0; reads < 10; ++reads) {
            uint8_t byte;
            int r = read_port_byte(&byte);
            if (r < 0) {
                // The exchange is over, but the reads of this attempt go on
                // (unless the line is gone).
                print_now("send_frame:: ReadFile Failed error = %ld\n", static_cast<long>(sys_last_error()));
                done = true;
                if (port_gone) break;
                continue;
            }
            if (r == 0) {
                print_now("1");
                continue;
            }
            if (byte == kAck) {
                print_now("*");
                acknowledged = true;
                done = true;
            } else if (byte == kNak) {
                print_now("/");
            } else {
                if (byte != 'C') ++garbled_replies;
                print_now("0x%2.2x ", byte);
            }
            break;  // only the first byte after the frame is judged
        }
    }
    if (!done && !port_gone) print_now("Ymodem send_frame retry count exceeded\n");
    return acknowledged ? 1 : 0;
}

int send_eot(int* tries_made) {
    bool acknowledged = false;
    int tries = 0;
    while (tries < 10 && !acknowledged && !port_gone) {
        ++tries;
        uint8_t eot = kEot;
        uint32_t sent = 0;
        write_port(&eot, 1, &sent);
        for (int reads = 0; reads < 10 && !acknowledged && !port_gone; ++reads) {
            uint8_t byte;
            if (read_port_byte(&byte) != 1) continue;
            if (byte == kAck) {
                print_now("E");
                acknowledged = true;
            } else {
                if (byte != kNak && byte != 'C') ++garbled_replies;
                print_now("F");
            }
        }
    }
    read_echo(nullptr, 0);
    if (tries_made != nullptr) *tries_made = tries;
    return acknowledged ? 1 : 0;
}

bool command_garbled = false;
bool upload_on_request = false;

int ymodem_send_file(const InputFile& input, bool check_echo) {
    upload_confirmed = false;
    frame_index = 0;
    const char* path = input.path;
    FILE* file = input.stream;
    if (input.length < 0 || input.length > kYmodemMaxLength) {
        // The run refuses such a file before the port is opened.
        print_now("Error opening file: process aborted\n");
        print_note("cannot upload %s: larger than the upload's header can give", path);
        return 0;
    }
    const long length = static_cast<long>(input.length);

    // A path that does not fit the header is refused here, before anything
    // of this upload goes to the board.
    YmodemFrame frame;
    memset(&frame, 0, sizeof frame);
    if (!ymodem_header_fill(path, length, frame.data)) return 0;

    // With our board-side programs a yload the monitor refused goes again
    // ("?", or a changed echo answered by a line of the monitor's and its
    // prompt, no receiver's 'C': nothing was started), and one whose echo
    // alone the line changed (its address 70:0 back as sent, then the
    // receiver's 'C') is taken; the supplier's path stops at once.
    bool taken = true;
    if (!check_echo) send_command("yload 70:0\n\r");
    else if (run_place.own_program)
        taken = command_taken("yload 70:0\n\r", "yload 70:0", "nothing is uploaded", 'C', 4, Refusal::AnyLine);
    else taken = send_command("yload 70:0\n\r") >= 0 && command_confirmed("yload 70:0", "nothing is uploaded");
    if (!taken) {
        // The monitor may have taken another command than was sent: no
        // frame may follow it.
        command_garbled = true;
        return 0;
    }
    if (upload_on_request) {
        // The receiver asks for the header with 'C' once it is ready.
        uint8_t byte = 0;
        for (int reads = 0; reads < 100 && byte != 'C' && !port_gone; ++reads) {
            if (read_port_byte(&byte) != 1) byte = 0;
        }
    } else {
        sys_sleep(1000);
    }
    read_echo(nullptr, 0);

    frame.soh = kSoh;
    block_number = 0;
    frame.number = 0;
    frame.complement = 0xFF;

    int result = 0;
    const long blocks = upload_data_blocks(length);
    long remaining = length;
    if (send_frame(&frame)) {
        for (;;) {
            ++frame_index;
            memset(frame.data, kSub, sizeof frame.data);
            frame.soh = kSoh;
            ++block_number;
            frame.number = block_number;
            frame.complement = static_cast<uint8_t>(0xFF - block_number);
            errno = 0;
            // The upload carries the file's first `length` bytes (all of an
            // ordinary file; the first stage of our flash program).
            const size_t want = remaining < static_cast<long>(sizeof frame.data) ? static_cast<size_t>(remaining)
                                                                               : sizeof frame.data;
            size_t got = want > 0 ? fread(frame.data, 1, want, file) : 0;
            remaining -= static_cast<long>(got);
            if (got < want && !feof(file)) {
                const int error = errno;
                print_now("Error reading file %s: %d\n", path, ferror(file) ? 32 : 0);
                print_note("cannot read %s: %s", path, strerror(error));
                break;
            }
            const bool last = got < sizeof frame.data;
            if (!send_frame(&frame)) break;
            write_event("block n=%d of=%ld", frame_index, blocks);
            if (last) {
                // Success only now that the last block, too, was taken.
                result = 1;
                break;
            }
        }
    }

    const bool eot_taken = send_eot();
    read_echo(nullptr, 0);

    memset(&frame, 0, sizeof frame);
    frame.soh = kSoh;
    frame.number = 0;
    frame.complement = 0xFF;
    frame_index = 0;
    const bool batch_ended = send_frame(&frame);
    if (!batch_ended) print_now("Error sending final null pkt 0\n");
    upload_confirmed = result != 0 && eot_taken && batch_ended;
    return result;
}
