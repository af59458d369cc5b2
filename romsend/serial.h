// Line format and read time-outs of the COM1 port.
#pragma once

#include <cstdint>

// Sets the line to `baud` 8N1 with received 00H bytes kept, and the read
// time-outs to 10 ms between bytes and 10 ms per byte asked for. Returns 0,
// or 2 to 5 for the step that failed (its message is printed first).
int configure_port(uint32_t baud);

// One one-byte read with the port's time-outs. Returns 1 and the byte, 0
// when the read came back empty, -1 when the read call failed (the port's
// last error says why).
int read_port_byte(uint8_t* byte);

// Writes the bytes with one write call (port_write). False when the call
// failed; unless a stop request cut it, the line is then gone (port_gone).
bool write_port(const void* bytes, uint32_t size, uint32_t* sent);

// True once a read or a write of the port failed for another reason than a stop
// request: the line is gone (the adapter unplugged, the other side closed).
extern bool port_gone;
