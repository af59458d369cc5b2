// The real romsend program against the board simulator on a pseudo-terminal:
// exit codes, console texts, and the exact bytes romsend put on the line
// (boardsim's --log).
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "processes.h"
#include "torvane_version.h"

using namespace std::chrono_literals;

namespace {

constexpr uint8_t kSoh = 0x01, kEot = 0x04;
const std::string kBanner = "\nBrenlow Quillon Demo \n\n";
const std::string kConnect = "Connect Null Modem Cable from this host COM1 to Torvane COM1.\n";
const std::string kUsage =
    "Proper command for invoking this application is:\n\n"
    "    [ROMSEND_COM1=device] romsend [--port device] dorn_pgm_name bios_filename reset_pgm_name\n\n"
    "dorn_pgm_name must identify the file (with extension) for\n"
    "   Pellux Dorn application for programming your flash\n"
    "bios_filename must identify the file to be burnt into the flash\n"
    "reset_pgm_name must identify the file of the reset program, uploaded and started last\n";
const std::string kPreparing = "Preparing to downolad reset command. \n";

std::string start_line(const std::string& port) { return "start version=1 port=" + port + " romsend=" TORVANE_VERSION; }

// Reads the bytes romsend sent, piece by piece.
struct LineReader {
    Bytes bytes;
    size_t at = 0;

    bool text(const std::string& s) {
        if (bytes.size() - at < s.size() || !std::equal(s.begin(), s.end(), bytes.begin() + static_cast<long>(at)))
            return false;
        at += s.size();
        return true;
    }
    std::string rest_preview() const {
        return text_of(Bytes(bytes.begin() + static_cast<long>(at),
                             bytes.begin() + static_cast<long>(std::min(bytes.size(), at + 40))));
    }
    bool done() const { return at == bytes.size(); }

    struct Batch {
        std::vector<Bytes> frames;
        int eots = 0;
    };
    // YMODEM frames and EOTs up to the end-of-batch block (block 0 after an
    // EOT) and its repeats.
    Batch batch() {
        Batch b;
        bool ended = false;
        while (at < bytes.size()) {
            if (bytes[at] == kEot && !ended) {
                ++b.eots;
                ++at;
            } else if (bytes[at] == kSoh && bytes.size() - at >= 133) {
                Bytes f(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 133));
                if (ended && f != b.frames.back()) break;
                at += 133;
                b.frames.push_back(f);
                if (b.eots > 0 && f[1] == 0) ended = true;
            } else {
                break;
            }
        }
        return b;
    }

    struct Stream {
        std::vector<Bytes> packets;
        int eots = 0;
    };
    Stream stream() {
        Stream s;
        while (at < bytes.size() && bytes[at] == kSoh && bytes.size() - at >= 67) {
            s.packets.emplace_back(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 67));
            at += 67;
        }
        while (at < bytes.size() && bytes[at] == kEot) {
            ++s.eots;
            ++at;
        }
        return s;
    }
};

// The file a batch carried: header name and length, data blocks in order
// (a repeat of the block before is skipped), cut to the length.
struct Upload {
    std::string name;
    long length = -1;
    Bytes content;
    size_t data_frames = 0;
};

Upload upload_of(const LineReader::Batch& b) {
    Upload u;
    if (b.frames.empty()) return u;
    const Bytes& h = b.frames[0];
    u.name = std::string(reinterpret_cast<const char*>(h.data() + 3));
    u.length = std::stol(std::string(reinterpret_cast<const char*>(h.data() + 3 + u.name.size() + 1)));
    int last = 0;
    for (size_t i = 1; i < b.frames.size(); ++i) {
        const Bytes& f = b.frames[i];
        if (f[1] == 0 && i + 1 == b.frames.size()) break;  // end of batch
        if (f[1] == last) continue;
        last = f[1];
        ++u.data_frames;
        u.content.insert(u.content.end(), f.begin() + 3, f.begin() + 131);
    }
    if (u.length >= 0 && static_cast<size_t>(u.length) <= u.content.size()) u.content.resize(static_cast<size_t>(u.length));
    return u;
}

// ---------------------------------------------------------------- before the line

TEST(Program, WrongArgumentCountsShowUsageAndOpenNothing) {
    for (int n : {0, 2, 4}) {
        SCOPED_TRACE(n);
        std::vector<std::string> args(static_cast<size_t>(n), "x");
        // A missing device: opening it would print the CreateFile message.
        RunResult r = run_romsend(args, "/nonexistent/romsend-com1");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, kBanner + kUsage);
    }
}

