// YMODEM batch upload of one file through the monitor's "yload 70:0"
// command: 128-byte blocks with CRC-16, header block 0, data blocks, EOT
// and the empty block 0 that ends the batch.
#pragma once

#include <cstdint>

#include "input_file.h"
#include "line_bytes.h"

// The longest file an upload can carry: its header gives the length as a
// signed 32-bit number.
constexpr int64_t kYmodemMaxLength = 0x7FFFFFFF;
// The longest program the board can take: its memory from 0070:0000 up to
// 9FFFFH.
constexpr int64_t kUploadMaxLength = 0xA0000 - 0x700;

// One frame as it goes on the line.
struct YmodemFrame {
    uint8_t soh;         // 01H
    uint8_t number;      // block number
    uint8_t complement;  // FFH - number
    uint8_t data[128];
    uint8_t crc_high;
    uint8_t crc_low;
};
static_assert(sizeof(YmodemFrame) == 133, "a frame is 133 bytes on the line");

// CRC-16 (polynomial 1021H, initial 0, CRC-16/XMODEM) of the data field,
// stored high byte first.
void set_frame_crc(YmodemFrame* frame);

// Sends the frame (up to five attempts). Returns 1 when it was answered
// with ACK, else 0.
int send_frame(YmodemFrame* frame);

// Sends EOT until ACK (at most ten tries, fewer when the line is gone),
// then drains. Returns 1 when acknowledged, else 0; *tries_made, when
// given, gets the EOTs sent.
int send_eot(int* tries_made = nullptr);

// Sends of a frame after its first, in this run.
extern int32_t frames_resent;
// True when the last upload was acknowledged to its end: every data block,
// the EOT and the end-of-batch block.
extern bool upload_confirmed;

// Fills `data` with the header block's bytes for `path` and `length`; when
// they do not fit, prints the console's "file name too long" line and
// returns false.
bool ymodem_header_fill(const char* path, long length, uint8_t (&data)[128]);

// Uploads the opened file's first `input.length` bytes (the header gives
// that length), reading them from where its stream stands (its start). Returns 1 when every data block, the last one included, was
// acknowledged; 0 when it is too long for the header, its path does not fit
// the header, the header or any data block was not acknowledged, or the
// file could not be read.
// With `check_echo` (a monitor, which echoes what it receives), the echo of
// "yload 70:0" must be the command as sent; otherwise (a changed echo, or
// none) nothing more is sent, command_garbled is set and 0 returned. False
// for a receiver that echoes nothing.
int ymodem_send_file(const InputFile& file, bool check_echo = true);

// True once the monitor's echo of a command was not the command romsend
// sent (changed, or another line, or none).
extern bool command_garbled;

// Set for the runs with our board-side flash program: after "yload 70:0"
// the header goes as soon as the receiver's first 'C' has come (at most
// 1 s), not after a fixed pause of 1 s.
extern bool upload_on_request;
