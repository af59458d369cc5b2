// Drives romsend's port layer (port_win32.cpp) and configure_port on COM1,
// one action per run, and prints what it saw as plain "key values" lines:
//
//   port_check configure     set distinct time-outs, configure_port twice,
//                            print the codes, the line and the time-outs
//   port_check echo N        configure, then send back every byte read
//                            until N bytes went back (or the line is quiet)
//   port_check idle K        configure, then time K one-byte reads on a
//                            silent line
//
// Exit status 0 when the action ran, 2 when COM1 could not be used.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "port.h"
#include "serial.h"

namespace {

bool open_and_configure() {
    if (!port_open("COM1")) {
        printf("open-failed %u\n", sys_last_error());
        return false;
    }
    int code = configure_port(9600);
    if (code != 0) {
        printf("configure-failed %d\n", code);
        return false;
    }
    return true;
}

int do_configure() {
    if (!port_open("COM1")) {
        printf("open-failed %u\n", sys_last_error());
        return 2;
    }
    // Values configure_port must leave alone.
    PortTimeouts before = {1, 2, 7, 3, 5};
    if (!port_set_timeouts(&before)) {
        printf("set-timeouts-failed %u\n", sys_last_error());
        return 2;
    }
    int first = configure_port(9600);
    int second = configure_port(9600);
    printf("configure %d %d\n", first, second);
    PortLine line;
    if (port_get_line(&line)) {
        printf("line %u %u %u %u %d\n", line.BaudRate, line.ByteSize, line.Parity, line.StopBits,
               line.fNull ? 1 : 0);
    }
    PortTimeouts t;
    if (port_get_timeouts(&t)) {
        printf("timeouts %u %u %u %u %u\n", t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier,
               t.ReadTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant);
    }
    return 0;
}

int do_echo(unsigned count) {
    if (!open_and_configure()) return 2;
    unsigned echoed = 0;
    unsigned quiet = 0;  // empty reads in a row, about 10 ms each
    unsigned failed = 0;
    while (echoed < count && quiet < 1000) {
        uint8_t byte;
        uint32_t got = 0;
        if (!port_read(&byte, 1, &got)) ++failed;
        if (got == 0) {
            ++quiet;
            continue;
        }
        quiet = 0;
        uint32_t sent = 0;
        if (!port_write(&byte, 1, &sent) || sent != 1) ++failed;
        ++echoed;
    }
    printf("echoed %u failed %u\n", echoed, failed);
    return 0;
}

int do_idle(unsigned count) {
    if (!open_and_configure()) return 2;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> us;
    unsigned bytes = 0;
    for (unsigned i = 0; i < count; ++i) {
        uint8_t byte;
        uint32_t got = 0;
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        port_read(&byte, 1, &got);
        QueryPerformanceCounter(&end);
        bytes += got;
        us.push_back(static_cast<double>(end.QuadPart - start.QuadPart) * 1e6 /
                     static_cast<double>(frequency.QuadPart));
    }
    std::sort(us.begin(), us.end());
    printf("idle reads %u bytes %u median_us %.0f min_us %.0f max_us %.0f\n", count, bytes, us[us.size() / 2],
           us.front(), us.back());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 2 && strcmp(argv[1], "configure") == 0) return do_configure();
    if (argc == 3 && strcmp(argv[1], "echo") == 0) return do_echo(static_cast<unsigned>(atoi(argv[2])));
    if (argc == 3 && strcmp(argv[1], "idle") == 0) {
        unsigned n = static_cast<unsigned>(atoi(argv[2]));
        if (n > 0) return do_idle(n);
    }
    printf("usage: port_check configure | echo N | idle K\n");
    return 1;
}