// The console's failure line on standard output, then on standard error the device
// tried, that ROMSEND_COM1 chose it, and what to do. Permission advice
// names a group to join only when that group may read and write the
// device; otherwise its owner, group and mode, and that an administrator
// must grant access.
TEST(Program, DevicesThatCannotServe) {
    TempDir dir;
    // Devices this user may not open: as root the run drops to nobody.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    struct Locked {
        const char* name;
        const char* group;  // nullptr: root's
        unsigned mode;
        std::string fix;
    };
    const Locked locked[] = {
        {"root-600", nullptr, 0600,
         "permission denied: the device belongs to user root and group root with mode 600, which does not let its "
         "group both read and write it; an administrator must grant you access to it"},
        {"tty-620", "tty", 0620,
         "permission denied: the device belongs to user root and group tty with mode 620, which does not let its "
         "group both read and write it; an administrator must grant you access to it"},
        {"dialout-660", "dialout", 0660,
         "permission denied: the device's group dialout may read and write it; join it with 'sudo usermod -aG "
         "dialout $USER', then log in again"},
        // Joining root's group is no advice to give.
        {"root-660", nullptr, 0660,
         "permission denied: the device belongs to user root and group root with mode 660, which lets its group "
         "read and write it; an administrator must grant you access to it"},
    };
    struct Case {
        std::string device;
        bool unprivileged;
        std::string out;
        std::string fix;
    };
    // Files the run can open, also as nobody.
    const std::vector<std::string> files = {dir.Write("d", Bytes(10)), dir.Write("b", Bytes(262144)),
                                            dir.Write("r", Bytes(10))};
    for (const std::string& f : files) std::filesystem::permissions(f, std::filesystem::perms(0644));
    std::vector<Case> cases = {
        {"/nonexistent/romsend-com1", false, kBanner + "CreateFile failed with error 2.\n", "no such device"},
        // Not a terminal: no line settings to read.
        {"/dev/null", false,
         kBanner + kConnect + "GetCommState failed with error 25.\nError configuring serial port: 2\n",
         "not a serial device"},
    };
    if (geteuid() == 0) {
        for (const Locked& l : locked) {
            const group* g = l.group != nullptr ? getgrnam(l.group) : getgrgid(0);
            if (g == nullptr) continue;
            const std::string path = dir.Write(l.name, Bytes());
            EXPECT_EQ(chown(path.c_str(), 0, g->gr_gid), 0);
            EXPECT_EQ(chmod(path.c_str(), l.mode), 0);
            cases.push_back({path, true, kBanner + "CreateFile failed with error 13.\n", l.fix});
        }
    } else {
        std::printf("not root: the permission cases need a device of another owner\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        RunOptions o;
        o.unprivileged = c.unprivileged;
        RunResult r = run_romsend(files, c.device, o);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err.rfind("romsend: COM1 is " + c.device + " (chosen by ROMSEND_COM1): " + c.fix, 0), 0u) << r.err;
        EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
    }
    // Set but empty names no port (the default may be another board's line).
    RunResult r = run_romsend(files, "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "romsend: ROMSEND_COM1 is set but empty: it names no port. Name the board's line "
                     "(ROMSEND_COM1=/dev/ttyUSB0), or unset it for the default\n");
}

// A line that goes away while romsend waits for the monitor (the adapter
// unplugged, the other side gone) ends the run at once: status 1, a note.
TEST(Program, LineThatGoesAwayAtSignOnEndsTheRun) {
    Scenario s(262144, {"--no-prompt"});
    ASSERT_TRUE(s.sim.ready());
    std::thread unplug([&] {
        std::this_thread::sleep_for(1500ms);
        s.sim.stop();
    });
    RunOptions o;
    o.limit = 20s;
    o.env = {{"ROMSEND_EVENTS", (s.dir / "romsend-events").string()}};
    RunResult r = s.run(o);
    unplug.join();
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_LT(r.took, 5s);
    EXPECT_NE(r.err.find("romsend: " + s.sim.link() + " went away while romsend waited for the monitor"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_lines(s.dir / "romsend-events").back(), "outcome status=1 result=port resends=0");
}

TEST(Program, SecondRomsendFindsThePortBusy) {
    Scenario s(262144, {"--no-prompt"});
    ASSERT_TRUE(s.sim.ready());
    pid_t first = start_romsend(s.args(), s.sim.link());
    std::this_thread::sleep_for(500ms);  // it holds the port, waiting for a prompt
    RunResult second = s.run();
    testsupport::StopProcess(first);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.out, kBanner + "CreateFile failed with error 16.\n");
    EXPECT_NE(second.err.find(s.sim.link() + " (chosen by ROMSEND_COM1): busy: another program holds the device"),
              std::string::npos)
        << second.err;
}

TEST(Program, SilentBoardKeepsItWaitingAtSignOn) {
    Scenario s(262144, {"--no-prompt"});
    ASSERT_TRUE(s.sim.ready());
    RunResult r = s.run(3s);
    EXPECT_EQ(r.exit_code, -1) << "still waiting after 3 s";
    // The board's sign-on text comes, its ':' never does.
    EXPECT_EQ(r.out.rfind(kBanner + kConnect, 0), 0u) << r.out;
    EXPECT_EQ(r.out.find(':'), std::string::npos) << r.out;
    EXPECT_TRUE(s.sim.log().empty()) << "nothing is sent before the two prompts";
    EXPECT_EQ(r.err, "") << "no note before 10 s of silence";
}

// Whenever the sign-on has had no prompt for 10 s, whatever came before,
// one note says what romsend waits for and what to do: a board that sends
// nothing at all, and one whose monitor had signed on before romsend opened
// the port and only answers a ':' now (a second run without a reset).
TEST(Program, SignOnWithoutPromptsGetsANoteAfterTenSeconds) {
    struct Case {
        const char* what;
        std::string sent;  // one second after romsend started
        long earliest_ms, latest_ms;
    };
    const Case cases[] = {{"nothing", "", 9500, 12500}, {"one prompt", "\r\n:", 10500, 13500}};
    Rig files(262144);  // a BIOS of the usual size: no warning
    PtyBoard boards[2];
    RunResult results[2];
    std::vector<std::thread> runs;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(boards[i].ok());
        runs.emplace_back([&, i] { results[i] = run_romsend(files.args(), boards[i].slave_path(), 15s); });
    }
    std::this_thread::sleep_for(1s);
    for (int i = 0; i < 2; ++i) {
        if (!cases[i].sent.empty()) boards[i].send(cases[i].sent);
    }
    for (std::thread& t : runs) t.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].what);
        const RunResult& r = results[i];
        EXPECT_EQ(r.exit_code, -1) << "still waiting";
        EXPECT_EQ(r.out, kBanner + kConnect + cases[i].sent);
        EXPECT_EQ(r.err, "\nromsend: waiting for the board monitor's two prompts (':') on " + boards[i].slave_path() +
                             ", and no prompt came in the last 10 s. Reset the board or switch it on now: its monitor signs on only "
                             "when the board starts, and romsend must be running by then. Check the null-modem cable "
                             "if nothing follows.\n");
        EXPECT_GE(r.first_err.count(), cases[i].earliest_ms) << "too early";
        EXPECT_LE(r.first_err.count(), cases[i].latest_ms) << "too late";
    }
}

