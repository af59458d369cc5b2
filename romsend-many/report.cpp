#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "shown_text.h"
#include "signal_names.h"
#include "torvane_version.h"

namespace many {

namespace {

std::string Number(long v) { return std::to_string(v); }

// Seconds as the report gives them: a board's time to one decimal, a
// limit as it was typed (at most ten digits).
std::string Seconds(double v, bool one_decimal) {
    char text[48];
    if (one_decimal) std::snprintf(text, sizeof text, "%.1f", v);
    else std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

std::string StringOrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

// An object's fields, one a line at an indent.
class Fields {
public:
    explicit Fields(int indent) : indent_(indent) {}
    Fields& Add(const char* name, const std::string& json_value) {
        if (!text_.empty()) text_ += ",\n";
        text_ += std::string(static_cast<size_t>(indent_), ' ') + "\"" + name + "\": " + json_value;
        return *this;
    }
    std::string Object() const {
        return "{\n" + text_ + "\n" + std::string(static_cast<size_t>(indent_ - 2), ' ') + "}";
    }

private:
    int indent_;
    std::string text_;
};

std::string Array(const std::vector<std::string>& json_values, int indent) {
    if (json_values.empty()) return "[]";
    std::string out = "[\n";
    for (size_t i = 0; i < json_values.size(); ++i)
        out += std::string(static_cast<size_t>(indent), ' ') + json_values[i] + (i + 1 < json_values.size() ? ",\n" : "\n");
    return out + std::string(static_cast<size_t>(indent - 2), ' ') + "]";
}

WallClock::time_point WallTime(const RunRecord& run, Clock::time_point moment) {
    return run.started_wall + std::chrono::duration_cast<WallClock::duration>(moment - run.started);
}

std::string BoardObject(const RunRecord& run, const BenchPort& b) {
    std::vector<std::string> warnings;
    for (const std::string& w : b.warnings) warnings.push_back(JsonString(w));
    Fields f(6);
    f.Add("port", JsonString(b.port))
        .Add("real_path", StringOrNull(b.real_path))
        .Add("serial", StringOrNull(b.serial))
        .Add("outcome", JsonString(OutcomeWord(b.outcome)))
        .Add("exit_status", b.exit_status >= 0 ? Number(b.exit_status) : "null")
        .Add("signal", b.end_signal != 0 ? JsonString(SignalName(b.end_signal)) : "null")
        .Add("started", JsonString(IsoTime(WallTime(run, b.started))))
        .Add("ended", JsonString(IsoTime(WallTime(run, b.ended))))
        .Add("seconds", Seconds(b.Seconds(b.ended), true))
        .Add("resends", Number(b.resends))
        .Add("log", JsonString(b.log))
        .Add("romsend_version", StringOrNull(b.romsend_version))
        .Add("phase", JsonString(BenchPort::PhaseName(b.last_phase)))
        .Add("done", Number(b.done))
        .Add("of", Number(b.of))
        .Add("packets_taken", Number(b.packets_taken))
        .Add("packets", Number(b.work.packets))
        .Add("confirmed", Fields(8)
                              .Add("dorn", b.dorn_confirmed ? "true" : "false")
                              .Add("stream", b.stream_confirmed ? "true" : "false")
                              .Add("reset", b.reset_confirmed ? "true" : "false")
                              .Object())
        .Add("warnings", Array(warnings, 8))
        .Add("reason", JsonString(b.reason));
    return f.Object();
}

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

std::string IsoTime(WallClock::time_point moment) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    long millis = static_cast<long>(ms % 1000);
    if (millis < 0) millis += 1000, --seconds;
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[32], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);  // "+0100": written "+01:00"
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03ld%.3s:%.2s", date, millis, zone, zone + 3);
    return text;
}

std::string ReportText(const RunRecord& run, const std::vector<BenchPort>& boards) {
    std::vector<std::string> command_line, files, entries;
    for (const std::string& word : run.command_line) command_line.push_back(JsonString(word));
    for (const SnapshotFile& file : run.files)
        files.push_back(Fields(8)
                            .Add("role", JsonString(file.role))
                            .Add("path", JsonString(file.given_path))
                            .Add("size", std::to_string(file.size))
                            .Add("sha256", JsonString(file.sha256))
                            .Object());
    long loaded = 0, verify = 0;
    std::string romsend_version;
    for (const BenchPort& b : boards) {
        loaded += b.outcome == Outcome::Loaded;
        verify += b.outcome == Outcome::Verify;
        if (romsend_version.empty()) romsend_version = b.romsend_version;
        entries.push_back(BoardObject(run, b));
    }
    const long count = static_cast<long>(boards.size());
    Fields r(4);
    r.Add("started", JsonString(IsoTime(run.started_wall)))
        .Add("ended", JsonString(IsoTime(run.ended_wall)))
        .Add("host", JsonString(run.host))
        .Add("user", JsonString(run.user))
        .Add("romsend_many_version", JsonString(TORVANE_VERSION))
        .Add("romsend", JsonString(run.romsend))
        .Add("romsend_version", StringOrNull(romsend_version))
        .Add("limits", Fields(6)
                           .Add("sign_on_seconds", Seconds(run.sign_on_limit, false))
                           .Add("stall_seconds", Seconds(run.stall_limit, false))
                           .Object())
        .Add("command_line", Array(command_line, 6))
        .Add("files", Array(files, 6))
        .Add("folder", JsonString(run.folder))
        .Add("signal", run.stop_signal != 0 ? JsonString(SignalName(run.stop_signal)) : "null")
        .Add("counts", Fields(6)
                           .Add("boards", Number(count))
                           .Add("loaded", Number(loaded))
                           .Add("verify", Number(verify))
                           .Add("failed", Number(count - loaded - verify))
                           .Object())
        .Add("exit_status", Number(run.exit_status));
    Fields top(2);
    top.Add("run", r.Object()).Add("boards", Array(entries, 4));
    return top.Object() + "\n";
}

bool WriteReport(const std::string& path, const std::string& text, std::string& error) {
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
