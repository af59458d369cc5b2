/*
 * Launches boardsim as a child process, either for one run to its end or as a Sim that tests talk
 * to over a non-blocking terminal line. A Sim has to be started before it is connected, and its
 * line opened before bytes are sent or received. Its behaviour is seen by two routes: the bytes on
 * the line, and the event and log files in its folder, which are read afresh at each call. Once
 * wait_exit has collected the child's status, pid_ is cleared so that no later call signals that
 * process number.
 */
#include "sim_process.h"

#include "boardsim_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono;

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

static pid_t spawn(const std::vector<std::string>& args, int* out_fd, int* err_fd) {
    return testsupport::SpawnBoardsim(BOARDSIM_PROGRAM, args, out_fd, err_fd);
}

// Polls every 5 ms and reaps the child when it has ended. A normal end gives its exit status, an
// end by signal 128 plus the number, so SIGKILL (9) gives 137. After -1 the child is still to be
// reaped by the caller.
static int wait_for(pid_t pid, milliseconds timeout) {
    auto end = steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

int run_boardsim(const std::vector<std::string>& args, milliseconds timeout, std::string* error_text,
                 std::string* output_text) {
    int out, err;
    pid_t pid = spawn(args, &out, &err);
    if (pid < 0) return -1;
    int status = wait_for(pid, timeout);
    if (status < 0) {
        // The timed-out child is killed and reaped here, so both reads below come after its end;
        // the status returned stays -1, not 137.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (error_text != nullptr) {
        char buffer[4096];
        // One read, so at most 4096 bytes; when nothing was written the caller's string keeps its
        // old value.
        ssize_t n = read(err, buffer, sizeof buffer);
        if (n > 0) error_text->assign(buffer, static_cast<size_t>(n));
    }
    if (output_text != nullptr) {
        char buffer[8192];
        ssize_t n = read(out, buffer, sizeof buffer);
        if (n > 0) output_text->assign(buffer, static_cast<size_t>(n));
    }
    close(out);
    close(err);
    return status;
}

// boardsim is killed and reaped in this body, before the member dir_ is destroyed, so it no longer
// uses the folder by then.
Sim::~Sim() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

bool Sim::start(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--link", link(), "--events", dir_.File("events"), "--log", dir_.File("log")};
    all.insert(all.end(), args.begin(), args.end());
    int err;
    pid_ = spawn(all, &out_, &err);
    close(err);
    if (pid_ < 0) return false;
    return testsupport::WaitForReadyLine(out_, link(), 5000);
}

bool Sim::open_line(bool flush) {
    // Opened again: the earlier descriptor goes once the new one is open,
    // so that the line is never left without one.
    const int earlier = fd_;
    // O_NONBLOCK makes reads and writes return at once, which is why the send and receive methods
    // wait with poll. O_NOCTTY keeps the line from becoming the test's controlling terminal.
    fd_ = open(link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (earlier >= 0) close(earlier);
    if (fd_ < 0) return false;
    termios t;
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd_, TCSANOW, &t);
    // Drops both input not yet read and output not yet sent.
    if (flush) tcflush(fd_, TCIOFLUSH);
    return true;
}

bool Sim::connect() {
    if (!open_line()) return false;
    // As a user does: the sender waits on the line, then the board's reset
    // button makes the monitor sign on.
    reset();
    const std::string signon = "\r\nTorvane boot monitor\r\n:\r\n:";
    std::string got = text_of(receive_until(signon, seconds(3)));
    if (got.size() < signon.size() || got.compare(got.size() - signon.size(), signon.size(), signon) != 0) return false;
    // The sign-on boardsim wrote when it started may still reach the line
    // after the flush (the pseudo-terminal moves bytes on later); the one
    // the reset brings then follows it. On a busy machine the first may be
    // all that came so far, before boardsim has even taken the reset: the
    // quiet wait begins once the reset's sign-on has been made.
    const auto until = steady_clock::now() + seconds(3);
    // The event file covers the whole run, so on a first connect two sign-ons mean the one at
    // start and the one from this reset.
    auto sign_ons = [&] {
        const std::vector<std::string> e = events();
        return std::count(e.begin(), e.end(), std::string("monitor sign-on"));
    };
    while (sign_ons() < 2 && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
    std::string more = text_of(receive_quiet(milliseconds(100)));
    // Empty means the flush had removed the start-up sign-on; one further copy means that the
    // first one read was the start-up's and this is the reset's.
    return more.empty() || more == signon;
}

bool Sim::set_speed(uint32_t bits_per_second) {
    speed_t code;
    switch (bits_per_second) {
    case 9600: code = B9600; break;
    case 19200: code = B19200; break;
    case 38400: code = B38400; break;
    case 57600: code = B57600; break;
    case 115200: code = B115200; break;
    default: return false;
    }
    // The current settings are read first so that only the speeds change and the raw mode from
    // open_line stays.
    termios t;
    if (tcgetattr(fd_, &t) != 0) return false;
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    return tcsetattr(fd_, TCSANOW, &t) == 0;
}

// Only sends the signal: boardsim may act on it after this returns, so callers wait for its
// sign-on or event.
void Sim::reset() const {
    if (pid_ > 0) kill(pid_, SIGUSR1);
}

// Repeats after short writes until all bytes are taken. A full line (EAGAIN) is waited on for up
// to 100 ms at a time with no overall limit; another error ends the call with the rest unsent.
void Sim::send(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pollfd p = {fd_, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
}

Bytes Sim::receive(size_t count, milliseconds timeout) {
    Bytes out;
    auto end = steady_clock::now() + timeout;
    while (out.size() < count) {
        auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p = {fd_, POLLIN, 0};
        // A poll that timed out or was interrupted goes round again, where the time left decides.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        uint8_t buffer[4096];
        // Never asks for more than is still missing, so bytes beyond count stay on the line for
        // the next call.
        ssize_t n = read(fd_, buffer, std::min(sizeof buffer, count - out.size()));
        if (n > 0) out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

Bytes Sim::receive_until(const std::string& tail, milliseconds timeout) {
    Bytes out;
    auto end = steady_clock::now() + timeout;
    auto ends_with_tail = [&] {
        return out.size() >= tail.size() && std::equal(tail.begin(), tail.end(), out.end() - static_cast<long>(tail.size()),
                                                       [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
    };
    while (!ends_with_tail()) {
        auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        uint8_t b;
        // One byte at a time, so that nothing after the tail is taken from the line.
        if (read(fd_, &b, 1) == 1) out.push_back(b);
    }
    return out;
}

// The quiet time starts anew after each read. The limit is checked only between polls, so a call
// can outlast it by up to one quiet period.
Bytes Sim::receive_quiet(milliseconds quiet, milliseconds limit) {
    Bytes out;
    auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
        uint8_t buffer[4096];
        ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0) out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

std::vector<std::string> Sim::events() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_.File("events"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Looks through the whole file each time, so an event from before the call counts too. The file is
// read at least once, even with a timeout of zero.
bool Sim::wait_event(const std::string& line, milliseconds timeout) const {
    auto end = steady_clock::now() + timeout;
    for (;;) {
        for (const std::string& e : events())
            if (e == line) return true;
        if (steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

Bytes Sim::log() const { return read_file(dir_.File("log")); }

int Sim::wait_exit(milliseconds timeout) {
    if (pid_ <= 0) return -1;
    int status = wait_for(pid_, timeout);
    // The child has been reaped and its number may be reused. After a timeout pid_ stays, so the
    // destructor still ends boardsim.
    if (status >= 0) pid_ = -1;
    return status;
}

int Sim::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    return wait_exit(seconds(5));
}
