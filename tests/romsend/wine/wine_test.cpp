// romsend.exe (mingw-w64 build) under Wine. Wine's COM1 leads through a
// fixed symbolic link, which each test points at its own line: boardsim's
// pseudo-terminal, a pseudo-terminal this test drives itself, or nothing.
//
// The Wine prefix is made once per build folder (it takes seconds and
// about 700 MB) and kept; each test starts the prefix's wineserver itself,
// with its output going to a log file, and stops it at the end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "torvane_version.h"
#include "run_program.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kPrefix = WINE_PREFIX_DIR;
const std::string kCom1Link = WINE_COM1_LINK;
const std::string kCom12Link = WINE_COM12_LINK;
const std::string kServerLog = kPrefix + "-wineserver.log";

std::vector<std::string> HostEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    return env;
}

// The environment of every Wine process: this prefix, no debug output, no
// display (Wine then runs console programs without any window system).
std::vector<std::string> WineEnvironment(bool skip_browser_installs = false) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "WINEPREFIX" || name == "WINEDEBUG" ||
            name == "WINEDLLOVERRIDES" || name == "WINESERVER" || name == "WINELOADER")
            continue;
        env.push_back(entry);
    }
    env.push_back("WINEPREFIX=" + kPrefix);
    env.push_back("WINEDEBUG=-all");
    // Prefix creation would otherwise offer to install Mono and Gecko.
    if (skip_browser_installs) env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    return env;
}

// Starts a program with standard input from /dev/null and standard output
// and error appended to the named files.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& cwd,
            const std::string& out_path, const std::string& err_path) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

// The exit status, or -1 after a signal; a program still running after
// `timeout` is killed and reported as -2.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    int status = 0;
    for (;;) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& cwd,
        const std::string& out_path, const std::string& err_path, std::chrono::milliseconds timeout) {
    return WaitExit(Spawn(args, env, cwd, out_path, err_path), timeout);
}

