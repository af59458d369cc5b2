// POSIX implementation of the port layer: a termios serial device (or a
// pseudo-terminal) standing for COM1, with the read time-outs of a Win32
// COM port emulated to the millisecond with ppoll().
#include "port.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <csignal>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

namespace {

int port_fd = -1;
bool discard_nul = false;  // fNull
PortTimeouts timeouts = {0, 0, 0, 0, 0};
uint32_t last_error = 0;
int event_fd = -1;  // where the event lines go; -1: nowhere

// The device port_open tried last, and what it found there: the line
// settings and whether the device was already in exclusive use.
char device[256] = "";
termios found_line;
bool have_found_line = false;
bool found_exclusive = false;
// The port named by --port (port_choose); null: ROMSEND_COM1 decides.
const char* chosen_setting = nullptr;
#ifdef __linux__
// The serial driver's settings as found, when romsend set low latency.
serial_struct found_serial;
bool low_latency_set = false;
#endif
bool low_latency_refused = false;

// Stop requests (SIGINT, SIGQUIT, SIGTERM, SIGHUP): held back except inside the
// waits below, which let them through with wait_mask.
volatile sig_atomic_t stop_signal = 0;
void (*stop_handler)(int) = nullptr;
sigset_t wait_mask;

void note_stop(int signal) {
    if (stop_signal == 0) stop_signal = signal;
}

// The mask for ppoll: the stop signals let through once a handler is set.
const sigset_t* waiting_mask() { return stop_handler != nullptr ? &wait_mask : nullptr; }

// Called when a wait came back with EINTR.
void act_on_stop() {
    if (stop_signal != 0 && stop_handler != nullptr) stop_handler(stop_signal);
}

constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

void fail_with(int error) { last_error = static_cast<uint32_t>(error); }

// False, with EBADF as the last error, when the port is not open.
bool port_is_open() {
    if (port_fd >= 0) return true;
    fail_with(EBADF);
    return false;
}

// False, with EBADF or ENOTTY, unless the port is open on a terminal: only
// that has time-outs to keep.
bool port_is_serial() {
    if (!port_is_open()) return false;
    if (isatty(port_fd)) return true;
    fail_with(ENOTTY);
    return false;
}

// A signal that interrupts a wait aborts the read or write, as a cancelled
// I/O request does on Win32.
void fail_with_errno() { fail_with(errno == EINTR ? static_cast<int>(kErrorOperationAborted) : errno); }

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct SpeedEntry {
    uint32_t rate;
    speed_t code;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

bool speed_code(uint32_t rate, speed_t* code) {
    for (const SpeedEntry& e : kSpeeds) {
        if (e.rate == rate) {
            *code = e.code;
            return true;
        }
    }
    return false;
}

uint32_t speed_rate(speed_t code) {
    for (const SpeedEntry& e : kSpeeds) {
        if (e.code == code) return e.rate;
    }
    return 0;
}

// The settings a freshly opened Win32 COM port has: binary, 9600 baud, 8N1,
// no echo, no line editing, no CR/LF translation, no XON/XOFF and no RTS/CTS
// flow control. A Linux tty left with IXON would swallow 11H and 13H.
void make_raw(termios* t) {
    t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                         IXOFF | IXANY | INPCK | IGNPAR);
#ifdef IUCLC
    t->c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
#ifdef IMAXBEL
    t->c_iflag &= ~static_cast<tcflag_t>(IMAXBEL);
#endif
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    t->c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    t->c_cflag |= CS8 | CREAD | CLOCAL;
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
    cfsetispeed(t, B9600);
    cfsetospeed(t, B9600);
}

// Waits until fd is ready for `events` or until deadline (monotonic ns; -1:
// no deadline). Returns the revents, 0 on time-out, -1 on error.
int wait_fd(short events, int64_t deadline) {
    pollfd p = {port_fd, events, 0};
    timespec ts;
    timespec* tsp = nullptr;
    if (deadline >= 0) {
        int64_t left = deadline - now_ns();
        if (left < 0) left = 0;
        ts.tv_sec = static_cast<time_t>(left / 1000000000);
        ts.tv_nsec = static_cast<long>(left % 1000000000);
        tsp = &ts;
    }
    int r = ppoll(&p, 1, tsp, waiting_mask());
    if (r < 0) {
        if (errno == EINTR) act_on_stop();
        return -1;
    }
    if (r == 0) return 0;
    return p.revents;
}

void sleep_until(int64_t deadline) {
    int64_t left = deadline - now_ns();
    if (left > 0) sys_sleep(static_cast<uint32_t>((left + 999999) / 1000000));
}

// Asks the serial driver behind fd to pass each received byte on at once
// (a USB adapter otherwise waits for its latency timer, 16 ms on many).
// A pseudo-terminal or a driver without the setting refuses the query:
// nothing to do then.
void ask_low_latency(int fd) {
#ifdef __linux__
    serial_struct s;
    if (ioctl(fd, TIOCGSERIAL, &s) != 0 || (s.flags & ASYNC_LOW_LATENCY) != 0) return;
    found_serial = s;
    s.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &s) == 0) low_latency_set = true;
    else low_latency_refused = true;
