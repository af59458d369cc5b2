/*
 * Opens the master side of a pseudo-terminal and moves bytes over it under time limits, so that a
 * test can play the device at the other end. The master is non-blocking, so sending and receiving
 * wait in poll and then transfer whatever is ready. A negative descriptor marks a board that
 * failed to open or was hung up. One shared board is tied to COM1 through an environment variable,
 * which is set before the port is opened.
 */
#include "pty_board.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "port.h"
#include "serial.h"

using namespace std::chrono;

PtyBoard::PtyBoard() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return;
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        close(master_);
        master_ = -1;
        return;
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        close(master_);
        master_ = -1;
        return;
    }
    slave_path_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyBoard::~PtyBoard() { hang_up(); }

void PtyBoard::hang_up() {
    if (master_ >= 0) close(master_);
    master_ = -1;
}

void PtyBoard::send(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            // No room, or an interrupted call: wait up to 100 ms and go on from `done`.
            pollfd p = {master_, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
}

static Bytes read_some(int fd, int wait_ms) {
    Bytes out;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0 || !(p.revents & POLLIN)) return out;
    uint8_t buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) out.assign(buffer, buffer + n);
    return out;
}

Bytes PtyBoard::receive(size_t count, milliseconds timeout) {
    Bytes out;
    auto end = steady_clock::now() + timeout;
    while (out.size() < count) {
        auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
        if (left <= 0) break;
        // Never read past `count`: the rest stays for the next call.
        pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0 || !(p.revents & POLLIN)) continue;
        uint8_t buffer[4096];
        size_t want = std::min(sizeof buffer, count - out.size());
        ssize_t n = read(master_, buffer, want);
        if (n > 0) out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

Bytes PtyBoard::receive_until_quiet(milliseconds quiet, milliseconds limit) {
    Bytes out;
    auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
        // Empty means that no byte came for `quiet`. `limit` is tested only between reads, so the
        // call can overrun it by one quiet period.
        Bytes got = read_some(master_, static_cast<int>(quiet.count()));
        if (got.empty()) break;
        out.insert(out.end(), got.begin(), got.end());
    }
    return out;
}

Bytes PtyBoard::receive_until(const Bytes& tail, milliseconds timeout) {
    Bytes out;
    auto end = steady_clock::now() + timeout;
    while (true) {
        // The size test comes first, so that the start of the comparison cannot lie before the
        // buffer.
        if (out.size() >= tail.size() && std::equal(tail.begin(), tail.end(), out.end() - static_cast<long>(tail.size())))
            break;
        auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0 || !(p.revents & POLLIN)) continue;
        uint8_t b;
        // Single bytes, so that whatever follows `tail` stays for the next call.
        if (read(master_, &b, 1) == 1) out.push_back(b);
    }
    return out;
}

PtyBoard& process_board() {
    // Built on the first call and never deleted, which keeps the line up between tests.
    static PtyBoard* board = [] {
        auto* b = new PtyBoard();
        if (b->ok()) {
            setenv("ROMSEND_COM1", b->slave_path().c_str(), 1);
            // Hanging up makes ok() false, which is how a caller learns of the failure.
            if (!port_open("COM1") || configure_port(9600) != 0) b->hang_up();
        }
        return b;
    }();
    return *board;
}
