// The board's end of the serial line: a pseudo-terminal whose slave side is
// reached through a symbolic link. Models a line of a given bit rate in both
// directions (10 bits a byte), byte errors and drops on what is received,
// and silence.
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"

namespace boardsim {

struct LineSettings {
    uint32_t baud = 0;  // 0: bytes move as fast as the pseudo-terminal takes them
    double error_rate = 0;
    double send_error_rate = 0;  // bits flipped in what the board sends
    double drop_rate = 0;
    uint64_t seed = 1;
};

class Line {
public:
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line();

    // Creates the pseudo-terminal, sets the slave to a raw 9600 8N1 line and
    // points `link` at it (a link already there is replaced). False with a
    // message on failure.
    bool Open(const std::string& link, const LineSettings& settings, std::string& error);
    // Removes the link when it still leads to this line.
    void RemoveLink();

    int MasterFd() const { return master_; }
    const std::string& slave_name() const { return slave_name_; }

    // Raw bytes received are appended to this file as they come.
    bool OpenLog(const std::string& path, std::string& error);

    // Queues bytes to send; with a bit rate each byte leaves after its
    // predecessor and reaches the other side one byte time later.
    void Send(std::string_view bytes);
    void SendByte(uint8_t b) { Send(std::string_view(reinterpret_cast<const char*>(&b), 1)); }
    // Queues one byte that reaches the other side at `due` (the board's
    // UART times its frames itself).
    void SendAt(uint8_t byte, Time due);
    // While set (a program's UART has the line), bytes received are paced
    // at this byte time instead of --baud's; zero: --baud's again.
    void set_pace(Clock::duration byte_time) { pace_ = byte_time; }
    // The speed the host set on its end of the line (bit/s; 0 when unknown).
    uint32_t HostSpeed() const;
    // A byte as it comes out when the two ends' speeds differ: a
    // deterministic function of the seed and of how many came before.
    uint8_t Garble(uint8_t byte);
    void set_silent(bool silent) { silent_ = silent; }
    // Forgets every byte not yet sent.
    void DiscardOutput() {
        out_.clear();
        out_free_ = Time{};
        blocked_ = false;
    }

    // Reads what the pseudo-terminal holds (call when it is readable).
    void ReadAvailable(Time now);
    // The next received byte, after faults; `arrival` is when the line
    // delivers it (later than now when the line is paced).
    bool NextInput(uint8_t& byte, Time& arrival);
    // The moment the board acts at: bytes sent now start leaving then (the
    // arrival of the byte being answered, or the time of a timer). Without
    // it, the present.
    void set_act_time(Time t) { act_time_ = t; }
    // Writes every queued byte that is due.
    void WriteDue(Time now);

    // When the next byte to send falls due.
    Time NextDeadline() const;
    bool WantsWrite() const { return blocked_; }

    // True once after the other side flushed its end of the line (which a
    // sender does when it opens the port).
    bool TakeHostFlush() {
        bool f = host_flush_;
        host_flush_ = false;
        return f;
    }

private:
    struct Timed {
        uint8_t byte;
        Time due;
    };

    Clock::duration ByteTime() const;
    // --send-error-rate's fault on one byte the board sends.
    uint8_t SendFault(uint8_t byte);

    int master_ = -1;
    int slave_ = -1;  // kept open so the master never sees a hang-up
    std::string link_;
    std::string slave_name_;
    int log_fd_ = -1;
    LineSettings settings_;
    std::mt19937_64 rng_;
    std::mt19937_64 send_rng_;   // --send-error-rate
    std::mt19937_64 garble_rng_; // speed mismatches
    Clock::duration pace_{};
    std::deque<Timed> in_;
    std::deque<Timed> out_;
    Time in_free_{};
    Time act_time_{};
    Time out_free_{};
    bool silent_ = false;
    bool blocked_ = false;
    bool host_flush_ = false;
};

}  // namespace boardsim
