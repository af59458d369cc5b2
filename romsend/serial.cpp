/*
 * Sets up the open port and moves bytes over it, sorting each failed read or write into a stop
 * request, which leaves port_gone alone, or a lost line, which sets it. Nothing here clears
 * port_gone again, so the send loops of ymodem.cpp that test it end for good.
 */
#include "serial.h"

#include <cstdio>

#include "port.h"

int configure_port(uint32_t baud) {
    PortLine line;
    // The present settings are read first, so the fields not set below go back as they were.
    if (!port_get_line(&line)) {
        printf("GetCommState failed with error %d.\n", static_cast<int>(sys_last_error()));
        return 2;
    }
    line.BaudRate = baud;
    line.ByteSize = 8;
    line.Parity = 0;    // no parity
    line.StopBits = 0;  // one stop bit
    line.fNull = false;
    if (!port_set_line(&line)) {
        printf("SetCommState failed with error %d.\n", static_cast<int>(sys_last_error()));
        return 3;
    }
    // The read total-time-out constant stays as the port holds it (0 on a
    // freshly opened port), so an empty one-byte read lasts 10 ms.
    PortTimeouts timeouts;
    if (!port_get_timeouts(&timeouts)) {
        printf("Error: GetCommTimeouts reported error number %d.\n", static_cast<int>(sys_last_error()));
        return 4;
    }
    timeouts.ReadIntervalTimeout = 10;
    timeouts.ReadTotalTimeoutMultiplier = 10;
    if (!port_set_timeouts(&timeouts)) {
        printf("Error: SetCommTimeouts reported error number %d.\n", static_cast<int>(sys_last_error()));
        return 5;
    }
    return 0;
}

bool port_gone = false;

int read_port_byte(uint8_t* byte) {
    uint32_t got = 0;
    if (!port_read(byte, 1, &got)) {
        // An aborted read returns -1 too; only port_gone tells the two apart.
        if (sys_last_error() != kErrorOperationAborted) port_gone = true;
        return -1;
    }
    return got == 1 ? 1 : 0;
}

bool write_port(const void* bytes, uint32_t size, uint32_t* sent) {
    // True can still come with *sent below size: send_frame compares them itself.
    if (port_write(bytes, size, sent)) return true;
    if (sys_last_error() != kErrorOperationAborted) port_gone = true;
    return false;
}
