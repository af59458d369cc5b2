// The few operating-system services romsend uses: one serial port (COM1),
// its line settings and read time-outs, one-byte reads, writes, sleeps and
// the number of the last failure. Each function does what the Win32 call
// named beside it does; one implementation per platform (port_posix.cpp,
// port_win32.cpp). The port is process-wide: opened once, closed with
// port_close when the run is over.
#pragma once

#include <cstdint>
#include <cstdio>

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
// Waits until every byte written has left the host (tcdrain,
// FlushFileBuffers), then sets the line's speed; the rest of the line
// settings stay. For a change of speed agreed with the board: nothing
// written at the old speed may go out at the new one.
bool port_change_speed(uint32_t bits_per_second);
// True when the port can be set to this speed (the termios speeds; on
// Win32 what GetCommProperties says the port can be set to).
bool port_takes_speed(uint32_t bits_per_second);
void sys_sleep(uint32_t milliseconds);                              // Sleep
uint32_t sys_last_error();                                          // GetLastError
uint32_t sys_clock_ms();                                            // GetTickCount

// Gives the port back as port_open found it, once the run is over however
// it ends: POSIX restores the line settings it found and lifts the
// exclusive use (TIOCNXCL) unless it was there before; Win32 closes the
// handle (Windows keeps nothing of a closed port). Does nothing when the
// port is not open.
void port_close();

// The device port_open opens for `name` ("COM1"): on POSIX the value of
// ROMSEND_COM1, else /dev/ttyS0; on Win32 the port ROMSEND_COM1 names
// (COM1 to COM256, opened as \\.\COMn from COM10 on), else COM1 itself;
// the port of port_choose over ROMSEND_COM1. Null when the setting names
// no port: set but empty, or (Win32) not COM1 to COM256.
const char* port_device_for(const char* name);

// The port named on the command line (--port): from this call on it stands
// for COM1 in place of ROMSEND_COM1 (the option wins), with the same rules.
void port_choose(const char* setting);

// After port_open: true when the port's driver has a latency setting and
// refused low latency. On Linux port_open asks a serial driver for low
// latency (ASYNC_LOW_LATENCY: a USB adapter then passes each received byte
// on at once, not after its latency timer) and port_close puts the setting
// back; a pseudo-terminal has no such setting. Always false on Win32 (the
// adapter's latency is set in the Device Manager).
bool port_low_latency_refused();

// The device port_open tried last.
const char* port_device();

// What the last failure of port_open or of the port's set-up means for the
// user, as one line of text for standard error: the device tried, how
// another one is chosen, the likely fix.
void port_failure_advice(char* text, uint32_t size);

// The error file_open_regular gives for a path that names something other
// than a regular file or a folder (a FIFO, a device, a socket).
constexpr int kNotRegularFile = -1;

// Opens `path` for reading without blocking on it and keeps it only when it
// is a regular file; *length is its size. Null, with the C library's error
// number (EISDIR for a folder) or kNotRegularFile in *error, when it cannot
// be used.
FILE* file_open_regular(const char* path, int64_t* length, int* error);

// True when two opened files are one file (the same name twice, or two
// names of one file: a link).
bool file_same(FILE* a, FILE* b);

// The place for the event lines (events.h): `setting` is "fd:N", an open
// descriptor N, or a file path, created if missing and appended to. False,
// with the system's number as the last error, when it cannot be written to.
bool event_sink_open(const char* setting);
// Writes what the place takes now of the bytes, with one write call and
// without waiting: the number written (0: it takes nothing now), or -1, with
// the system's number as the last error, when it failed.
int event_sink_try_write(const char* text, uint32_t size);
// Waits until the place takes bytes again. False when a stop request came
// meanwhile or before (the run is being ended; the caller gives up).
bool event_sink_wait();

// The stop request that came (its signal number), 0 when none did.
int port_stop_requested();

// Stop requests: Ctrl+C (SIGINT), Ctrl+\ (SIGQUIT), SIGTERM and SIGHUP on POSIX; none on
// Win32, where Ctrl+C ends the process as it always did. From this call on
// the port layer holds those signals back outside its own waits (reads,
// writes, sleeps); the first one calls `handler` with its number from the
// wait it cut short, so that the run can say where it stopped, close the
// port and exit. A signal that was ignored when the program started stays
// ignored (nohup).
void port_on_stop(void (*handler)(int signal));
