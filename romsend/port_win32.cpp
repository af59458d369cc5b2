// Win32 implementation of the port layer: COM1 through KERNEL32.
//
// The DCB and COMMTIMEOUTS read by GetCommState and GetCommTimeouts are kept
// here, so that SetCommState and SetCommTimeouts write back every field the
// caller does not know about (flow control, handshake lines, special
// characters, limits) exactly as the port reported it.
#include "port.h"

#include <windows.h>

namespace {

HANDLE port_handle = INVALID_HANDLE_VALUE;
const char* port_name = "";

// The line settings from the last successful GetCommState.
DCB port_dcb;
bool have_dcb = false;

}  // namespace

bool port_open(const char* name) {
    port_name = name;
    // Share mode 0: the port is ours alone while the process runs.
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return false;
    port_handle = h;
    have_dcb = false;
    return true;
}

bool port_get_line(PortLine* line) {
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port_handle, &dcb)) return false;
    port_dcb = dcb;
    have_dcb = true;
    line->BaudRate = dcb.BaudRate;
    line->ByteSize = dcb.ByteSize;
    line->Parity = dcb.Parity;
    line->StopBits = dcb.StopBits;
    line->fNull = dcb.fNull != 0;
    return true;
}

bool port_set_line(const PortLine* line) {
    if (!have_dcb) {
        // Nothing read yet: start from what the port has now.
        PortLine current;
        if (!port_get_line(&current)) return false;
    }
    DCB dcb = port_dcb;
    dcb.BaudRate = line->BaudRate;
    dcb.ByteSize = line->ByteSize;
    dcb.Parity = line->Parity;
    dcb.StopBits = line->StopBits;
    dcb.fNull = line->fNull ? TRUE : FALSE;
    if (!SetCommState(port_handle, &dcb)) return false;
    port_dcb = dcb;
    return true;
}

bool port_get_timeouts(PortTimeouts* timeouts) {
    COMMTIMEOUTS t;
    ZeroMemory(&t, sizeof t);
    if (!GetCommTimeouts(port_handle, &t)) return false;
    timeouts->ReadIntervalTimeout = t.ReadIntervalTimeout;
    timeouts->ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutMultiplier;
    timeouts->ReadTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
    timeouts->WriteTotalTimeoutMultiplier = t.WriteTotalTimeoutMultiplier;
    timeouts->WriteTotalTimeoutConstant = t.WriteTotalTimeoutConstant;
    return true;
}

bool port_set_timeouts(const PortTimeouts* timeouts) {
    COMMTIMEOUTS t;
    t.ReadIntervalTimeout = timeouts->ReadIntervalTimeout;
    t.ReadTotalTimeoutMultiplier = timeouts->ReadTotalTimeoutMultiplier;
    t.ReadTotalTimeoutConstant = timeouts->ReadTotalTimeoutConstant;
    t.WriteTotalTimeoutMultiplier = timeouts->WriteTotalTimeoutMultiplier;
    t.WriteTotalTimeoutConstant = timeouts->WriteTotalTimeoutConstant;
    return SetCommTimeouts(port_handle, &t) != 0;
}

bool port_read(void* buffer, uint32_t size, uint32_t* got) {
    DWORD n = 0;
    BOOL ok = ReadFile(port_handle, buffer, size, &n, NULL);
    *got = n;
    return ok != 0;
}

bool port_write(const void* buffer, uint32_t size, uint32_t* sent) {
    DWORD n = 0;
    BOOL ok = WriteFile(port_handle, buffer, size, &n, NULL);
    *sent = n;
    return ok != 0;
}

void sys_sleep(uint32_t milliseconds) { Sleep(milliseconds); }

uint32_t sys_last_error() { return GetLastError(); }

void port_close() {
    if (port_handle == INVALID_HANDLE_VALUE) return;
    CloseHandle(port_handle);
    port_handle = INVALID_HANDLE_VALUE;
}

const char* port_device() { return port_name; }

bool port_failure_advice(char* /*text*/, uint32_t /*size*/) { return false; }

void port_on_stop(void (*/*handler*/)(int signal)) {}
