// The few operating-system services romsend uses: one serial port (COM1),
// its line settings and read time-outs, one-byte reads, writes, sleeps and
// the number of the last failure. Each function does what the Win32 call
// named beside it does; one implementation per platform (port_posix.cpp,
// port_win32.cpp). The port is process-wide: opened once, never closed
// before the process ends.
#pragma once

#include <cstdint>

// The line settings romsend changes. Everything else the port has
// (flow control, special characters, ...) is kept by the port layer between
// port_get_line and port_set_line and written back unchanged.
struct PortLine {
    uint32_t BaudRate;
    uint8_t ByteSize;   // data bits
    uint8_t Parity;     // 0: no parity
    uint8_t StopBits;   // 0: one stop bit
    bool fNull;         // true: received 00H bytes are discarded
};

// Read and write time-outs in milliseconds, with the Win32 meaning: a read
// returns when ReadIntervalTimeout passes between two bytes, or when
// ReadTotalTimeoutMultiplier * bytes asked + ReadTotalTimeoutConstant has
// passed since the call began, or when all bytes asked have come.
struct PortTimeouts {
    uint32_t ReadIntervalTimeout;
    uint32_t ReadTotalTimeoutMultiplier;
    uint32_t ReadTotalTimeoutConstant;
    uint32_t WriteTotalTimeoutMultiplier;
    uint32_t WriteTotalTimeoutConstant;
};

// The system's number for an aborted read (Win32 ERROR_OPERATION_ABORTED).
constexpr uint32_t kErrorOperationAborted = 995;

bool port_open(const char* name);                                   // CreateFileA, exclusive
bool port_get_line(PortLine* line);                                 // GetCommState
bool port_set_line(const PortLine* line);                           // SetCommState
bool port_get_timeouts(PortTimeouts* timeouts);                     // GetCommTimeouts
bool port_set_timeouts(const PortTimeouts* timeouts);               // SetCommTimeouts
bool port_read(void* buffer, uint32_t size, uint32_t* got);         // ReadFile
bool port_write(const void* buffer, uint32_t size, uint32_t* sent); // WriteFile
void sys_sleep(uint32_t milliseconds);                              // Sleep
uint32_t sys_last_error();                                          // GetLastError