std::string TextOf(const std::string& path) {
    Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

// Waits until the file holds `text`.
bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (TextOf(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Points the link of one of Wine's ports at `target`; an empty target
// leaves nothing there.
void PointPortAt(const std::string& link, const std::string& target) {
    unlink(link.c_str());
    if (!target.empty() && symlink(target.c_str(), link.c_str()) != 0)
        throw std::runtime_error("symlink " + link + ": " + std::strerror(errno));
}

void PointCom1At(const std::string& target) { PointPortAt(kCom1Link, target); }

// Makes the prefix unless a finished one is there: wineboot, then COM1
// mapped to the fixed link in the registry, then a clean server shut-down
// so that the registry is written out. Caller holds the prefix lock.
std::string EnsurePrefix() {
    const std::string marker = kPrefix + "/.romsend-tests-ready-com1-com12";
    if (testsupport::FileExists(marker)) return "";
    std::error_code ec;
    std::filesystem::remove_all(kPrefix, ec);
    const std::string log = kPrefix + "-create.log";
    auto env = WineEnvironment(true);
    const auto limit = std::chrono::seconds(180);
    if (RunToEnd({WINE_PROGRAM, "wineboot", "--init"}, env, "", log, log, limit) != 0) return "wineboot failed, see " + log;
    if (RunToEnd({WINE_PROGRAM, "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM1", "/t", "REG_SZ", "/d",
             kCom1Link, "/f"},
            env, "", log, log, limit) != 0)
        return "reg add failed, see " + log;
    if (RunToEnd({WINE_PROGRAM, "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM12", "/t", "REG_SZ", "/d",
                  kCom12Link, "/f"},
                 env, "", log, log, limit) != 0)
        return "reg add COM12 failed, see " + log;
    if (RunToEnd({WINESERVER_PROGRAM, "-w"}, env, "", log, log, limit) != 0) return "wineserver -w failed, see " + log;
    WriteFile(marker, std::string("ok\n"));
    return "";
}

class WineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(std::filesystem::path(kPrefix).parent_path());
        lock_fd_ = open((kPrefix + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(lock_fd_, 0);
        ASSERT_EQ(flock(lock_fd_, LOCK_EX), 0);
        std::string error = EnsurePrefix();
        ASSERT_EQ(error, "");
        // Our own persistent server with its output in a log: it opens the
        // serial device, takes it as its controlling terminal and reports
        // to standard error when the line hangs up.
        PointCom1At("");
        PointPortAt(kCom12Link, "");
        int status = RunToEnd({WINESERVER_PROGRAM, "-p"}, WineEnvironment(), "", kServerLog, kServerLog,
                         std::chrono::seconds(30));
        ASSERT_TRUE(status == 0 || status == 2) << "wineserver -p: " << status;  // 2: one is running
    }

    void TearDown() override {
        if (sim_ > 0) StopBoardsim();
        if (lock_fd_ < 0) return;
        auto env = WineEnvironment();
        RunToEnd({WINESERVER_PROGRAM, "-k"}, env, "", kServerLog, kServerLog, std::chrono::seconds(30));
        RunToEnd({WINESERVER_PROGRAM, "-w"}, env, "", kServerLog, kServerLog, std::chrono::seconds(30));
        PointCom1At("");
        PointPortAt(kCom12Link, "");
        close(lock_fd_);
    }

    // Runs a Windows program under Wine; standard output goes to out_path.
    int RunExe(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
               const std::string& out_path, std::chrono::milliseconds timeout) {
        std::vector<std::string> argv = {WINE_PROGRAM, exe};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunToEnd(argv, WineEnvironment(), cwd, out_path, out_path + ".err", timeout);
    }

    // boardsim in `dir` on its line `dir`/link with `options`, its output in
    // boardsim.out; once it is ready, Wine's port `port_link` leads to the
    // line.
    ::testing::AssertionResult StartBoardsim(const TempDir& dir, const std::vector<std::string>& options,
                                             const std::string& port_link = kCom1Link) {
        std::vector<std::string> args = {BOARDSIM_PROGRAM, "--link", dir.File("link")};
        args.insert(args.end(), options.begin(), options.end());
        sim_ = Spawn(args, HostEnvironment(), dir.path(), dir.File("boardsim.out"), dir.File("boardsim.out"));
        if (!WaitForText(dir.File("boardsim.out"), "boardsim: ready", std::chrono::seconds(10)))
            return ::testing::AssertionFailure() << "boardsim is not ready: " << TextOf(dir.File("boardsim.out"));
        PointPortAt(port_link, dir.File("link"));
        return ::testing::AssertionSuccess();
    }
    // boardsim's exit status once it ends by itself (it does after the
    // reset program's speed command); killed after `timeout` (-2).
    int WaitBoardsim(std::chrono::milliseconds timeout) {
        const int status = WaitExit(sim_, timeout);
        sim_ = -1;
        return status;
    }
    void StopBoardsim() {
        kill(sim_, SIGTERM);
        WaitBoardsim(std::chrono::seconds(20));
    }

    struct Run {
        int status;
        std::string out, err, events;  // romsend.exe's standard output and error, its event lines
    };
    // Starts romsend.exe in `dir` with `args` and the settings `env`
    // (NAME=value) besides Wine's, its events in romsend-events.txt, its
    // standard output and error in romsend.out and romsend.out.err (those
    // of a run before it removed).
    pid_t SpawnRomsend(const TempDir& dir, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
        std::vector<std::string> environment = WineEnvironment();
        environment.push_back("ROMSEND_EVENTS=romsend-events.txt");
        environment.insert(environment.end(), env.begin(), env.end());
        std::vector<std::string> argv = {WINE_PROGRAM, ROMSEND_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        for (const char* name : {"romsend.out", "romsend.out.err", "romsend-events.txt"}) unlink(dir.File(name).c_str());
        return Spawn(argv, environment, dir.path(), dir.File("romsend.out"), dir.File("romsend.out.err"));
    }
    // SpawnRomsend, then its end, waited for up to `timeout`.
    Run RunRomsend(const TempDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(240)) {
        Run run;
        run.status = WaitExit(SpawnRomsend(dir, args, env), timeout);
        run.out = TextOf(dir.File("romsend.out"));
        run.err = TextOf(dir.File("romsend.out.err"));
        run.events = TextOf(dir.File("romsend-events.txt"));
        return run;
    }

    int lock_fd_ = -1;
    pid_t sim_ = -1;  // boardsim, while it runs
};

// A pseudo-terminal presented like a serial port: raw 8N1 at 9600, no
// flow control. The test holds both sides.
class Pty {
public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("pty");
        name_ = ptsname(master_);
        slave_ = open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) throw std::runtime_error("open " + name_);
        termios t;
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(slave_, TCSANOW, &t);
    }
    ~Pty() {
        close(slave_);
        close(master_);
    }
    const std::string& name() const { return name_; }
    int slave() const { return slave_; }

    void Send(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += static_cast<size_t>(n);
            else if (errno != EINTR && errno != EAGAIN) throw std::runtime_error("write");
        }
    }
    Bytes Receive(size_t count, std::chrono::milliseconds timeout) {
        Bytes got;
        auto deadline = Clock::now() + timeout;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        while (got.size() < count && Clock::now() < deadline) {
            uint8_t buffer[512];
            ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n > 0) got.insert(got.end(), buffer, buffer + n);
            else std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return got;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
};

Bytes RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(size);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// The events, one a line, must hold `wanted` in this order.
void ExpectEventsInOrder(const std::string& events, const std::vector<std::string>& wanted) {
    std::istringstream in(events);
    std::string line;
    size_t next = 0;
    while (next < wanted.size() && std::getline(in, line)) {
        if (line.find(wanted[next]) != std::string::npos) ++next;
    }
    EXPECT_EQ(next, wanted.size()) << "missing or out of order: \"" << (next < wanted.size() ? wanted[next] : "")
                                   << "\"\nevents:\n" << events;
}

// msvcrt writes standard output in text mode: each LF goes out as CR LF.
const std::string kBanner = "\r\nBrenlow Quillon Demo \r\n\r\n";
const std::string kConnect = "Connect Null Modem Cable from this host COM1 to Torvane COM1.\r\n";

TEST_F(WineTest, RomsendLoadsEverythingThroughBoardsim) {
    TempDir dir;
    const Bytes dorn = RandomBytes(3000, 1);
    const Bytes bios = RandomBytes(262144, 2);
    const Bytes reset = RandomBytes(600, 3);
    // The image must carry the bytes a misconfigured line would eat.
    for (uint8_t b : {0x00, 0x11, 0x13, 0x1A, 0x1B}) ASSERT_NE(std::count(bios.begin(), bios.end(), b), 0);
    WriteFile(dir.File("DORN.BIN"), dorn);
    WriteFile(dir.File("BIOS.ROM"), bios);
    WriteFile(dir.File("RESET.BIN"), reset);
    std::filesystem::create_directory(dir.File("received"));

    // Wine leaves what is waiting in the line when it opens the port, so the
    // sign-on at start is read; --dtr-reset signs on again should the open
    // flush the line.
    ASSERT_TRUE(StartBoardsim(dir, {"--flash", dir.File("flash.bin"), "--received", dir.File("received"), "--events",
                                    dir.File("events.txt"), "--dtr-reset"}));

    auto start = Clock::now();
    int status = RunExe(ROMSEND_EXE, {"DORN.BIN", "BIOS.ROM", "RESET.BIN"}, dir.path(), dir.File("romsend.out"),
                        std::chrono::seconds(240));
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    int sim_status = WaitBoardsim(std::chrono::seconds(20));
    std::printf("romsend.exe under Wine, whole run: %.1f s\n", seconds);
    RecordProperty("romsend_run_seconds", std::to_string(seconds));

    const std::string out = TextOf(dir.File("romsend.out"));
    const std::string events = TextOf(dir.File("events.txt"));
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(sim_status, 0) << TextOf(dir.File("boardsim.out"));
    ASSERT_EQ(out.compare(0, kBanner.size() + kConnect.size(), kBanner + kConnect), 0) << out.substr(0, 200);
    EXPECT_NE(out.find("Writing packet #    1 of 4096. \r"), std::string::npos);
    EXPECT_NE(out.find("Writing packet # 4096 of 4096. \r"), std::string::npos);
    EXPECT_NE(out.find("Preparing to downolad reset command. \r\n"), std::string::npos);
    for (const char* failure : {"Error", "retry count exceeded", "failed", "Failed"})
        EXPECT_EQ(out.find(failure), std::string::npos) << failure << " in:\n" << out;

    ExpectEventsInOrder(events, {"monitor sign-on", "cmd empty", "cmd dls", "cmd yload 70:0",
                                 "ymodem file stored name=DORN.BIN length=3000", "cmd g 70:0", "flash-app start ack",
                                 "flash erased 1C0000-1FFFFF", "stream eot", "flash written 262144 bytes complete",
                                 "cmd db 1234:0", "cmd yload 70:0", "ymodem file stored name=RESET.BIN length=600",
                                 "cmd g 70:0", "reset-program start", "cmd speed", "exit"});

    // The BIOS lands in the top 256 KB of the flash and nowhere else.
    Bytes flash = ReadFile(dir.File("flash.bin"));
    ASSERT_EQ(flash.size(), 0x200000u);
    EXPECT_TRUE(std::equal(bios.begin(), bios.end(), flash.begin() + 0x1C0000)) << "flash 1C0000H..1FFFFFH";
    EXPECT_EQ(std::count(flash.begin(), flash.begin() + 0x1C0000, 0xFF), 0x1C0000) << "flash below 1C0000H";
    EXPECT_EQ(ReadFile(dir.File("received/DORN.BIN")), dorn);
    EXPECT_EQ(ReadFile(dir.File("received/RESET.BIN")), reset);
}

// Every packet taken only on its second send (the board NAKs each first
// arrival): romsend.exe ends with status 6, verify, not 0, and says why.
TEST_F(WineTest, RomsendOnALineThatCorruptedBytesEndsVerify) {
    TempDir dir;
    const Bytes bios = RandomBytes(262144, 7);
    WriteFile(dir.File("DORN.BIN"), RandomBytes(300, 8));
    WriteFile(dir.File("BIOS.ROM"), bios);
    WriteFile(dir.File("RESET.BIN"), RandomBytes(200, 9));
    ASSERT_TRUE(StartBoardsim(dir, {"--flash", dir.File("flash.bin"), "--dtr-reset", "--packet-nak", "1"}));
    const Run run = RunRomsend(dir, {"DORN.BIN", "BIOS.ROM", "RESET.BIN"});
    WaitBoardsim(std::chrono::seconds(20));
    const std::string &err = run.err, &events = run.events;
    EXPECT_EQ(run.status, 6) << err;
    EXPECT_NE(err.find("romsend: status 6, verify: the board acknowledged every step, but the line corrupted bytes"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("FLASHSAV /C BIOS.ROM"), std::string::npos) << "what to do: " << err;
    const std::string outcome = "\noutcome status=6 result=verify resends=4096\n";
    EXPECT_EQ(events.substr(events.size() - std::min(events.size(), outcome.size())), outcome) << events.substr(0, 500);
    const Bytes flash = ReadFile(dir.File("flash.bin"));
    ASSERT_EQ(flash.size(), 0x200000u);
    EXPECT_TRUE(std::equal(bios.begin(), bios.end(), flash.begin() + 0x1C0000));
}

// Our board-side programs (TVFLASH.BIN, TVRESET.BIN of the build) on
// boardsim running them: romsend.exe changes its port's speed through
// SetCommState as the board changes its UART's, the board reads the BIOS
// area back, and the load ends 0 with the image in the flash; on a line
// that changes bytes both ways too, blocks being sent again.
TEST_F(WineTest, RomsendLoadsWithOurBoardSidePrograms) {
    const Bytes program = ReadFile(TVFLASH_FILE), reset = ReadFile(TVRESET_FILE);
    if (program.empty() || reset.empty()) GTEST_SKIP() << "no 16-bit tool chain: TVFLASH.BIN and TVRESET.BIN are not built";
    struct Case {
        const char* what;
        std::vector<std::string> noise;
    };
    const Case cases[] = {
        {"a clean line", {}},
        {"bytes changed both ways", {"--error-rate", "0.0003", "--send-error-rate", "0.0003", "--seed", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Bytes bios = RandomBytes(262144, 11);
        WriteFile(dir.File("TVFLASH.BIN"), program);
        WriteFile(dir.File("BIOS.ROM"), bios);
        WriteFile(dir.File("TVRESET.BIN"), reset);
        std::vector<std::string> sim_options = {"--flash", dir.File("flash.bin"), "--events", dir.File("events.txt"),
                                                "--dtr-reset", "--run-uploads", "--baud", "9600"};
        sim_options.insert(sim_options.end(), c.noise.begin(), c.noise.end());
        ASSERT_TRUE(StartBoardsim(dir, sim_options));
        const Run run = RunRomsend(dir, {"TVFLASH.BIN", "BIOS.ROM", "TVRESET.BIN"});
        WaitBoardsim(std::chrono::seconds(20));
        const std::string& events = run.events;
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(events.find("speed rate=115200 result=changed\n"), std::string::npos) << events.substr(0, 600);
        EXPECT_NE(events.find("\noutcome status=0 result=loaded resends="), std::string::npos);
        if (!c.noise.empty()) {
            EXPECT_EQ(events.find("resends=0\n"), std::string::npos) << "blocks were sent again";
        }
        EXPECT_NE(TextOf(dir.File("events.txt")).find("uart speed 115200 divisor 1"), std::string::npos);
        const Bytes flash = ReadFile(dir.File("flash.bin"));
        ASSERT_EQ(flash.size(), 0x200000u);
        EXPECT_TRUE(std::equal(bios.begin(), bios.end(), flash.begin() + 0x1C0000)) << "flash 1C0000H..1FFFFFH";
    }
}

// ROMSEND_COM1 chooses the port in the Win32 build too: COM12 (which
// Windows opens only as \\.\COM12) mapped to boardsim's line carries a whole
// load, and the event lines say what happened. The test takes boardsim's
// sign-on at start off the line first and resets the board once romsend
// waits, as a user does, whatever Wine does with the line when it opens it.
TEST_F(WineTest, RomsendCom1ChoosesAPortAboveCom9) {
    TempDir dir;
    const Bytes dorn = RandomBytes(300, 4), bios = RandomBytes(262144, 5), reset = RandomBytes(200, 6);
    WriteFile(dir.File("DORN.BIN"), dorn);
    WriteFile(dir.File("BIOS.ROM"), bios);
    WriteFile(dir.File("RESET.BIN"), reset);
    ASSERT_TRUE(StartBoardsim(dir, {"--flash", dir.File("flash.bin"), "--events", dir.File("events.txt")},
                              kCom12Link));
    {
        int fd = open(dir.File("link").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        std::string seen;
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (seen.find("\r\n:\r\n:") == std::string::npos && Clock::now() < deadline) {
            char buffer[256];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) seen.append(buffer, static_cast<size_t>(n));
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        close(fd);
        ASSERT_NE(seen.find("\r\n:\r\n:"), std::string::npos) << "the sign-on at start: " << seen;
    }

    pid_t romsend = SpawnRomsend(dir, {"DORN.BIN", "BIOS.ROM", "RESET.BIN"}, {"ROMSEND_COM1=COM12"});
    ASSERT_TRUE(WaitForText(dir.File("romsend-events.txt"), "phase name=monitor\n", std::chrono::seconds(60)))
        << TextOf(dir.File("romsend.out"));
    kill(sim_, SIGUSR1);  // the board's reset button
    int status = WaitExit(romsend, std::chrono::seconds(120));
    int sim_status = WaitBoardsim(std::chrono::seconds(20));

    const std::string out = TextOf(dir.File("romsend.out")), err = TextOf(dir.File("romsend.out.err"));
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_EQ(sim_status, 0);
    EXPECT_EQ(out.rfind(kBanner + kConnect, 0), 0u) << out.substr(0, 200);
    EXPECT_NE(out.find("Writing packet # 4096 of 4096. \r"), std::string::npos) << out.substr(0, 2000);
    EXPECT_NE(err.find("romsend: status 0, loaded: "), std::string::npos) << err;
    const std::string events = TextOf(dir.File("romsend-events.txt"));
    EXPECT_EQ(events.rfind("start version=1 port=\\\\.\\COM12 romsend=" TORVANE_VERSION "\n", 0), 0u) << events;
    EXPECT_NE(events.find("\nphase name=monitor\nphase name=dorn blocks=3\n"), std::string::npos) << events;
    EXPECT_NE(events.find("\ndone step=dorn\n"), std::string::npos) << events;
    EXPECT_NE(events.find("\ndone step=stream\n"), std::string::npos) << events;
    EXPECT_NE(events.find("\ndone step=reset\n"), std::string::npos) << events;
    EXPECT_NE(events.find("\npacket n=4096 of=4096\n"), std::string::npos) << events.substr(0, 2000);
    const std::string outcome = "\noutcome status=0 result=loaded resends=0\n";
    EXPECT_EQ(events.substr(events.size() - std::min(events.size(), outcome.size())), outcome) << events;
    Bytes flash = ReadFile(dir.File("flash.bin"));
    ASSERT_EQ(flash.size(), 0x200000u);
    EXPECT_TRUE(std::equal(bios.begin(), bios.end(), flash.begin() + 0x1C0000));
}

// A ROMSEND_COM1 that names no port is refused before anything is opened;
// a port with nothing behind it gets the console's failure line; both with a note
// on standard error and status 1.
TEST_F(WineTest, RomsendCom1ThatCannotServe) {
    TempDir dir;
    WriteFile(dir.File("DORN.BIN"), RandomBytes(300, 7));
    WriteFile(dir.File("BIOS.ROM"), RandomBytes(262144, 7));
    WriteFile(dir.File("RESET.BIN"), RandomBytes(200, 7));
    struct Case {
        const char* setting;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"COM257", kBanner, "romsend: ROMSEND_COM1=COM257 names no port: it must be COM1 to COM256\r\n"},
        {"/dev/ttyUSB0", kBanner, "romsend: ROMSEND_COM1=/dev/ttyUSB0 names no port: it must be COM1 to COM256\r\n"},
        // COM13 is not mapped to anything.
        {"com13", kBanner + "CreateFile failed with error 2.\r\n",
         "romsend: COM1 is \\\\.\\COM13 (chosen by ROMSEND_COM1): no such port: is the serial adapter plugged in, and is "
         "this its number (Device Manager, Ports)?\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const Run run = RunRomsend(dir, {"DORN.BIN", "BIOS.ROM", "RESET.BIN"},
                                   {std::string("ROMSEND_COM1=") + c.setting}, std::chrono::seconds(60));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// Files that cannot load are refused as the POSIX build refuses them,
// before the port is opened (boardsim on COM1 gets no byte), status 2: a
// BIOS file of any size but 262,144 bytes (a whole-flash backup named as
// such), an empty upload, one larger than the board's memory, a BIOS given
// as the Dorn application, one file given twice (once through a second
// name: Windows's own file identity).
TEST_F(WineTest, RomsendRefusesFilesThatCannotLoadBeforeThePort) {
    TempDir dir;
    ASSERT_TRUE(StartBoardsim(dir, {"--log", dir.File("line.bin"), "--flash", dir.File("flash.bin")}));
    const std::string order = "the three arguments are, in this order, the Dorn application, the BIOS image and "
                              "the reset program (nothing was sent to the board)\r\n";
    struct Case {
        const char* what;
        size_t dorn, bios;  // sizes of DORN.BIN and BIOS.ROM (RESET.BIN: 200 bytes)
        std::vector<std::string> args;
        std::string out, err;  // after the banner; the note's text after "romsend: "
    };
    const std::string bios_refused = "Error opening file BIOS.ROM: process aborted\r\n";
    const std::string upload_refused = "Error opening file: process aborted\r\n";
    const std::vector<Case> cases = {
        {"an empty BIOS", 300, 0, {"DORN.BIN", "BIOS.ROM", "RESET.BIN"}, bios_refused,
         "cannot load BIOS.ROM as the BIOS image: it holds 0 bytes, fewer than the 262,144 bytes of the BIOS area; it "
         "could only leave a partial BIOS (nothing was sent to the board)\r\n"},
        {"a BIOS one byte short", 300, 262143, {"DORN.BIN", "BIOS.ROM", "RESET.BIN"}, bios_refused,
         "cannot load BIOS.ROM as the BIOS image: it holds 262143 bytes, fewer than the 262,144 bytes"},
        {"a whole-flash backup", 300, 2097152, {"DORN.BIN", "BIOS.ROM", "RESET.BIN"}, bios_refused,
         "cannot load BIOS.ROM as the BIOS image: it holds 2,097,152 bytes, a backup of the whole flash (FLASHSAV "
         "/ALL), not a BIOS image of 262,144 bytes; put a whole-flash backup back on the board with FLASHSAV /R"},
        {"an empty Dorn application", 0, 262144, {"DORN.BIN", "BIOS.ROM", "RESET.BIN"}, upload_refused,
         "cannot load DORN.BIN as the Dorn application: it is empty; " + order},
        {"a Dorn application larger than the board's memory", 653569, 262144, {"DORN.BIN", "BIOS.ROM", "RESET.BIN"},
         upload_refused,
         "cannot load DORN.BIN as the Dorn application: it holds 653569 bytes, more than the 653568 bytes of the "
         "board's memory from 0070:0000 to 9FFFFH; " + order},
        {"the BIOS given as the Dorn application", 300, 262144, {"BIOS.ROM", "DORN.BIN", "RESET.BIN"},
         upload_refused + "Error opening file DORN.BIN: process aborted\r\n",
         "cannot load BIOS.ROM as the Dorn application: it holds 262,144 bytes, the size of a BIOS image; " + order},
        {"one file twice", 300, 262144, {"DORN.BIN", "BIOS.ROM", "DORN.BIN"}, "",
         "DORN.BIN and DORN.BIN are one file, given as the Dorn application and as the reset program; " + order},
        {"two names for one file", 300, 262144, {"DORN.BIN", "BIOS.ROM", "SECOND.BIN"}, "",
         "DORN.BIN and SECOND.BIN are one file, given as the Dorn application and as the reset program; " + order},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir.File("DORN.BIN"), RandomBytes(c.dorn, 9));
        WriteFile(dir.File("BIOS.ROM"), RandomBytes(c.bios, 11));
        WriteFile(dir.File("RESET.BIN"), RandomBytes(200, 10));
        unlink(dir.File("SECOND.BIN").c_str());
        ASSERT_EQ(link(dir.File("DORN.BIN").c_str(), dir.File("SECOND.BIN").c_str()), 0);
        const std::string out_path = dir.File("out");
        unlink(out_path.c_str());
        unlink((out_path + ".err").c_str());
        EXPECT_EQ(RunExe(ROMSEND_EXE, c.args, dir.path(), out_path, std::chrono::seconds(60)), 2);
        EXPECT_EQ(TextOf(out_path), kBanner + c.out);
        EXPECT_NE(TextOf(out_path + ".err").find("romsend: " + c.err), std::string::npos) << TextOf(out_path + ".err");
    }
    StopBoardsim();
    EXPECT_TRUE(ReadFile(dir.File("line.bin")).empty()) << "bytes reached the board";
}

// A start whose echo is not the command is a doubt, not a success: the
// reset program's "g 70:0" cut by one byte on its way (the monitor answers
// "?") ends 5, not 0. (The Dorn application's, 3 at once, is a row of the
// host build's table of run ends.)
TEST_F(WineTest, RomsendTakesAStartWhoseEchoIsNotTheCommandForADoubt) {
    struct Case {
        const char* garble;
        int status;
        std::string outcome, summary;
    };
    const Case cases[] = {
        {"g:2", 5, "outcome status=5 result=reset resends=0",
         "romsend: status 5, BIOS streamed, but the reset program's upload or start was not confirmed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.garble);
        TempDir dir;
        WriteFile(dir.File("DORN.BIN"), RandomBytes(300, 8));
        WriteFile(dir.File("BIOS.ROM"), RandomBytes(262144, 7));
        WriteFile(dir.File("RESET.BIN"), RandomBytes(200, 9));
        ASSERT_TRUE(StartBoardsim(dir, {"--flash", dir.File("flash.bin"), "--dtr-reset", "--garble-command", c.garble,
                                        "--garble-way", "lost"}));
        const Run run = RunRomsend(dir, {"DORN.BIN", "BIOS.ROM", "RESET.BIN"});
        StopBoardsim();
        const std::string &err = run.err, &events = run.events;
        EXPECT_EQ(run.status, c.status) << err;
        EXPECT_NE(err.find("romsend: the monitor echoed \"g70:0\" for \"g 70:0\""), std::string::npos)
            << err;
        EXPECT_NE(err.find(c.summary), std::string::npos) << err;
        EXPECT_EQ(events.substr(events.size() - std::min(events.size(), c.outcome.size() + 1)), c.outcome + "\n")
            << events.substr(0, 500);
    }
}

TEST_F(WineTest, RomsendShowsUsageForWrongArgumentCounts) {
    TempDir dir;
    const std::string head = kBanner + "Proper command for invoking this application is:\r\n\r\n";
    const std::string tail =
        "dorn_pgm_name must identify the file (with extension) for\r\n"
        "   Pellux Dorn application for programming your flash\r\n"
        "bios_filename must identify the file to be burnt into the flash\r\n"
        "reset_pgm_name must identify the file of the reset program, uploaded and started last\r\n";
    const std::vector<std::vector<std::string>> cases = {{}, {"a"}, {"a", "b"}, {"a", "b", "c", "d"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size());
        std::string out_path = dir.File("out" + std::to_string(args.size()));
        EXPECT_EQ(RunExe(ROMSEND_EXE, args, dir.path(), out_path, std::chrono::seconds(60)), 1);
        std::string out = TextOf(out_path);
        ASSERT_GE(out.size(), head.size() + tail.size()) << out;
        EXPECT_EQ(out.substr(0, head.size()), head);
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
        // Between them the synopsis names the program and its three arguments in order.
        std::string synopsis = out.substr(head.size(), out.size() - head.size() - tail.size());
        size_t p = synopsis.find("romsend");
        size_t d = synopsis.find("dorn_pgm_name");
        size_t b = synopsis.find("bios_filename");
        size_t r = synopsis.find("reset_pgm_name");
        EXPECT_TRUE(p < d && d < b && b < r && r != std::string::npos) << synopsis;
        EXPECT_EQ(out.find("Connect"), std::string::npos) << "the port must not be opened";
    }
    // --version and --help: the version, and the usage with the options and
    // the exit statuses, on standard output, status 0.
    EXPECT_EQ(RunExe(ROMSEND_EXE, {"--version"}, dir.path(), dir.File("version"), std::chrono::seconds(60)), 0);
    EXPECT_EQ(TextOf(dir.File("version")), "romsend " TORVANE_VERSION "\r\n");
    EXPECT_EQ(RunExe(ROMSEND_EXE, {"--help"}, dir.path(), dir.File("help"), std::chrono::seconds(60)), 0);
    const std::string help = TextOf(dir.File("help"));
    EXPECT_EQ(help.rfind("Proper command for invoking this application is:\r\n\r\n    romsend [--port COMn] ", 0), 0u) << help;
    EXPECT_NE(help.find("Exit status: 0 loaded"), std::string::npos) << help;
}

TEST_F(WineTest, RomsendStopsWhenCom1HasNoDevice) {
    TempDir dir;
    WriteFile(dir.File("a"), RandomBytes(100, 8));
    WriteFile(dir.File("b"), RandomBytes(262144, 8));  // a whole BIOS: a shorter one is refused before the port
    WriteFile(dir.File("c"), RandomBytes(100, 8));
    // Wine opens such a COM1, and GetCommState then fails with error 1.
    const std::string expected =
        kBanner + kConnect + "GetCommState failed with error 1.\r\nError configuring serial port: 2\r\n";
    struct Case {
        const char* what;
        std::string target;
    };
    const Case cases[] = {{"nothing at the mapped path", ""},
                          {"a link to a missing device", dir.File("no-such-tty")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PointCom1At(c.target);
        std::string out_path = dir.File("out");
        unlink(out_path.c_str());
        EXPECT_EQ(RunExe(ROMSEND_EXE, {"a", "b", "c"}, dir.path(), out_path, std::chrono::seconds(60)), 1);
        EXPECT_EQ(TextOf(out_path), expected);
    }
}

// port_check prints "key values" lines; the values after `key`.
std::vector<long> ValuesOf(const std::string& out, const std::string& key) {
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first != key) continue;
        std::vector<long> values;
        std::string w;
        while (words >> w) {
            char* end = nullptr;
            long v = std::strtol(w.c_str(), &end, 10);
            if (end != w.c_str() && *end == '\0') values.push_back(v);
        }
        return values;
    }
    return {};
}

TEST_F(WineTest, PortSetUpChangesOnlyLineFormatAndReadTimeouts) {
    TempDir dir;
    Pty pty;
    // A port found at 19200 7E2 with XOFF input flow control and RTS/CTS.
    termios t;
    ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
    t.c_iflag |= IXOFF;
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARODD);
    t.c_cflag |= CS7 | PARENB | CSTOPB | CRTSCTS;
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &t), 0);
    PointCom1At(pty.name());

    // port_check sets the time-outs to 1 2 7 3 5 first, then configures twice.
    std::string out_path = dir.File("out");
    ASSERT_EQ(RunExe(PORT_CHECK_EXE, {"configure"}, dir.path(), out_path, std::chrono::seconds(60)), 0);
    std::string out = TextOf(out_path);
    EXPECT_EQ(ValuesOf(out, "configure"), (std::vector<long>{0, 0})) << out;
    EXPECT_EQ(ValuesOf(out, "line"), (std::vector<long>{9600, 8, 0, 0, 0})) << out;
    EXPECT_EQ(ValuesOf(out, "timeouts"), (std::vector<long>{10, 10, 7, 3, 5})) << out;

    // What the device was left with.
    ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CRTSCTS) << "hardware flow control was dropped";
    EXPECT_TRUE(t.c_iflag & IXOFF) << "XOFF input flow control was dropped";
    EXPECT_FALSE(t.c_iflag & IXON) << "XON/XOFF output flow control was switched on";
}

TEST_F(WineTest, PortCarriesEveryByteValueBothWays) {
    TempDir dir;
    Pty pty;
    PointCom1At(pty.name());
    Bytes all;
    for (int round = 0; round < 2; ++round)
        for (int v = 0; v < 256; ++v) all.push_back(static_cast<uint8_t>(v));

    std::string out_path = dir.File("out");
    pid_t pid = Spawn({WINE_PROGRAM, PORT_CHECK_EXE, "echo", std::to_string(all.size())}, WineEnvironment(),
                      dir.path(), out_path, out_path + ".err");
    // port_check prints nothing before it is set up; its first read starts
    // right after configure_port, so bytes sent now wait in the line.
    pty.Send(all);
    Bytes back = pty.Receive(all.size(), std::chrono::seconds(60));
    int status = WaitExit(pid, std::chrono::seconds(60));
    std::string out = TextOf(out_path);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(ValuesOf(out, "echoed"), (std::vector<long>{512, 0})) << out;
    ASSERT_EQ(back.size(), all.size());
    EXPECT_EQ(back, all);
}

TEST_F(WineTest, EmptyOneByteReadEndsAfterTheReadTimeout) {
    TempDir dir;
    Pty pty;
    PointCom1At(pty.name());
    std::string out_path = dir.File("out");
    ASSERT_EQ(RunExe(PORT_CHECK_EXE, {"idle", "100"}, dir.path(), out_path, std::chrono::seconds(60)), 0);
    std::string out = TextOf(out_path);
    std::vector<long> v = ValuesOf(out, "idle");
    ASSERT_EQ(v.size(), 5u) << out;  // reads, bytes, median, min, max
    std::printf("empty one-byte ReadFile under Wine: median %ld us, min %ld us, max %ld us\n", v[2], v[3], v[4]);
    RecordProperty("empty_read_median_us", std::to_string(v[2]));
    EXPECT_EQ(v[1], 0) << "bytes on a silent line";
    // Neither returning at once nor blocking: the waits of romsend count
    // such reads as about 10 ms each.
    EXPECT_GE(v[3], 5000) << out;
    EXPECT_LE(v[2], 100000) << out;
}

}  // namespace