#else
    (void)fd;
#endif
}

// Puts back what port_open found on fd and closes it.
void give_back(int fd) {
#ifdef __linux__
    if (low_latency_set) ioctl(fd, TIOCSSERIAL, &found_serial);
    low_latency_set = false;
#endif
    if (have_found_line) {
        tcsetattr(fd, TCSANOW, &found_line);
        if (!found_exclusive) ioctl(fd, TIOCNXCL);
    }
    have_found_line = false;
    close(fd);
}

}  // namespace

// "COM1" (and COMn) name a device: $ROMSEND_COMn if set, else /dev/ttyS(n-1);
// none (null) when $ROMSEND_COMn is set but empty.
// Any other name is taken as a device path.
const char* port_device_for(const char* name) {
    static char buffer[64];
    if (strncmp(name, "COM", 3) == 0 && name[3] >= '1' && name[3] <= '9') {
        char* end = nullptr;
        long n = strtol(name + 3, &end, 10);
        if (*end == '\0' && n >= 1 && n <= 256) {
            char var[32];
            snprintf(var, sizeof var, "ROMSEND_COM%ld", n);
            // Set but empty names no device: the default might be another
            // board's line.
            const char* env = n == 1 && chosen_setting != nullptr ? chosen_setting : getenv(var);
            if (env != nullptr) return env[0] != '\0' ? env : nullptr;
            snprintf(buffer, sizeof buffer, "/dev/ttyS%ld", n - 1);
            return buffer;
        }
    }
    return name;
}

bool port_open(const char* name) {
    if (port_fd >= 0) {
        fail_with(EBUSY);
        return false;
    }
    const char* chosen = port_device_for(name);
    if (chosen == nullptr) {
        device[0] = '\0';
        fail_with(ENOENT);
        return false;
    }
    snprintf(device, sizeof device, "%s", chosen);
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail_with(errno);
        return false;
    }
    // Exclusive use, like share mode 0 on Win32. TIOCEXCL keeps other
    // (unprivileged) programs from opening the tty; the lock covers other
    // romsend runs, root included. Busy is reported as EBUSY either way.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        close(fd);
        fail_with(e == EWOULDBLOCK ? EBUSY : e);
        return false;
    }
    termios t;
    if (tcgetattr(fd, &t) == 0) {
        // Kept to be put back by port_close: the next program to use the
        // device finds it as romsend found it.
        found_line = t;
        have_found_line = true;
        found_exclusive = false;
#ifdef TIOCGEXCL
        int exclusive = 0;
        if (ioctl(fd, TIOCGEXCL, &exclusive) == 0) found_exclusive = exclusive != 0;
#endif
        ioctl(fd, TIOCEXCL);
        make_raw(&t);
        if (tcsetattr(fd, TCSANOW, &t) != 0) {
            int e = errno;
            give_back(fd);
            fail_with(e);
            return false;
        }
        tcflush(fd, TCIOFLUSH);
        ask_low_latency(fd);
    }
    // Not a tty: the open succeeds as it would for any file, and the first
    // call that needs line settings reports the failure (ENOTTY).
    port_fd = fd;
    discard_nul = false;
    timeouts = PortTimeouts{0, 0, 0, 0, 0};
    return true;
}

