// A pseudo-terminal whose slave side is romsend's COM1 and whose master
// side a test drives directly, playing the board.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

class PtyBoard {
public:
    // Opens a new pseudo-terminal; slave_path() names its slave side.
    PtyBoard();
    ~PtyBoard();
    PtyBoard(const PtyBoard&) = delete;
    PtyBoard& operator=(const PtyBoard&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& slave_path() const { return slave_path_; }
    int master() const { return master_; }

    void send(const Bytes& bytes);
    void send(const std::string& text) { send(bytes_of(text)); }
    void send_byte(uint8_t b) { send(Bytes{b}); }

    // Reads what arrives until `count` bytes have come or `timeout` passes.
    Bytes receive(size_t count, std::chrono::milliseconds timeout);
    // Reads until the line has been quiet for `quiet`.
    Bytes receive_until_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Reads until the bytes received end with `tail`, or `timeout` passes.
    // Returns everything read.
    Bytes receive_until(const Bytes& tail, std::chrono::milliseconds timeout);
    Bytes receive_until(const std::string& tail, std::chrono::milliseconds timeout) {
        return receive_until(bytes_of(tail), timeout);
    }

    // Closes the master side: the line hangs up.
    void hang_up();

private:
    int master_ = -1;
    std::string slave_path_;
};

// Sets ROMSEND_COM1 to the slave of a pseudo-terminal that lives for the
// whole test process and opens it as COM1 with configure_port(9600); the
// port can be opened only once per process. Returns that board.
PtyBoard& process_board();
