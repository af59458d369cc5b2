// Runs the real boardsim in a temporary folder of its own and plays the
// sender on its pseudo-terminal: raw line, flushed on open as a sender does,
// then the board reset so that its monitor signs on.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "run_program.h"

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

using testsupport::TempDir;

class Sim {
public:
    Sim() = default;
    ~Sim();
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    // Starts boardsim with --link, --events and --log in the folder plus
    // `args`, waits for its ready line. False when it did not come.
    bool start(const std::vector<std::string>& args = {});
    // Opens the line as a sender does (raw, then flush), presses the reset
    // button and reads the sign-on up to its second prompt. False when it
    // did not come, or more came.
    bool connect();
    // Opens the line raw (again, when it was open); flushes it too unless
    // told not to.
    bool open_line(bool flush = true);
    // Sets the speed of the host's end of the line (what a sender's
    // tcsetattr does); false for a speed termios has no code for.
    bool set_speed(uint32_t bits_per_second);
    // The board's reset button (SIGUSR1).
    void reset() const;

    const TempDir& dir() const { return dir_; }
    std::string link() const { return dir_.File("tty"); }
    pid_t pid() const { return pid_; }

    void send(const Bytes& bytes);
    void send(const std::string& text) { send(bytes_of(text)); }
    void send_byte(uint8_t b) { send(Bytes{b}); }

    // Reads until `count` bytes came or `timeout` passed.
    Bytes receive(size_t count, milliseconds timeout);
    // Reads until what came ends with `tail` or `timeout` passed.
    Bytes receive_until(const std::string& tail, milliseconds timeout);
    // Reads until the line has been quiet for `quiet`.
    Bytes receive_quiet(milliseconds quiet, milliseconds limit = milliseconds(5000));

    // The event lines written so far.
    std::vector<std::string> events() const;
    // Waits until an event line equals `line`; false after `timeout`.
    bool wait_event(const std::string& line, milliseconds timeout = milliseconds(3000)) const;
    Bytes log() const;

    // Waits for boardsim to end; its exit status, or -1 after `timeout`.
    int wait_exit(milliseconds timeout);
    // Sends SIGTERM and waits.
    int stop();

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int out_ = -1;  // boardsim's standard output
    int fd_ = -1;   // the line
};

// Runs boardsim with `args` to its end; its exit status (-1 when it had to
// be killed after `timeout`), and the start of what it wrote on standard
// error and output.
int run_boardsim(const std::vector<std::string>& args, milliseconds timeout, std::string* error_text = nullptr,
                 std::string* output_text = nullptr);

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