bool port_get_line(PortLine* line) {
    termios t;
    if (!port_is_open()) return false;
    if (tcgetattr(port_fd, &t) != 0) {
        fail_with(errno);
        return false;
    }
    line->BaudRate = speed_rate(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
        case CS5: line->ByteSize = 5; break;
        case CS6: line->ByteSize = 6; break;
        case CS7: line->ByteSize = 7; break;
        default: line->ByteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB)) {
        line->Parity = 0;
    } else {
#ifdef CMSPAR
        if (t.c_cflag & CMSPAR) {
            line->Parity = (t.c_cflag & PARODD) ? 3 : 4;  // mark, space
        } else
#endif
        {
            line->Parity = (t.c_cflag & PARODD) ? 1 : 2;  // odd, even
        }
    }
    line->StopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
    line->fNull = discard_nul;
    return true;
}

bool port_set_line(const PortLine* line) {
    termios t;
    if (!port_is_open()) return false;
    if (tcgetattr(port_fd, &t) != 0) {
        fail_with(errno);
        return false;
    }
    speed_t code;
    if (!speed_code(line->BaudRate, &code)) {
        fail_with(EINVAL);
        return false;
    }
    tcflag_t size;
    switch (line->ByteSize) {
        case 5: size = CS5; break;
        case 6: size = CS6; break;
        case 7: size = CS7; break;
        case 8: size = CS8; break;
        default: fail_with(EINVAL); return false;
    }
    tcflag_t parity;
    switch (line->Parity) {
        case 0: parity = 0; break;
        case 1: parity = PARENB | PARODD; break;
        case 2: parity = PARENB; break;
#ifdef CMSPAR
        case 3: parity = PARENB | PARODD | CMSPAR; break;
        case 4: parity = PARENB | CMSPAR; break;
#endif
        default: fail_with(EINVAL); return false;
    }
    tcflag_t stop;
    switch (line->StopBits) {
        case 0: stop = 0; break;
        case 2: stop = CSTOPB; break;
        default: fail_with(EINVAL); return false;  // 1.5 stop bits: not on POSIX
    }
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CMSPAR
    t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    t.c_cflag |= size | parity | stop;
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    if (tcsetattr(port_fd, TCSANOW, &t) != 0) {
        fail_with(errno);
        return false;
    }
    discard_nul = line->fNull;
    return true;
}

bool port_get_timeouts(PortTimeouts* out) {
    if (!port_is_serial()) return false;
    *out = timeouts;
    return true;
}

bool port_set_timeouts(const PortTimeouts* in) {
    if (!port_is_serial()) return false;
    timeouts = *in;
    return true;
}

