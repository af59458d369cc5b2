#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "signal_names.h"

namespace many {

namespace {

// Length of the UTF-8 sequence at text[at] (1 to 4), or 0 when the bytes
// there are not one: overlong forms, surrogates and values above 10FFFFH
// are not.
size_t Utf8Length(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length;
    unsigned value;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07;
    else return 0;
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = value << 6 | (byte(at + i) & 0x3F);
    }
    if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (length == 4 && (value < 0x10000 || value > 0x10FFFF)))
        return 0;
    return length;
}

void AppendField(std::string& out, const char* name, const std::string& json_value, bool last = false) {
    out += "    \"";
    out += name;
    out += "\": ";
    out += json_value;
    out += last ? "\n" : ",\n";
}

std::string Number(long v) { return std::to_string(v); }

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (c >= 0x80 && Utf8Length(text, i) > 0) {
            const size_t n = Utf8Length(text, i);
            out.append(text, i, n);
            i += n;
        } else {
            // Control characters, DEL, and a byte that is not UTF-8.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++i;
        }
    }
    return out + "\"";
}

std::string ReportText(const std::vector<BenchPort>& boards) {
    std::string out = "[\n";
    for (size_t i = 0; i < boards.size(); ++i) {
        const BenchPort& b = boards[i];
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", b.Seconds(b.ended));
        out += "  {\n";
        AppendField(out, "port", JsonString(b.port));
        AppendField(out, "outcome", JsonString(OutcomeWord(b.outcome)));
        AppendField(out, "exit_status", b.exit_status >= 0 ? Number(b.exit_status) : "null");
        AppendField(out, "signal", b.end_signal != 0 ? JsonString(SignalName(b.end_signal)) : "null");
        AppendField(out, "seconds", seconds);
        AppendField(out, "resends", Number(b.resends));
        AppendField(out, "log", JsonString(b.log));
        AppendField(out, "phase", JsonString(BenchPort::PhaseName(b.last_phase)));
        AppendField(out, "done", Number(b.done));
        AppendField(out, "of", Number(b.of));
        AppendField(out, "packets_taken", Number(b.packets_taken));
        AppendField(out, "packets", Number(b.work.packets));
        AppendField(out, "reason", JsonString(b.reason), true);
        out += i + 1 < boards.size() ? "  },\n" : "  }\n";
    }
    return out + "]\n";
}

bool WriteReport(const std::string& path, const std::vector<BenchPort>& boards, std::string& error) {
    const std::string text = ReportText(boards);
    const std::string temporary = path + ".part";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = temporary + ": " + std::strerror(errno);
        return false;
    }
    size_t at = 0;
    while (at < text.size()) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = temporary + ": " + std::strerror(errno);
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        at += static_cast<size_t>(n);
    }
    if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace many
