// flashprog's number readers on arbitrary text: the conversions agree with
// the C library's strtoull/strtoll wherever those do not overflow, wrap to
// 32 bits where they do, and the line readers give their defaults for an
// empty line and the converted value of the 19 characters a line holds.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "flashprog_console.h"

namespace {

void Check(bool ok, const char* what, const std::string& text) {
    if (ok) return;
    std::fprintf(stderr, "%s on \"%s\"\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));

    uint32_t hex = 0x12345678;
    bool hexOk = ParseHex(text.c_str(), &hex);
    errno = 0;
    char* end = nullptr;
    unsigned long long wide = std::strtoull(text.c_str(), &end, 16);
    bool libOk = end != text.c_str();
    Check(hexOk == libOk, "hex: converted or not differs from strtoull", text);
    if (hexOk && errno != ERANGE) Check(hex == uint32_t(wide), "hex value differs from strtoull", text);
    if (!hexOk) Check(hex == 0x12345678, "hex: value written on failure", text);

    int32_t dec = 0x1234;
    bool decOk = ParseDecimal(text.c_str(), &dec);
    errno = 0;
    long long wideDec = std::strtoll(text.c_str(), &end, 10);
    libOk = end != text.c_str();
    Check(decOk == libOk, "decimal: converted or not differs from strtoll", text);
    if (decOk && errno != ERANGE)
        Check(dec == int32_t(uint32_t(uint64_t(wideDec))), "decimal value differs from strtoll", text);

    // The line readers, on the line as the console hands it over: without
    // CR, at most 19 characters.
    std::string line;
    for (char c : text)
        if (c != '\r') line += c;
    std::string held = line.substr(0, LineCapacity - 1);
    fuzzconsole::StartBoard();
    uint32_t expectHex = 0;
    ParseHex(held.c_str(), &expectHex);
    fuzzconsole::Script(line + "\r");
    Check(ReadHexLong() == expectHex, "ReadHexLong", text);
    fuzzconsole::Script(line + "\r");
    Check(ReadHexWord(0xBEEF) == (held.empty() ? 0xBEEF : uint16_t(expectHex)), "ReadHexWord", text);
    int32_t expectDec = 0;
    ParseDecimal(held.c_str(), &expectDec);
    fuzzconsole::Script(line + "\r");
    Check(ReadDecimal(-7) == (held.empty() ? -7 : int16_t(expectDec)), "ReadDecimal", text);
    fuzzconsole::TakeOutput();
    return 0;
}