// ReadFile on a COM port:
// - interval MAXDWORD, multiplier and constant 0: return what is there now;
// - interval and multiplier MAXDWORD, 0 < constant < MAXDWORD: return at
//   once when a byte is there, else wait up to the constant for one byte;
// - otherwise the total time-out (multiplier * size + constant, none when
//   both are 0) runs from the call, the interval time-out (none when 0)
//   from each byte received; the read ends at the first one to pass or
//   when all bytes asked for have come.
bool port_read(void* buffer, uint32_t size, uint32_t* got) {
    *got = 0;
    if (!port_is_open()) return false;
    if (size == 0) return true;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const PortTimeouts to = timeouts;
    const int64_t start = now_ns();
    int64_t total_deadline = -1;  // none
    int64_t interval_ns = -1;     // none
    bool return_when_any = false;
    if (to.ReadIntervalTimeout == kMaxDword && to.ReadTotalTimeoutMultiplier == 0 &&
        to.ReadTotalTimeoutConstant == 0) {
        total_deadline = start;
        return_when_any = true;
    } else if (to.ReadIntervalTimeout == kMaxDword && to.ReadTotalTimeoutMultiplier == kMaxDword &&
               to.ReadTotalTimeoutConstant > 0 && to.ReadTotalTimeoutConstant < kMaxDword) {
        total_deadline = start + static_cast<int64_t>(to.ReadTotalTimeoutConstant) * 1000000;
        return_when_any = true;
    } else {
        uint64_t total_ms = static_cast<uint64_t>(to.ReadTotalTimeoutMultiplier) * size + to.ReadTotalTimeoutConstant;
        if (total_ms > 0) total_deadline = start + static_cast<int64_t>(total_ms) * 1000000;
        if (to.ReadIntervalTimeout > 0 && to.ReadIntervalTimeout != kMaxDword)
            interval_ns = static_cast<int64_t>(to.ReadIntervalTimeout) * 1000000;
    }

    int64_t last_byte = 0;
    for (;;) {
        // The earliest time-out that applies now.
        int64_t deadline = total_deadline;
        if (*got > 0 && interval_ns >= 0) {
            int64_t d = last_byte + interval_ns;
            if (deadline < 0 || d < deadline) deadline = d;
        }
        int revents = wait_fd(POLLIN, deadline);
        if (revents < 0) {
            fail_with_errno();
            return false;
        }
        if (revents & POLLIN) {
            ssize_t n = read(port_fd, out + *got, size - *got);
            if (n > 0) {
                uint32_t kept = *got;
                for (ssize_t i = 0; i < n; ++i) {
                    uint8_t b = out[*got + static_cast<uint32_t>(i)];
                    if (b == 0 && discard_nul) continue;
                    out[kept++] = b;
                }
                if (kept > *got) last_byte = now_ns();
                *got = kept;
                if (*got == size) return true;
                if (return_when_any && *got > 0) return true;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (errno == EINTR) {
                    fail_with_errno();
                    return false;
                }
                continue;
            }
            // n == 0 or a read error: the other end of the line is gone.
        }
        if (revents & (POLLHUP | POLLERR | POLLNVAL | POLLIN)) {
            // No carrier any more (a pseudo-terminal whose other side has
            // closed). Keep the caller's timing: wait out the time-out as a
            // silent line would, then report the failure.
            int e = (revents & POLLNVAL) ? EBADF : EIO;
            if (deadline >= 0) {
                sleep_until(deadline);
            } else {
                sys_sleep(10);
                continue;
            }
            fail_with(e);
            return false;
        }
        if (revents == 0) {
            // Time-out.
            if (deadline >= 0 && now_ns() >= deadline) return true;
        }
    }
}

bool port_write(const void* buffer, uint32_t size, uint32_t* sent) {
    *sent = 0;
    if (!port_is_open()) return false;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    int64_t deadline = -1;
    uint64_t total_ms = static_cast<uint64_t>(timeouts.WriteTotalTimeoutMultiplier) * size +
                        timeouts.WriteTotalTimeoutConstant;
    if (total_ms > 0) deadline = now_ns() + static_cast<int64_t>(total_ms) * 1000000;
    while (*sent < size) {
        ssize_t n = write(port_fd, in + *sent, size - *sent);
        if (n > 0) {
            *sent += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            fail_with_errno();
            return false;
        }
        int revents = wait_fd(POLLOUT, deadline);
        if (revents < 0) {
            fail_with_errno();
            return false;
        }
        if (revents == 0) return true;  // write time-out: short count
        if ((revents & (POLLHUP | POLLERR | POLLNVAL)) && !(revents & POLLOUT)) {
            fail_with(EIO);
            return false;
        }
    }
    return true;
}