// The test plays the monitor itself: one ':' is not enough to sign on.
TEST(Program, SignOnNeedsTwoPrompts) {
    Rig s(262144);
    PtyBoard board;
    ASSERT_TRUE(board.ok());
    pid_t pid = start_romsend(s.args(), board.slave_path());
    std::this_thread::sleep_for(300ms);
    board.send("\r\nmonitor\r\n:");
    Bytes early = board.receive_until_quiet(500ms);
    board.send("\r\n:");
    Bytes after = board.receive(2, 2s);
    testsupport::StopProcess(pid);
    EXPECT_TRUE(early.empty()) << "sent after one prompt: " << text_of(early);
    EXPECT_EQ(text_of(after), "\n\r") << "the empty line that follows the sign-on";
}

// ---------------------------------------------------------------- whole runs

TEST(Program, FullRunProgramsTheBios) {
    Scenario s(262144, {"--dls", "9F0A"});
    ASSERT_TRUE(s.sim.ready());
    RunResult r = s.run(120s);
    ASSERT_EQ(r.exit_code, 0) << r.out.substr(0, 2000);
    EXPECT_EQ(s.sim.wait_exit(10s), 0) << "boardsim ends after the speed command";

    // Console.
    EXPECT_EQ(r.out.rfind(kBanner + kConnect, 0), 0u);
    EXPECT_EQ(count_of(r.out, "Writing packet # "), 4096u);
    EXPECT_NE(r.out.find("Writing packet # 4096 of 4096. \r"), std::string::npos);
    EXPECT_EQ(count_of(r.out, kPreparing), 1u);
    EXPECT_EQ(r.out.find("Error"), std::string::npos);
    EXPECT_EQ(r.out.find("retry count"), std::string::npos);
    // Standard error: when the stream starts, its length at 9600 8N1 with
    // each packet's reply (4096 x 68 bytes x 10 bits and the turnarounds,
    // 292 s) and when it and the load should end; at the end, the summary.
    const std::string stream_note =
        "romsend: BIOS stream: 4096 packets of 67 bytes, about 4 min 52 s at 9600 bit/s 8N1 with the board's replies; "
        "it should end at about ";
    EXPECT_EQ(r.err.rfind(stream_note, 0), 0u) << r.err;
    // The load ends after the stream by the memory display, the reset
    // program's upload and the last pauses: about 5 s.
    unsigned sh, sm, ss, lh, lm, ls;
    ASSERT_EQ(std::sscanf(r.err.c_str() + stream_note.size(), "%u:%u:%u, the whole load at about %u:%u:%u", &sh, &sm,
                          &ss, &lh, &lm, &ls),
              6)
        << r.err;
    const long after = ((lh * 3600L + lm * 60 + ls) - (sh * 3600L + sm * 60 + ss) + 86400) % 86400;
    EXPECT_GE(after, 4) << r.err;
    EXPECT_LE(after, 7) << r.err;
    EXPECT_NE(r.err.find("\nromsend: status 0, loaded: the board acknowledged both uploads, every packet and the end "
                         "of the stream; took "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("; 4096 packets sent, 0 sent again; 0 upload frames sent again\n"), std::string::npos) << r.err;
    EXPECT_EQ(count_of(r.err, "\n"), 2u) << "nothing else: " << r.err;

    // The flash holds exactly the image, the board got both programs.
    EXPECT_TRUE(s.flash_top() == s.bios) << "flash 1C0000H..1FFFFFH differs from the BIOS file";
    EXPECT_EQ(read_file(s.dir / "received" / "dorn.bin"), s.dorn);
    EXPECT_EQ(read_file(s.dir / "received" / "reset.bin"), s.reset);

    // Every byte romsend sent, in order.
    LineReader line{s.sim.log()};
    EXPECT_TRUE(line.text("\n\r")) << line.rest_preview();
    EXPECT_TRUE(line.text("dls\n\r")) << line.rest_preview();
    EXPECT_TRUE(line.text("yload 70:0\n\r")) << line.rest_preview();
    LineReader::Batch first = line.batch();
    Upload dorn = upload_of(first);
    EXPECT_EQ(dorn.name, s.dorn_path);
    EXPECT_EQ(dorn.length, 300);
    EXPECT_EQ(dorn.content, s.dorn);
    EXPECT_EQ(first.frames.size(), 5u) << "header, three blocks, end of batch, each once";
    EXPECT_EQ(first.eots, 1);
    EXPECT_TRUE(line.text("g 70:0\n\r")) << line.rest_preview();
    LineReader::Stream stream = line.stream();
    ASSERT_EQ(stream.packets.size(), 4096u);
    EXPECT_EQ(stream.eots, 1);
    for (size_t i = 0; i < stream.packets.size(); ++i) {
        ASSERT_EQ(stream.packets[i][1], static_cast<uint8_t>(i + 1)) << "packet " << i;
    }
    EXPECT_EQ(stream.packets.back()[1], 0) << "the 4096th packet carries the number 0";
    EXPECT_TRUE(line.text("db 9f0a:0\n\r")) << line.rest_preview();
    EXPECT_TRUE(line.text("yload 70:0\n\r")) << line.rest_preview();
    Upload reset = upload_of(line.batch());
    EXPECT_EQ(reset.name, s.reset_path);
    EXPECT_EQ(reset.content, s.reset);
    EXPECT_TRUE(line.text("g 70:0\n\rspeed   96  0  \n\r\n\r")) << line.rest_preview();
    EXPECT_TRUE(line.done()) << line.rest_preview();
}

TEST(Program, DlsRepliesWithoutAnAddressSkipToTheResetProgram) {
    struct Case {
        const char* reply;
        std::string message;  // printed before "Error getting download address"
    };
    const Case cases[] = {
        {"\\r\\ndls segment\\r\\n:", ""},  // the only ':' is the final prompt
        {"\\r\\ndls segment: none\\r\\n:", "Unable to convert Pellux dls address:  none\r\n:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Scenario s(262144, {"--dls-reply", c.reply});
        ASSERT_TRUE(s.sim.ready());
        RunResult r = s.run();
        EXPECT_EQ(r.exit_code, 3) << r.out;
        EXPECT_NE(r.out.find(c.message + "Error getting download address\n" + kPreparing), std::string::npos) << r.out;
        LineReader line{s.sim.log()};
        EXPECT_TRUE(line.text("\n\rdls\n\ryload 70:0\n\r")) << "no upload of the flash application: " << line.rest_preview();
        EXPECT_EQ(upload_of(line.batch()).content, s.reset);
        EXPECT_TRUE(line.text("g 70:0\n\rspeed   96  0  \n\r\n\r")) << line.rest_preview();
        EXPECT_TRUE(line.done());
        EXPECT_EQ(read_file(s.dir / "received" / "reset.bin"), s.reset);
    }
}

struct StartSign {
    const char* sign;
    bool streamed;
    int exit_code;
};

void PrintTo(const StartSign& s, std::ostream* os) { *os << s.sign; }

class StartSigns : public ::testing::TestWithParam<StartSign> {};

// ESC: no stream (the run then waits the full 15 s for a prompt that came
// in the same pass as the ESC); NAK and ACK start it.
TEST_P(StartSigns, DecideTheStream) {
    const StartSign c = GetParam();
    Scenario s(262144, {"--start-sign", c.sign});
    ASSERT_TRUE(s.sim.ready());
    RunResult r = s.run();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    LineReader line{s.sim.log()};
    ASSERT_TRUE(line.text("\n\rdls\n\ryload 70:0\n\r"));
    line.batch();
    ASSERT_TRUE(line.text("g 70:0\n\r")) << line.rest_preview();
    LineReader::Stream stream = line.stream();
    EXPECT_EQ(stream.packets.size(), c.streamed ? 4096u : 0u);
    EXPECT_EQ(stream.eots, c.streamed ? 1 : 0);
    EXPECT_TRUE(line.text("db 1234:0\n\r")) << "the memory display follows either way: " << line.rest_preview();
    EXPECT_EQ(count_of(r.out, "Writing packet # "), c.streamed ? 4096u : 0u);
    EXPECT_EQ(s.flash_top() == s.bios, c.streamed);
}

INSTANTIATE_TEST_SUITE_P(Program, StartSigns,
                         ::testing::Values(StartSign{"esc", false, 4}, StartSign{"nak", true, 0}, StartSign{"ack", true, 0}),
                         [](const ::testing::TestParamInfo<StartSign>& p) { return std::string(p.param.sign); });

TEST(Program, PacketAnswers) {
    {
        SCOPED_TRACE("NAK twice, then ACK");
        Scenario s(262144, {"--packet-nak", "2"});
        ASSERT_TRUE(s.sim.ready());
        RunResult r = s.run(120s);
        EXPECT_EQ(r.exit_code, 6) << "every packet taken, but sent again";
        EXPECT_EQ(count_of(r.out, "//Writing packet # "), 4096u) << r.out.substr(0, 2000);
        // Sent again: counted, and what that means for the flash said.
        EXPECT_NE(r.err.find("; 4096 packets sent, 8192 sent again; 0 upload frames sent again\n"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("romsend: warning: the line was noisy: the board's 8-bit packet sum misses some double errors"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("FLASHSAV /C BIOS.ROM, or FLASHPRO's verify"), std::string::npos) << r.err;
        LineReader line{s.sim.log()};
        ASSERT_TRUE(line.text("\n\rdls\n\ryload 70:0\n\r"));
        line.batch();
        ASSERT_TRUE(line.text("g 70:0\n\r"));
        LineReader::Stream stream = line.stream();
        ASSERT_EQ(stream.packets.size(), 3u * 4096u);
        for (size_t i = 0; i < stream.packets.size(); ++i)
            ASSERT_EQ(stream.packets[i], stream.packets[i / 3 * 3]) << "same bytes each time: packet " << i;
        EXPECT_TRUE(s.flash_top() == s.bios);
    }
    {
        SCOPED_TRACE("ESC to packet 3");
        Scenario s(262144, {"--packet-esc", "3"});
        ASSERT_TRUE(s.sim.ready());
        RunResult r = s.run();
        EXPECT_EQ(r.exit_code, 4);
        EXPECT_NE(r.err.find("romsend: The BIOS stream was not complete: the board's flash holds the first 2 x 64 = 128 "
                             "bytes of the new BIOS."),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find("Writing packet #    2 of 4096. \r|"), std::string::npos) << r.out;
        LineReader line{s.sim.log()};
        ASSERT_TRUE(line.text("\n\rdls\n\ryload 70:0\n\r"));
        line.batch();
        ASSERT_TRUE(line.text("g 70:0\n\r"));
        LineReader::Stream stream = line.stream();
        EXPECT_EQ(stream.packets.size(), 3u);
        EXPECT_EQ(stream.eots, 0) << "no EOT after ESC";
        EXPECT_TRUE(line.text("db 1234:0\n\r")) << line.rest_preview();
    }
}

TEST(Program, RefusedHeaderSkipsTheApplication) {
    Scenario s(262144, {"--frame-reply", "nak"});
    ASSERT_TRUE(s.sim.ready());
    RunResult r = s.run();
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find("; 0 packets sent, 0 sent again; 8 upload frames sent again\n"), std::string::npos) << r.err;
    EXPECT_EQ(count_of(r.out, "/////Ymodem send_frame retry count exceeded\n"), 2u) << r.out;  // the header, the end
    EXPECT_EQ(count_of(r.out, "Error sending final null pkt 0\n"), 1u);
    LineReader line{s.sim.log()};
    ASSERT_TRUE(line.text("\n\rdls\n\ryload 70:0\n\r"));
    LineReader::Batch b = line.batch();
    ASSERT_EQ(b.frames.size(), 10u);  // five headers, five ends of batch
    for (const Bytes& f : b.frames) EXPECT_EQ(f[1], 0);
    EXPECT_TRUE(line.text("yload 70:0\n\r")) << "no 'g 70:0' for a program that was not loaded: " << line.rest_preview();
    // The receiver, still waiting for a good frame, does not echo the reset
    // program's "yload 70:0": no frame follows it.
    EXPECT_TRUE(line.done()) << line.rest_preview();
    EXPECT_NE(r.err.find("romsend: the monitor did not echo \"yload 70:0\""), std::string::npos) << r.err;
}

// The flash application's last block is never acknowledged: the upload
// has failed, so the run must not start the program with "g 70:0".
TEST(Program, UnacknowledgedLastBlockIsNoUpload) {
    Scenario s(262144, {"--silent-after", "ymodem block 2"});
    ASSERT_TRUE(s.sim.ready());
    RunResult r = s.run(90s);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.out.find(std::string(50, '1') + "Ymodem send_frame retry count exceeded\n"), std::string::npos) << r.out;
    LineReader line{s.sim.log()};
    ASSERT_TRUE(line.text("\n\rdls\n\ryload 70:0\n\r"));
    LineReader::Batch b = line.batch();
    EXPECT_EQ(b.frames.back()[1], 0);
    EXPECT_TRUE(line.text("yload 70:0\n\r")) << "the program was started after all: " << line.rest_preview();
    EXPECT_EQ(r.out.find("Writing packet"), std::string::npos);
}

TEST(Program, FlashApplicationFallsSilent) {
    Scenario s(262144, {"--silent-after", "flash-app start"});
    ASSERT_TRUE(s.sim.ready());
    RunResult r = s.run(90s);
    EXPECT_EQ(r.exit_code, 4);
    // The packet went out and its answer never came: the board may have
    // written it.
    EXPECT_NE(r.err.find("holds at least the first 0 x 64 = 0 bytes of the new BIOS, perhaps 1 x 64 = 64 (packet 1 "
                         "was sent, its answer not seen)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("\nsend_sp_packet:: Error 3 ReadFile Failed error = 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("BIOS image not sent completely"), std::string::npos) << r.out;
    LineReader line{s.sim.log()};
    ASSERT_TRUE(line.text("\n\rdls\n\ryload 70:0\n\r"));
    line.batch();
    ASSERT_TRUE(line.text("g 70:0\n\r"));
    LineReader::Stream stream = line.stream();
    EXPECT_EQ(stream.packets.size(), 1u);
    EXPECT_EQ(stream.eots, 10) << "EOT tried ten times";
    EXPECT_TRUE(line.text("db 1234:0\n\ryload 70:0\n\r")) << line.rest_preview();
}

// Each of the three files is opened before the port, once and without
// waiting: one that cannot be used gets the message its step would print
// and, on standard error, its path and the reason; nothing is sent and the
// status is 2. Only regular files are taken (a FIFO must not hang the run,
// a device such as /dev/zero must not be streamed), a BIOS file must fill
// the 262,144 bytes of the BIOS area (a shorter one could only leave a
// partial BIOS), and an upload must fit the board's memory; the other
// files that cannot load are rows of the table of run ends.
TEST(Program, FilesThatCannotBeOpenedStopTheRunBeforeThePort) {
    const std::string kMissing = "No such file or directory", kNotRegular = "not a regular file (a FIFO, a device or the like)";
    struct Case {
        const char* what;
        const char* dorn;   // null: the rig's file; "missing", "fifo", "huge", "bytes=N" or a path
        const char* bios;
        const char* reset;
    };
    for (const Case c : {Case{"no Dorn or reset file", "missing", nullptr, "missing"},
                         Case{"BIOS is a folder", nullptr, "folder", nullptr},
                         Case{"FIFOs as the Dorn application and the BIOS", "fifo", "fifo", nullptr},
                         Case{"the BIOS is a device", nullptr, "/dev/zero", nullptr},
                         Case{"a 3 GB Dorn application", "huge", nullptr, nullptr},
                         Case{"an empty BIOS", nullptr, "bytes=0", nullptr},
                         Case{"a BIOS of 65,536 bytes", nullptr, "bytes=65536", nullptr},
                         Case{"a BIOS one byte short", nullptr, "bytes=262143", nullptr},
                         Case{"a short BIOS and a missing reset program", nullptr, "bytes=64", "missing"}}) {
        SCOPED_TRACE(c.what);
        Scenario s(262144, {"--dtr-reset"});
        std::string out = kBanner, err;
        auto use = [&](const char* how, std::string& path, int index) {
            if (how == nullptr) return;
            const std::string name = std::string("file") + std::to_string(index);
            std::string reason;
            if (std::string(how) == "missing") {
                path = (s.dir / ("missing-" + name)).string();
                reason = kMissing;
            } else if (std::string(how) == "folder") {
                path = (s.dir / "received").string();
                reason = "Is a directory";
            } else if (std::string(how) == "fifo") {
                path = (s.dir / ("fifo-" + name)).string();
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                reason = kNotRegular;
            } else if (std::string(how) == "huge") {
                path = s.dir.Write("huge-" + name, Bytes(10));
                ASSERT_EQ(truncate(path.c_str(), 3LL << 30), 0);
                out += "Error opening file: process aborted\n";
                err += "romsend: cannot load " + path + " as the Dorn application: it holds 3221225472 bytes, more "
                       "than the 653568 bytes of the board's memory from 0070:0000 to 9FFFFH; the three arguments "
                       "are, in this order, the Dorn application, the BIOS image and the reset program (nothing was "
                       "sent to the board)\n";
                return;
            } else if (std::string(how).rfind("bytes=", 0) == 0) {
                const std::string size = std::string(how).substr(6);
                path = s.dir.Write("short-" + name, pattern(std::stoul(size), 9));
                out += "Error opening file " + path + ": process aborted\n";
                err += "romsend: cannot load " + path + " as the BIOS image: it holds " + size + " bytes, fewer than "
                       "the 262,144 bytes of the BIOS area; it could only leave a partial BIOS (nothing was sent to the "
                       "board)\n";
                return;
            } else {
                path = how;
                reason = kNotRegular;
            }
            out += index == 1 ? "Error opening file " + path + ": process aborted\n" : "Error opening file: process aborted\n";
            err += "romsend: cannot open " + path + ": " + reason + "; nothing was sent to the board\n";
        };
        use(c.dorn, s.dorn_path, 0);
        use(c.bios, s.bios_path, 1);
        use(c.reset, s.reset_path, 2);
        ASSERT_TRUE(s.sim.ready());
        RunOptions o;
        o.limit = 20s;
        o.env = {{"ROMSEND_EVENTS", (s.dir / "romsend-events").string()}};
        RunResult r = s.run(o);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, out) << "the port is not opened";
        EXPECT_EQ(r.err, err);
        const std::vector<std::string> lines = read_lines(s.dir / "romsend-events");
        EXPECT_EQ(lines, (std::vector<std::string>{start_line(s.sim.link()), "outcome status=2 result=file resends=0"}));
        // boardsim models a board reset by the port's open: it did not see one.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(count_of(text_of(read_file(s.dir / "events.txt")), "monitor sign-on"), 1u) << "the port was opened";
        EXPECT_TRUE(s.sim.log().empty());
    }
}

// A BIOS file that opens but cannot be read (/proc/self/mem: its size is
// 0) is refused before the port, as a short one; the stream's own read
// error is in the routines' tests (SendSpFileSaysSoWhenTheFileCannotBeRead).
TEST(Program, UnreadableBiosOfNoSizeIsRefusedBeforeThePort) {
    Scenario s(262144, {});
    s.bios_path = "/proc/self/mem";
    ASSERT_TRUE(s.sim.ready());
    RunResult r = s.run(20s);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_EQ(r.out, kBanner + "Error opening file /proc/self/mem: process aborted\n");
    EXPECT_EQ(r.err, "romsend: cannot load /proc/self/mem as the BIOS image: it holds 0 bytes, fewer than the 262,144 "
                     "bytes of the BIOS area; it could only leave a partial BIOS (nothing was sent to the board)\n");
    EXPECT_TRUE(s.sim.log().empty());
}

// The reset program's upload fails (the board goes silent after the memory
// display) after a complete stream: status 5, the BIOS is in.
TEST(Program, FailedResetUploadAfterACompleteStream) {
    Scenario s(262144, {"--silent-after", "cmd db"});
    ASSERT_TRUE(s.sim.ready());
    RunResult r = s.run();
    EXPECT_EQ(r.exit_code, 5) << r.out;
    EXPECT_NE(r.err.find("romsend: status 5, BIOS streamed, but the reset program's upload or start was not confirmed: "
                         "reset the board by hand; took "),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(s.flash_top() == s.bios);
}

// Every packet taken but the stream's EOT unanswered (the board falls
// silent): status 4, and the notes say that the packets were taken but the
// end was not confirmed.
TEST(Program, UnansweredStreamEotIsNoConfirmedLoad) {
    // The last packet's event: its number byte is 0 for the 16th time.
    Scenario s(262144, {"--silent-after", "packet 0", "--silent-after-nth", "16"});
    ASSERT_TRUE(s.sim.ready());
    RunResult r = s.run();
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_NE(r.err.find("The BIOS stream had ended with all 4096 packets of"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the board did not acknowledge the stream's EOT: the Dorn application did not confirm that "
                         "it wrote the whole image"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(s.flash_top() == s.bios);
}

// An upload's path that does not fit the YMODEM header is found before the
// port is opened: nothing reaches the board, status 2.
TEST(Program, UploadPathTooLongForTheHeaderIsRefusedFirst) {
    for (int which : {0, 2}) {
        SCOPED_TRACE(which == 0 ? "Dorn application" : "reset program");
        Scenario s(262144, {});
        const std::string deep = std::string(100, 'd');
        std::filesystem::create_directories(s.dir / deep);
        const std::string path = s.dir.Write(deep + "/" + std::string(40, 'r') + ".bin", s.reset);
        (which == 0 ? s.dorn_path : s.reset_path) = path;
        ASSERT_TRUE(s.sim.ready());
        RunResult r = s.run();
        EXPECT_EQ(r.exit_code, 2) << r.out;
        EXPECT_NE(r.out.find("Error: file name too long for the ymodem header"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("the path does not fit the upload's header"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Connect Null Modem Cable"), std::string::npos) << r.out;
        EXPECT_EQ(s.sim.log().size(), 0u);
    }
}

// An event value as romsend writes it: blanks as %20 (the notes hold no
// other byte that needs it).
std::string event_text(const std::string& text) {
    std::string out;
    for (char c : text) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

const std::string kNoisyWarning =
    "the line was noisy: the board's 8-bit packet sum misses some double errors, so a packet may have been written "
    "wrong unnoticed. Once the board starts, check its flash against this BIOS (copied to the board as BIOS.ROM): "
    "FLASHSAV /C BIOS.ROM, or FLASHPRO's verify (A, 0, B, V); or load again over a shorter or better cable";

// ROMSEND_EVENTS: one line per step, in order, to a file path (appended
// to) or to a descriptor the parent handed down; the last line is the
// outcome. A setting that cannot be used stops the run before the port.
TEST(Program, EventLines) {
    {
        SCOPED_TRACE("a file; every packet taken on its second send: loaded, but to be verified");
        Scenario s(262144, {"--packet-nak", "1"});
        ASSERT_TRUE(s.sim.ready());
        const std::string path = s.dir.Write("romsend-events", bytes_of("earlier line\n"));
        RunOptions o;
        o.env = {{"ROMSEND_EVENTS", path}};
        RunResult r = s.run(o);
        EXPECT_EQ(r.exit_code, 6) << r.out;
        std::vector<std::string> want = {
            "earlier line",      start_line(s.sim.link()), "phase name=monitor", "phase name=dorn blocks=3",
            "block n=1 of=3",    "block n=2 of=3",         "block n=3 of=3",     "done step=dorn",
            "phase name=sign",   "phase name=stream packets=4096",
        };
        for (int k = 1; k <= 4096; ++k) {
            want.push_back("resend n=" + std::to_string(k));
            want.push_back("packet n=" + std::to_string(k) + " of=4096");
        }
        for (const char* line : {"done step=stream", "phase name=reset blocks=2", "block n=1 of=2", "block n=2 of=2",
                                 "done step=reset"})
            want.push_back(line);
        want.push_back("warning text=" + event_text(kNoisyWarning));
        want.push_back("outcome status=6 result=verify resends=4096");
        EXPECT_EQ(read_lines(path), want);
        EXPECT_NE(r.err.find("romsend: warning: " + kNoisyWarning + "\n"), std::string::npos) << r.err;
    }
    {
        SCOPED_TRACE("a pipe's write end; no dls address");
        Scenario s(262144, {"--dls-reply", "\\r\\ndls segment\\r\\n:"});
        ASSERT_TRUE(s.sim.ready());
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);  // inherited by romsend
        RunOptions o;
        o.env = {{"ROMSEND_EVENTS", "fd:" + std::to_string(pipe_fds[1])}};
        RunResult r = s.run(o);
        close(pipe_fds[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        close(pipe_fds[0]);
        EXPECT_EQ(r.exit_code, 3) << r.out;
        EXPECT_EQ(text, start_line(s.sim.link()) +
                            "\nphase name=monitor\nphase name=reset blocks=2\nblock n=1 of=2\nblock n=2 of=2\n"
                            "done step=reset\noutcome status=3 result=dorn resends=0\n");
    }
    TempDir dir;
    const std::string files[3] = {dir.Write("d", Bytes(10)), dir.Write("b", Bytes(10)), dir.Write("r", Bytes(10))};
    for (const std::string setting : {"fd:987", "fd:0", "fd:x", "", "/nonexistent/folder/events"}) {
        SCOPED_TRACE(setting);
        RunOptions o;
        o.env = {{"ROMSEND_EVENTS", setting}};
        RunResult r = run_romsend({files[0], files[1], files[2]}, "/nonexistent/romsend-com1", o);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, kBanner) << "the port is not opened";
        EXPECT_EQ(r.err.rfind("romsend: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("ROMSEND_EVENTS"), std::string::npos) << r.err;
        EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
    }
}

// The event lines never hold up the run on the line: a reader that takes
// nothing until the board has had the last command loses lines in the
// middle (counted in one note), never the first ones or the outcome, which
// romsend waits for. A place that cannot be written gets one note and the
// run goes on.
TEST(Program, EventLinesNeverHoldUpTheRun) {
    {
        SCOPED_TRACE("a pipe of 4 KB whose reader is late");
        Scenario s(262144, {});
        ASSERT_TRUE(s.sim.ready());
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        ASSERT_GE(fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096), 0);
        bool saw_speed = false;
        std::string text;
        std::thread reader([&] {
            for (auto until = std::chrono::steady_clock::now() + 90s;
                 !saw_speed && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
                for (const std::string& e : s.sim.events()) saw_speed = saw_speed || e.find("cmd speed") != std::string::npos;
            }
            std::this_thread::sleep_for(500ms);  // romsend now waits for the outcome line
            char buffer[4096];
            for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        });
        RunOptions o;
        o.limit = 120s;
        o.env = {{"ROMSEND_EVENTS", "fd:" + std::to_string(pipe_fds[1])}};
        RunResult r = s.run(o);
        close(pipe_fds[1]);
        reader.join();
        close(pipe_fds[0]);
        EXPECT_TRUE(saw_speed) << "the run waited for the reader before its end";
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(count_of(r.err, "event lines were dropped: the reader of ROMSEND_EVENTS did not keep up"), 1u) << r.err;
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(text.substr(at, end - at));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], start_line(s.sim.link()));
        EXPECT_EQ(lines[1], "phase name=monitor");
        EXPECT_EQ(lines.back(), "outcome status=0 result=loaded resends=0");
        EXPECT_EQ(count_of(text, "outcome "), 1u);
        EXPECT_LT(count_of(text, "packet n="), 4096u) << "nothing was dropped: the pipe was not full";
        for (const std::string& line : lines) {
            const bool whole = line.rfind("phase name=", 0) == 0 || line.rfind("block n=", 0) == 0 ||
                               line.rfind("packet n=", 0) == 0 || line.rfind("done step=", 0) == 0 ||
                               line.rfind("start ", 0) == 0 || line.rfind("outcome ", 0) == 0;
            EXPECT_TRUE(whole) << "a line cut or mixed: " << line;
        }
    }
    {
        SCOPED_TRACE("a full disk");
        Scenario s(262144, {});
        ASSERT_TRUE(s.sim.ready());
        RunOptions o;
        o.env = {{"ROMSEND_EVENTS", "/dev/full"}};
        RunResult r = s.run(o);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(count_of(r.err, "romsend: cannot write an event line to ROMSEND_EVENTS=/dev/full"), 1u) << r.err;
    }
}

// Faults on the line. romsend must send exactly the image, in order, each
// packet until it is taken, and a run that did not finish must say so. A
// run that reports no failure leaves the image in the flash, except where
// the packet format itself cannot tell: its 8-bit sum misses two bit errors
// that cancel out (+4 in one byte, -4 in another), and such a packet is
// taken as good. Those packets are counted and printed; any other
// difference fails the test.
TEST(Program, LineFaults) {
    struct Case {
        const char* option;
        const char* rate;
        const char* seed;
    };
    for (Case c : {Case{"--error-rate", "0.001", "7"}, Case{"--drop-rate", "0.001", "11"}}) {
        SCOPED_TRACE(c.option);
        Scenario s(262144, {c.option, c.rate, "--seed", c.seed});
        ASSERT_TRUE(s.sim.ready());
        RunResult r = s.run(180s);
        const bool failure_shown = r.out.find("Error") != std::string::npos ||
                                   r.out.find("retry count exceeded") != std::string::npos ||
                                   r.out.find("not sent completely") != std::string::npos;
        // The status tells a complete load from a failed one, and a load
        // over a line that corrupted bytes is never 0.
        EXPECT_EQ(r.exit_code == 0 || r.exit_code == 6, !failure_shown) << r.exit_code;
        EXPECT_TRUE(r.exit_code == 3 || r.exit_code == 4 || r.exit_code == 5 || r.exit_code == 6) << r.exit_code;

        // What romsend sent (the log holds the bytes before the faults).
        LineReader line{s.sim.log()};
        size_t sent_packets = 0;
        bool stream_exact = false;
        if (line.text("\n\rdls\n\ryload 70:0\n\r")) {
            line.batch();
            if (line.text("g 70:0\n\r")) {
                LineReader::Stream stream = line.stream();
                std::vector<Bytes> distinct;
                for (const Bytes& p : stream.packets) {
                    if (distinct.empty() || p != distinct.back()) distinct.push_back(p);
                }
                stream_exact = distinct.size() <= 4096;
                for (size_t i = 0; i < distinct.size() && stream_exact; ++i) {
                    Bytes want(s.bios.begin() + static_cast<long>(64 * i), s.bios.begin() + static_cast<long>(64 * (i + 1)));
                    stream_exact = distinct[i][1] == static_cast<uint8_t>(i + 1) &&
                                   Bytes(distinct[i].begin() + 2, distinct[i].begin() + 66) == want;
                }
                sent_packets = distinct.size();
            }
        }
        size_t differing = 0, blind = 0;
        Bytes flash = s.flash_top();
        ASSERT_EQ(flash.size(), s.bios.size());
        for (size_t k = 0; k < 4096; ++k) {
            uint8_t sum_flash = 0, sum_bios = 0;
            bool same = true;
            for (size_t i = 64 * k; i < 64 * (k + 1); ++i) {
                same = same && flash[i] == s.bios[i];
                sum_flash = static_cast<uint8_t>(sum_flash + flash[i]);
                sum_bios = static_cast<uint8_t>(sum_bios + s.bios[i]);
            }
            if (!same) {
                ++differing;
                if (sum_flash == sum_bios) ++blind;
            }
        }
        std::printf("%s %s: failure shown %d, %zu distinct packets sent, %zu packets differ in flash (%zu of them "
                    "with an unchanged sum), %lld ms\n",
                    c.option, c.rate, failure_shown, sent_packets, differing, blind,
                    static_cast<long long>(r.took.count()));
        if (!failure_shown) {
            EXPECT_TRUE(stream_exact) << "romsend did not send the image packet by packet";
            EXPECT_EQ(sent_packets, 4096u);
            EXPECT_NE(r.out.find("Writing packet # 4096 of 4096. \r"), std::string::npos);
            EXPECT_EQ(differing, blind) << "flash bytes wrong beyond what the 8-bit sum cannot see";
            // A noisy line is named, with how to check the flash.
            EXPECT_NE(r.err.find("the line was noisy"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("FLASHSAV /C BIOS.ROM"), std::string::npos) << r.err;
        } else if (sent_packets > 0) {
            EXPECT_TRUE(stream_exact) << "romsend did not send the image packet by packet";
        }
    }
}

}  // namespace
