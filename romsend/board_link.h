// Frames to and from our board-side program over the port (frames.h), and
// the line's pace as the host sees it: a byte written now reaches the board
// only once the bytes before it have gone at the line's speed, 10 bits a
// byte, whatever buffers the system keeps in between.
#pragma once

#include <cstdint>

#include "frames.h"

// From the start of our program on: the line at `bits_per_second`, reads
// that return whatever has come (waiting up to 10 ms for a first byte), no
// bytes taken yet.
bool link_begin(uint32_t bits_per_second);
// The board and the host changed speed (port_change_speed was called).
void link_speed_changed(uint32_t bits_per_second);
uint32_t link_speed();

// Writes one frame. False when the port refused the write.
bool link_send(uint8_t type, const void* payload, uint16_t length);

// When the last byte written reaches the board, by sys_clock_ms(); and
// how many milliseconds of bytes are still on the way now.
uint32_t link_arrival_ms();
uint32_t link_backlog_ms();
// Milliseconds the line takes for `bytes` bytes.
uint32_t link_bytes_ms(uint32_t bytes);

// The next good frame from the board, waiting up to `wait_ms` (0: what has
// come already, one read). 1 with the frame, 0 when none came in time, -1
// when the port failed (port_gone tells a line that is gone).
int link_receive(Frame* frame, uint32_t wait_ms);
// Forgets what was received and not yet taken (after a change of speed).
void link_forget_input();

// Frames from the board given up (a wrong CRC, a length too large, a gap).
uint32_t link_frames_garbled();
