#include "line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace boardsim {

namespace {

// More than this many unsent bytes means nobody reads the line; the oldest
// are kept, the newest dropped.
constexpr size_t kMaxQueued = 1 << 20;

}  // namespace

Line::~Line() {
    if (log_fd_ >= 0) close(log_fd_);
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

bool Line::Open(const std::string& link, const LineSettings& settings, std::string& error) {
    settings_ = settings;
    rng_.seed(settings.seed);
    // Streams of their own, so that one fault does not shift another's.
    send_rng_.seed(settings.seed ^ 0x53454E44u);
    garble_rng_.seed(settings.seed ^ 0x4741524Cu);
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[PATH_MAX];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        error = std::string("ptsname: ") + std::strerror(errno);
        return false;
    }
    slave_name_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error = "cannot open " + slave_name_ + ": " + std::strerror(errno);
        return false;
    }
    // Present the line as a serial port is found: raw 8N1 at 9600, no
    // echo, no translation, no software flow control (which would eat the
    // bytes 11H and 13H of binary transfers).
    termios t;
    if (tcgetattr(slave_, &t) != 0) {
        error = std::string("tcgetattr: ") + std::strerror(errno);
        return false;
    }
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    if (tcsetattr(slave_, TCSANOW, &t) != 0) {
        error = std::string("tcsetattr: ") + std::strerror(errno);
        return false;
    }
    // Packet mode: the master also learns when the other side flushes.
    int one = 1;
    if (ioctl(master_, TIOCPKT, &one) != 0) {
        error = std::string("TIOCPKT: ") + std::strerror(errno);
        return false;
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    struct stat st;
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = link + " exists and is not a symbolic link; not replaced";
        return false;
    }
    std::string temp = link + ".boardsim-" + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(name, temp.c_str()) != 0) {
        error = "cannot create link " + temp + ": " + std::strerror(errno);
        return false;
    }
    if (rename(temp.c_str(), link.c_str()) != 0) {
        error = "cannot create link " + link + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    link_ = link;
    return true;
}

void Line::RemoveLink() {
    if (link_.empty()) return;
    char target[PATH_MAX];
    // readlink adds no terminator, so one byte of the buffer is held back for it.
    ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        // Another instance may have pointed the link at its own terminal since Open; that link
        // must survive.
        if (slave_name_ == target) unlink(link_.c_str());
    }
    link_.clear();
}

bool Line::OpenLog(const std::string& path, std::string& error) {
    if (path.empty()) return true;
    log_fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd_ < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

Clock::duration Line::ByteTime() const {
    if (pace_ != Clock::duration::zero()) return pace_;
    if (settings_.baud == 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000LL / settings_.baud));
}

void Line::Send(std::string_view bytes) {
    if (silent_) return;
    Time now = act_time_ == Time{} ? Clock::now() : act_time_;
    for (char c : bytes) {
        if (out_.size() >= kMaxQueued) return;
        Time start = std::max(out_free_, now);
        out_free_ = start + ByteTime();
        out_.push_back({SendFault(static_cast<uint8_t>(c)), out_free_});
    }
}

void Line::SendAt(uint8_t byte, Time due) {
    if (silent_ || out_.size() >= kMaxQueued) return;
    out_free_ = std::max(out_free_, due);
    out_.push_back({SendFault(byte), due});
}

uint8_t Line::SendFault(uint8_t byte) {
    if (settings_.send_error_rate > 0 &&
        std::uniform_real_distribution<double>(0.0, 1.0)(send_rng_) < settings_.send_error_rate)
        byte ^= static_cast<uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(send_rng_));
    return byte;
}

uint8_t Line::Garble(uint8_t byte) {
    // A receiver at the wrong speed samples the wrong bits: never the byte sent.
    uint8_t g = static_cast<uint8_t>(std::uniform_int_distribution<int>(1, 255)(garble_rng_));
    return static_cast<uint8_t>(byte ^ g);
}

uint32_t Line::HostSpeed() const {
    // The host's tcsetattr acts on the terminal, which our own descriptor
    // of the slave shows as well.
    termios t;
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0) return 0;
    static const struct {
        speed_t code;
        uint32_t rate;
    } kRates[] = {{B300, 300},       {B600, 600},       {B1200, 1200},     {B2400, 2400},   {B4800, 4800},
                  {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600}, {B115200, 115200},
                  {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    speed_t code = cfgetospeed(&t);
    for (const auto& r : kRates)
        if (r.code == code) return r.rate;
    return 0;
}

void Line::ReadAvailable(Time now) {
    // In packet mode each read begins with one status byte, which leaves room for 4096 data bytes.
    uint8_t buffer[4097];
    for (;;) {
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return;
        if (buffer[0] != TIOCPKT_DATA) {
            // A status packet: one byte of TIOCPKT_* flags.
            if (buffer[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) host_flush_ = true;
            continue;
        }
        // The log is written before NextInput applies any fault, so it shows what the other side
        // sent, not what the board saw.
        if (log_fd_ >= 0) {
            ssize_t w = write(log_fd_, buffer + 1, static_cast<size_t>(n - 1));
            (void)w;
        }
        for (ssize_t i = 1; i < n; ++i) {
            Time arrival = std::max(in_free_, now) + ByteTime();
            in_free_ = arrival;
            in_.push_back({buffer[i], arrival});
        }
    }
}

// Returns false once in_ is empty, even if its last bytes were all dropped. A dropped byte has
// still used its time on the line, because the arrivals were fixed in ReadAvailable.
bool Line::NextInput(uint8_t& byte, Time& arrival) {
    // Bytes are handed over as soon as they are read, each with the moment
    // the line would have delivered it: the board's answers are timed from
    // there, and no wake-up is needed per byte.
    while (!in_.empty()) {
        byte = in_.front().byte;
        arrival = in_.front().due;
        in_.pop_front();
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        // The generator is drawn from only for a rate above zero, so the faults a seed gives also
        // depend on which rates are set.
        if (settings_.drop_rate > 0 && unit(rng_) < settings_.drop_rate) continue;
        if (settings_.error_rate > 0 && unit(rng_) < settings_.error_rate)
            byte ^= static_cast<uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(rng_));
        return true;
    }
    return false;
}

void Line::WriteDue(Time now) {
    blocked_ = false;
    if (out_.empty()) return;
    std::string due;
    for (const Timed& t : out_) {
        // Due times never decrease along the queue, so the first byte not yet due ends the search.
        if (t.due > now) break;
        due += static_cast<char>(t.byte);
    }
    if (due.empty()) return;
    ssize_t n = write(master_, due.data(), due.size());
    size_t sent = n > 0 ? static_cast<size_t>(n) : 0;
    // After a short or failed write the unsent bytes stay at the front, in order, for the next
    // call.
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(sent));
    if (sent < due.size()) blocked_ = true;  // the other side's buffer is full
}

Time Line::NextDeadline() const {
    // While blocked, the front byte is already due; returning its time would make the caller's
    // loop spin, so it has to wait for WantsWrite instead.
    if (!out_.empty() && !blocked_) return out_.front().due;
    return kNever;
}

}  // namespace boardsim
