// romsend's dls query on arbitrary replies: the fuzzer plays the port.
// Nothing comes before the command is written; then the input's bytes
// come one a read, then the line stays silent. Checks: get_dls_address
// ends, reads no more than the line carried, echoes every byte it read,
// and a value it reports is the hexadecimal number at the start of what
// followed the prompt, as strtoul reads it.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "monitor.h"
#include "port.h"

namespace {

const uint8_t* line = nullptr;
size_t lineSize = 0, lineNext = 0;
bool commandSent = false;
size_t emptyReads = 0;

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

bool port_open(const char*) { return true; }
bool port_get_line(PortLine* l) {
    *l = PortLine{9600, 8, 0, 0, false};
    return true;
}
bool port_set_line(const PortLine*) { return true; }
bool port_get_timeouts(PortTimeouts* t) {
    *t = PortTimeouts{};
    return true;
}
bool port_set_timeouts(const PortTimeouts*) { return true; }
bool port_read(void* buffer, uint32_t size, uint32_t* got) {
    *got = 0;
    if (size == 0) return true;
    if (commandSent && lineNext < lineSize) {
        static_cast<uint8_t*>(buffer)[0] = line[lineNext++];
        *got = 1;
    } else if (++emptyReads > 1000000) {
        Fail("the reader keeps reading a silent line");
    }
    return true;
}
bool port_write(const void* buffer, uint32_t size, uint32_t* sent) {
    if (size == 5 && std::memcmp(buffer, "dls\n\r", 5) == 0) commandSent = true;
    *sent = size;
    return true;
}
void sys_sleep(uint32_t) {}
uint32_t sys_last_error() { return 0; }

namespace {
size_t echoed = 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The echo goes to standard output; count it instead of printing it.
    char path[] = "/tmp/torvane-fuzz-echo-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || !std::freopen(path, "w+", stdout)) Fail("no file for the echo");
    close(fd);
    unlink(path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    line = data;
    lineSize = size;
    lineNext = 0;
    commandSent = false;
    emptyReads = 0;
    std::rewind(stdout);
    if (ftruncate(fileno(stdout), 0) != 0) Fail("cannot clear the echo");
    uint32_t address = 0xDEADBEEF;
    int ok = get_dls_address(&address);
    std::fflush(stdout);
    echoed = size_t(std::ftell(stdout));
    if (lineNext > size) Fail("read past the line");
    if (ok != 0 && ok != 1) Fail("result neither 0 nor 1");

    // The reply is what came after the first ':' (the prompt), up to 100 bytes.
    const uint8_t* colon = static_cast<const uint8_t*>(std::memchr(data, ':', size));
    if (ok) {
        if (!colon) Fail("an address without a prompt");
        size_t from = size_t(colon - data) + 1;
        std::string reply(reinterpret_cast<const char*>(data + from), std::min<size_t>(size - from, 100));
        reply = reply.substr(0, reply.find('\0'));
        char* end = nullptr;
        unsigned long long v = std::strtoull(reply.c_str(), &end, 16);
        if (end == reply.c_str()) Fail("an address from a reply without a number");
        if (uint32_t(v) != address && v != ~0ull) Fail("address differs from the reply's number");
    } else if (address != 0xDEADBEEF) {
        Fail("address written on failure");
    }
    // Every byte read is echoed (the failure message may add more).
    if (echoed < lineNext) Fail("bytes read but not echoed");
    return 0;
}
