/*
 * A background thread copies bytes between a pseudo-terminal of its own and the board's line, and
 * mixes random bytes only into what the board sends. The constructor publishes the terminal under
 * the host link and starts the thread; the board's line stays closed until the first flush arrives
 * from the host side. One seeded generator, used by that thread alone, supplies both kinds of
 * noise.
 */
#include "noise_relay.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "monkey.h"

namespace robust {

namespace {

void MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

// Continues after partial writes and waits out a full line, since the board's descriptor is
// non-blocking. Any other error drops the rest silently.
void WriteAll(int fd, const uint8_t* bytes, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, bytes, n);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
            usleep(200);
            continue;
        }
        if (w <= 0) return;
        bytes += w;
        n -= size_t(w);
    }
}

}  // namespace

NoiseRelay::NoiseRelay(const std::string& hostLink, const std::string& boardLink, const NoiseSettings& settings)
    : settings_(settings), boardLink_(boardLink) {
    // On failure master_ stays or becomes -1, which ready() reports, and no thread starts.
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    MakeRaw(slave_);
    int on = 1;
    ioctl(master_, TIOCPKT, &on);  // flushes by the other side show up as packet flags
    unlink(hostLink.c_str());
    if (symlink(ttyname(slave_), hostLink.c_str()) != 0) {
        close(master_);
        master_ = -1;
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

NoiseRelay::~NoiseRelay() {
    // The thread must be joined before the descriptors it uses are closed.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (board_ >= 0) close(board_);
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

void NoiseRelay::Run() {
    Rng rng(settings_.seed);
    auto nextBurst = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.burstEveryMs);
    std::vector<uint8_t> out;
    while (!stop_) {
        struct pollfd fds[2] = {{master_, POLLIN, 0}, {board_, POLLIN, 0}};
        int n = board_ >= 0 ? 2 : 1;
        // The 5 ms limit lets a quiet line still notice stop_ and a due burst.
        poll(fds, nfds_t(n), 5);
        if (fds[0].revents & POLLIN) {
            // In packet mode a control byte leads each read, hence 4096 data bytes plus one.
            uint8_t buffer[4097];
            ssize_t r = read(master_, buffer, sizeof buffer);
            if (r > 0 && buffer[0] == TIOCPKT_DATA) {
                if (board_ >= 0) WriteAll(board_, buffer + 1, size_t(r - 1));
            } else if (r > 0 && (buffer[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE))) {
                // romsend opened and flushed its port: open (or flush) the
                // board's line the same way, which makes it sign on again.
                if (board_ < 0) {
                    board_ = open(boardLink_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                    if (board_ >= 0) MakeRaw(board_);
                }
                if (board_ >= 0) tcflush(board_, TCIOFLUSH);
            }
        }
        if (board_ >= 0 && (fds[1].revents & POLLIN)) {
            uint8_t buffer[4096];
            ssize_t r = read(board_, buffer, sizeof buffer);
            out.clear();
            for (ssize_t i = 0; i < r; i++) {
                // A rate of 0.01 gives a limit of 10000 in 1000000, so about one byte in a hundred
                // gets noise before it.
                if (settings_.ratePerByte > 0 && rng.Below(1000000) < uint32_t(settings_.ratePerByte * 1e6)) {
                    out.push_back(uint8_t(rng.Next()));
                    noise_++;
                }
                out.push_back(buffer[i]);
            }
            if (!out.empty()) WriteAll(master_, out.data(), out.size());
        }
        if (board_ >= 0 && settings_.burstBytes && std::chrono::steady_clock::now() >= nextBurst) {
            out.clear();
            for (unsigned i = 0; i < settings_.burstBytes; i++) out.push_back(uint8_t(rng.Next()));
            WriteAll(master_, out.data(), out.size());
            noise_ += settings_.burstBytes;
            // Counted from now, so a late burst is not followed by catch-up bursts.
            nextBurst = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.burstEveryMs);
        }
    }
}

}  // namespace robust
