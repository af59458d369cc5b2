// Win32 implementation of the port layer: COM1 through KERNEL32.
//
// The DCB and COMMTIMEOUTS read by GetCommState and GetCommTimeouts are kept
// here, so that SetCommState and SetCommTimeouts write back every field the
// caller does not know about (flow control, handshake lines, special
// characters, limits) exactly as the port reported it.
#include "port.h"

#include <windows.h>

#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HANDLE port_handle = INVALID_HANDLE_VALUE;
char port_name[32] = "";
HANDLE event_handle = INVALID_HANDLE_VALUE;

// The number n of "COMn" (any case), 1 to 256; 0 for anything else.
int com_number(const char* text) {
    if (_strnicmp(text, "COM", 3) != 0 || text[3] < '1' || text[3] > '9') return 0;
    char* end = nullptr;
    long n = strtol(text + 3, &end, 10);
    return *end == '\0' && n >= 1 && n <= 256 ? static_cast<int>(n) : 0;
}

// The port named by --port (port_choose); null: ROMSEND_COM1 decides.
const char* chosen_setting = nullptr;

// The line settings from the last successful GetCommState.
DCB port_dcb;
bool have_dcb = false;

}  // namespace

const char* port_device_for(const char* name) {
    static char device[32];
    int n = com_number(name);
    if (n == 1) {
        // COM1 is the port --port or ROMSEND_COM1 names, when one is given.
        const char* setting = chosen_setting != nullptr ? chosen_setting : getenv("ROMSEND_COM1");
        if (setting != nullptr) {
            n = setting[0] != '\0' ? com_number(setting) : 0;
            if (n == 0) return nullptr;
        }
    }
    if (n == 0) return name;
    // From COM10 on, CreateFileA knows the port only by its device name.
    snprintf(device, sizeof device, n >= 10 ? "\\\\.\\COM%d" : "COM%d", n);
    return device;
}

bool port_open(const char* name) {
    const char* device = port_device_for(name);
    if (device == nullptr) {
        port_name[0] = '\0';
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    snprintf(port_name, sizeof port_name, "%s", device);
    // Share mode 0: the port is ours alone while the process runs.
    HANDLE h = CreateFileA(port_name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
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

bool port_change_speed(uint32_t bits_per_second) {
    // The bytes written so far go out at the speed they were written for.
    FlushFileBuffers(port_handle);
    if (!have_dcb) {
        PortLine current;
        if (!port_get_line(&current)) return false;
    }
    DCB dcb = port_dcb;
    dcb.BaudRate = bits_per_second;
    if (!SetCommState(port_handle, &dcb)) return false;
    port_dcb = dcb;
    return true;
}

bool port_takes_speed(uint32_t bits_per_second) {
    struct Settable {
        uint32_t rate;
        DWORD bit;
    };
    static const Settable kSettable[] = {{9600, BAUD_9600},   {19200, BAUD_19200},   {38400, BAUD_38400},
                                         {57600, BAUD_57600}, {115200, BAUD_115200}};
    COMMPROP properties;
    ZeroMemory(&properties, sizeof properties);
    // A driver that does not say what it can do is taken at its word by
    // SetCommState: the standard speeds are tried.
    if (!GetCommProperties(port_handle, &properties) || properties.dwSettableBaud == 0) return bits_per_second <= 115200;
    for (const Settable& s : kSettable)
        if (s.rate == bits_per_second && (properties.dwSettableBaud & s.bit) != 0) return true;
    // Any speed the driver is asked for.
    return (properties.dwSettableBaud & BAUD_USER) != 0;
}

void sys_sleep(uint32_t milliseconds) { Sleep(milliseconds); }

uint32_t sys_last_error() { return GetLastError(); }

uint32_t sys_clock_ms() { return GetTickCount(); }

void port_close() {
    if (port_handle == INVALID_HANDLE_VALUE) return;
    CloseHandle(port_handle);
    port_handle = INVALID_HANDLE_VALUE;
}

const char* port_device() { return port_name; }

void port_choose(const char* setting) { chosen_setting = setting; }

bool port_low_latency_refused() { return false; }

int port_stop_requested() { return 0; }

void port_failure_advice(char* text, uint32_t size) {
    const DWORD error = GetLastError();
    const char* setting = getenv("ROMSEND_COM1");
    const char* chosen = chosen_setting != nullptr ? "chosen by --port"
                         : setting != nullptr && setting[0] != '\0'
                             ? "chosen by ROMSEND_COM1"
                             : "the default; --port or ROMSEND_COM1 chooses another, e.g. set ROMSEND_COM1=COM5";
    const char* fix;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            fix = "no such port: is the serial adapter plugged in, and is this its number (Device Manager, Ports)?";
            break;
        case ERROR_ACCESS_DENIED: fix = "busy: another program holds the port (a terminal program?)"; break;
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED: fix = "not a serial port"; break;
        default: fix = "the system refused the port"; break;
    }
    snprintf(text, size, "COM1 is %s (%s): %s", port_name, chosen, fix);
}

FILE* file_open_regular(const char* path, int64_t* length, int* error) {
    FILE* stream = fopen(path, "rb");
    if (stream == nullptr) {
        *error = errno;
        return nullptr;
    }
    struct _stat64 st;
    if (_fstat64(_fileno(stream), &st) != 0) {
        *error = errno;
        fclose(stream);
        return nullptr;
    }
    if ((st.st_mode & _S_IFMT) != _S_IFREG) {
        *error = (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : kNotRegularFile;
        fclose(stream);
        return nullptr;
    }
    *length = static_cast<int64_t>(st.st_size);
    return stream;
}

bool file_same(FILE* a, FILE* b) {
    // One file: the same volume and the same file index.
    BY_HANDLE_FILE_INFORMATION ia, ib;
    HANDLE ha = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(a)));
    HANDLE hb = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(b)));
    if (!GetFileInformationByHandle(ha, &ia) || !GetFileInformationByHandle(hb, &ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

bool event_sink_open(const char* setting) {
    HANDLE h = INVALID_HANDLE_VALUE;
    if (strncmp(setting, "fd:", 3) == 0) {
        // A descriptor of the C runtime, as a parent hands it down.
        char* end = nullptr;
        long n = strtol(setting + 3, &end, 10);
        if (setting[3] < '0' || setting[3] > '9' || *end != '\0' || n > 1000000) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        h = reinterpret_cast<HANDLE>(_get_osfhandle(static_cast<int>(n)));
        if (h == INVALID_HANDLE_VALUE) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
    } else {
        h = CreateFileA(setting, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, NULL);
        if (h == INVALID_HANDLE_VALUE) return false;
    }
    event_handle = h;
    return true;
}

// Windows gives no way to ask a pipe for room: the write goes out at once
// and may wait for a reader that is slow.
int event_sink_try_write(const char* text, uint32_t size) {
    if (event_handle == INVALID_HANDLE_VALUE) return 0;
    DWORD n = 0;
    if (!WriteFile(event_handle, text, size, &n, NULL)) return -1;
    return static_cast<int>(n);
}

bool event_sink_wait() {
    Sleep(10);
    return true;
}

void port_on_stop(void (*/*handler*/)(int signal)) {}