bool port_change_speed(uint32_t bits_per_second) {
    if (!port_is_serial()) return false;
    speed_t code;
    if (!speed_code(bits_per_second, &code)) {
        fail_with(EINVAL);
        return false;
    }
    // tcdrain cannot be cut short by a stop request held back: poll for the
    // output queue to empty instead, so that a stop still comes through.
    for (int waits = 0; waits < 2000; ++waits) {
        int queued = 0;
        if (ioctl(port_fd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
        sys_sleep(1);
    }
    termios t;
    if (tcgetattr(port_fd, &t) != 0) {
        fail_with(errno);
        return false;
    }
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    if (tcsetattr(port_fd, TCSADRAIN, &t) != 0) {
        fail_with_errno();
        return false;
    }
    return true;
}

bool port_takes_speed(uint32_t bits_per_second) {
    speed_t code;
    return speed_code(bits_per_second, &code);
}

void sys_sleep(uint32_t milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    // ppoll rather than nanosleep: the stop signals come through here too.
    const int64_t deadline = now_ns() + static_cast<int64_t>(milliseconds) * 1000000;
    for (;;) {
        int64_t left = deadline - now_ns();
        if (left <= 0) return;
        timespec ts;
        ts.tv_sec = static_cast<time_t>(left / 1000000000);
        ts.tv_nsec = static_cast<long>(left % 1000000000);
        if (ppoll(nullptr, 0, &ts, waiting_mask()) < 0 && errno == EINTR) act_on_stop();
    }
}

uint32_t sys_last_error() { return last_error; }

uint32_t sys_clock_ms() { return static_cast<uint32_t>(now_ns() / 1000000); }

void port_close() {
    if (port_fd < 0) return;
    give_back(port_fd);
    port_fd = -1;
}

const char* port_device() { return device; }

void port_choose(const char* setting) { chosen_setting = setting; }

bool port_low_latency_refused() { return low_latency_refused; }

int port_stop_requested() { return stop_signal; }

namespace {

// Permission denied on the device: joining its group helps only when that
// group may read and write it and the user is not in it yet (and it is not
// root's group); otherwise an administrator must grant access, and the
// device's owner, group and mode say what stands in the way.
void permission_advice(char* text, size_t size) {
    struct stat st;
    if (stat(device, &st) != 0) {
        snprintf(text, size, "permission denied");
        return;
    }
    const group* g = getgrgid(st.st_gid);
    char group_name[64];
    if (g != nullptr) snprintf(group_name, sizeof group_name, "%s", g->gr_name);
    else snprintf(group_name, sizeof group_name, "%u", static_cast<unsigned>(st.st_gid));
    const bool group_may_use = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    bool in_group = getegid() == st.st_gid;
    gid_t groups[256];
    const int count = getgroups(256, groups);
    for (int i = 0; i < count && !in_group; ++i) in_group = groups[i] == st.st_gid;
    if (group_may_use && !in_group && g != nullptr && st.st_gid != 0) {
        snprintf(text, size,
                 "permission denied: the device's group %s may read and write it; join it with 'sudo usermod -aG %s "
                 "$USER', then log in again",
                 group_name, group_name);
        return;
    }
    const passwd* owner = getpwuid(st.st_uid);
    char owner_name[64];
    if (owner != nullptr) snprintf(owner_name, sizeof owner_name, "%s", owner->pw_name);
    else snprintf(owner_name, sizeof owner_name, "%u", static_cast<unsigned>(st.st_uid));
    snprintf(text, size,
             "permission denied: the device belongs to user %s and group %s with mode %03o, which %s; an "
             "administrator must grant you access to it",
             owner_name, group_name, static_cast<unsigned>(st.st_mode & 0777),
             group_may_use ? "lets its group read and write it" : "does not let its group both read and write it");
}

}  // namespace

void port_failure_advice(char* text, uint32_t size) {
    const int error = static_cast<int>(last_error);
    const char* setting = getenv("ROMSEND_COM1");
    const char* chosen = chosen_setting != nullptr ? "chosen by --port"
                         : setting != nullptr && setting[0] != '\0'
                             ? "chosen by ROMSEND_COM1"
                             : "the default; --port or ROMSEND_COM1 chooses another, e.g. ROMSEND_COM1=/dev/ttyUSB0";
    char fix[400];
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            snprintf(fix, sizeof fix, "no such device: is the serial adapter plugged in and is this its name?");
            break;
        case EACCES:
        case EPERM: permission_advice(fix, sizeof fix); break;
        case EBUSY: snprintf(fix, sizeof fix, "busy: another program holds the device (another romsend, a terminal program)"); break;
        case ENOTTY: snprintf(fix, sizeof fix, "not a serial device"); break;
        default: snprintf(fix, sizeof fix, "%s", strerror(error)); break;
    }
    snprintf(text, size, "COM1 is %s (%s): %s", device, chosen, fix);
}

FILE* file_open_regular(const char* path, int64_t* length, int* error) {
    // O_NONBLOCK: a FIFO without a writer would hold open() for ever.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *error = errno;
        close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* stream = fdopen(fd, "rb");
    if (stream == nullptr) {
        *error = errno;
        close(fd);
        return nullptr;
    }
    *length = static_cast<int64_t>(st.st_size);
    return stream;
}

bool event_sink_open(const char* setting) {
    int fd = -1;
    if (strncmp(setting, "fd:", 3) == 0) {
        char* end = nullptr;
        errno = 0;
        long n = strtol(setting + 3, &end, 10);
        if (setting[3] < '0' || setting[3] > '9' || *end != '\0' || errno != 0 || n > 1000000) {
            fail_with(EINVAL);
            return false;
        }
        const int flags = fcntl(static_cast<int>(n), F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
            fail_with(EBADF);
            return false;
        }
        fd = static_cast<int>(n);
    } else {
        // Without blocking, so that a FIFO without a reader is refused
        // (ENXIO) instead of holding the run, and a write never waits.
        fd = open(setting, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
        if (fd < 0) {
            fail_with(errno);
            return false;
        }
    }
    event_fd = fd;
    // A reader that went away must not end the run: its writes then fail
    // with EPIPE and are let go.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// A descriptor handed down may be blocking, and its flags are shared with
// the parent: a write goes out only once poll says the place takes bytes
// (a pipe then has room for a line).
int event_sink_try_write(const char* text, uint32_t size) {
    if (event_fd < 0) return 0;
    pollfd p = {event_fd, POLLOUT, 0};
    if (poll(&p, 1, 0) < 0) {
        fail_with(errno);
        return -1;
    }
    if ((p.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) == 0) return 0;
    ssize_t n = write(event_fd, text, size);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EINTR) return 0;
    fail_with(errno);
    return -1;
}

bool file_same(FILE* a, FILE* b) {
    struct stat sa, sb;
    return fstat(fileno(a), &sa) == 0 && fstat(fileno(b), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool event_sink_wait() {
    if (stop_signal != 0) return false;
    pollfd p = {event_fd, POLLOUT, 0};
    // The stop signals come through here as in the line's waits, but end
    // only the wait: the run is already at its end.
    if (ppoll(&p, 1, nullptr, waiting_mask()) < 0 && errno == EINTR) return false;
    return true;
}

void port_on_stop(void (*handler)(int signal)) {
    constexpr int kStops[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
    // Held back first, so none comes before the handler is in place.
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : kStops) sigaddset(&stops, signal);
    sigprocmask(SIG_BLOCK, &stops, &wait_mask);
    stop_handler = handler;
    for (int signal : kStops) {
        struct sigaction old;
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa = {};
        sa.sa_handler = note_stop;
        sigemptyset(&sa.sa_mask);
        sigaction(signal, &sa, nullptr);
        // wait_mask is the mask as it was, with the stop signals let through.
        sigdelset(&wait_mask, signal);
    }
}
