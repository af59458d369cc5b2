// The real romsend program against the board simulator on a pseudo-terminal:
// exit codes, console texts, and the exact bytes romsend put on the line
// (boardsim's --log).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "processes.h"

using namespace std::chrono_literals;

namespace {

constexpr uint8_t kSoh = 0x01, kEot = 0x04;
const std::string kBanner = "\nBrenlow Quillon Demo \n\n";
const std::string kConnect = "Connect Null Modem Cable from this host COM1 to Torvane COM1.\n";
const std::string kUsage =
    "Proper command for invoking this application is:\n\n"
    "    [ROMSEND_COM1=device] romsend dorn_pgm_name bios_filename reset_pgm_name\n\n"
    "dorn_pgm_name must identify the file (with extension) for\n"
    "   Pellux Dorn application for programming your flash\n"
    "bios_filename must identify the file to be burnt into the flash\n";
const std::string kPreparing = "Preparing to downolad reset command. \n";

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

// The Part's message on standard output, then on standard error the device
// tried, that ROMSEND_COM1 chose it, and what to do.
TEST(Program, DevicesThatCannotServe) {
    TempDir dir;
    // A device this user may not open: as root the run drops to nobody.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::string locked = dir.Write("locked-tty", Bytes());
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    struct Case {
        std::string device;
        bool unprivileged;
        std::string out;
        std::string fix;
    };
    const Case cases[] = {
        {"/nonexistent/romsend-com1", false, kBanner + "CreateFile failed with error 2.\n", "no such device"},
        {locked, true, kBanner + "CreateFile failed with error 13.\n",
         "permission denied: the user needs the group that owns the device ("},
        // Not a terminal: no line settings to read.
        {"/dev/null", false,
         kBanner + kConnect + "GetCommState failed with error 25.\nError configuring serial port: 2\n",
         "not a serial device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        RunOptions o;
        o.unprivileged = c.unprivileged;
        RunResult r = run_romsend({"a", "b", "c"}, c.device, o);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err.rfind("romsend: COM1 is " + c.device + " (chosen by ROMSEND_COM1): " + c.fix, 0), 0u) << r.err;
        EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
    }
}

TEST(Program, SecondRomsendFindsThePortBusy) {
    Scenario s(64, {"--no-prompt"});
    ASSERT_TRUE(s.sim.ready());
    pid_t first = start_romsend(s.args(), s.sim.link());
    std::this_thread::sleep_for(500ms);  // it holds the port, waiting for a prompt
    RunResult second = s.run();
    stop_process(first);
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

// A board that sends nothing at all: after about 10 s one note on standard
// error names the device and what to check.
TEST(Program, DeadLineGetsANoteAfterTenSeconds) {
    PtyBoard board;
    ASSERT_TRUE(board.ok());
    RunResult r = run_romsend({"a", "b", "c"}, board.slave_path(), 13s);
    EXPECT_EQ(r.exit_code, -1) << "still waiting";
    EXPECT_EQ(r.out, kBanner + kConnect);
    EXPECT_EQ(r.err, "romsend: waiting for the board monitor's prompt on " + board.slave_path() +
                         ": nothing has come from the board for 10 s. Power the board on and check the null-modem "
                         "cable.\n");
    EXPECT_GE(r.first_err.count(), 9500) << "too early";
    EXPECT_LE(r.first_err.count(), 12500) << "too late";
}

// The test plays the monitor itself: one ':' is not enough to sign on.
TEST(Program, SignOnNeedsTwoPrompts) {
    Rig s(64);
    PtyBoard board;
    ASSERT_TRUE(board.ok());
    pid_t pid = start_romsend(s.args(), board.slave_path());
    std::this_thread::sleep_for(300ms);
    board.send("\r\nmonitor\r\n:");
    Bytes early = board.receive_until_quiet(500ms);
    board.send("\r\n:");
    Bytes after = board.receive(2, 2s);
    stop_process(pid);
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
    EXPECT_EQ(r.err, "") << "a run without trouble has no notes";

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
        Scenario s(1000, {"--dls-reply", c.reply});
        ASSERT_TRUE(s.sim.ready());
        RunResult r = s.run();
        EXPECT_EQ(r.exit_code, 0) << r.out;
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
};

void PrintTo(const StartSign& s, std::ostream* os) { *os << s.sign; }

class StartSigns : public ::testing::TestWithParam<StartSign> {};

// ESC: no stream (the run then waits the full 15 s for a prompt that came
// in the same pass as the ESC); NAK and ACK start it.
TEST_P(StartSigns, DecideTheStream) {
    const StartSign c = GetParam();
    Scenario s(1000, {"--start-sign", c.sign});
    ASSERT_TRUE(s.sim.ready());
    RunResult r = s.run();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    LineReader line{s.sim.log()};
    ASSERT_TRUE(line.text("\n\rdls\n\ryload 70:0\n\r"));
    line.batch();
    ASSERT_TRUE(line.text("g 70:0\n\r")) << line.rest_preview();
    LineReader::Stream stream = line.stream();
    EXPECT_EQ(stream.packets.size(), c.streamed ? 16u : 0u);
    EXPECT_EQ(stream.eots, c.streamed ? 1 : 0);
    EXPECT_TRUE(line.text("db 1234:0\n\r")) << "the memory display follows either way: " << line.rest_preview();
    EXPECT_EQ(count_of(r.out, "Writing packet # "), c.streamed ? 16u : 0u);
    Bytes flash = s.flash_top();
    EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 1000) == s.bios, c.streamed);
}

INSTANTIATE_TEST_SUITE_P(Program, StartSigns,
                         ::testing::Values(StartSign{"esc", false}, StartSign{"nak", true}, StartSign{"ack", true}),
                         [](const ::testing::TestParamInfo<StartSign>& p) { return std::string(p.param.sign); });

TEST(Program, PacketAnswers) {
    {
        SCOPED_TRACE("NAK twice, then ACK");
        Scenario s(640, {"--packet-nak", "2"});  // ten packets
        ASSERT_TRUE(s.sim.ready());
        RunResult r = s.run();
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(count_of(r.out, "//Writing packet # "), 10u) << r.out;
        LineReader line{s.sim.log()};
        ASSERT_TRUE(line.text("\n\rdls\n\ryload 70:0\n\r"));
        line.batch();
        ASSERT_TRUE(line.text("g 70:0\n\r"));
        LineReader::Stream stream = line.stream();
        ASSERT_EQ(stream.packets.size(), 30u);
        for (size_t i = 0; i < 30; ++i) EXPECT_EQ(stream.packets[i], stream.packets[i / 3 * 3]) << "same bytes each time";
        Bytes flash = s.flash_top();
        EXPECT_TRUE(Bytes(flash.begin(), flash.begin() + 640) == s.bios);
    }
    {
        SCOPED_TRACE("ESC to packet 3");
        Scenario s(640, {"--packet-esc", "3"});
        ASSERT_TRUE(s.sim.ready());
        RunResult r = s.run();
        EXPECT_EQ(r.exit_code, 0);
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
    Scenario s(1000, {"--frame-reply", "nak"});
    ASSERT_TRUE(s.sim.ready());
    RunResult r = s.run();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(count_of(r.out, "/////Ymodem send_frame retry count exceeded\n"), 4u) << r.out;  // two headers, two ends
    EXPECT_EQ(count_of(r.out, "Error sending final null pkt 0\n"), 2u);
    LineReader line{s.sim.log()};
    ASSERT_TRUE(line.text("\n\rdls\n\ryload 70:0\n\r"));
    LineReader::Batch b = line.batch();
    ASSERT_EQ(b.frames.size(), 10u);  // five headers, five ends of batch
    for (const Bytes& f : b.frames) EXPECT_EQ(f[1], 0);
    EXPECT_TRUE(line.text("yload 70:0\n\r")) << "no 'g 70:0' for a program that was not loaded: " << line.rest_preview();
}

// The flash application's last block is never acknowledged: the upload
// has failed, so the run must not start the program with "g 70:0".
TEST(Program, UnacknowledgedLastBlockIsNoUpload) {
    Scenario s(1000, {"--silent-after", "ymodem block 2"});
    ASSERT_TRUE(s.sim.ready());
    RunResult r = s.run(90s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(std::string(50, '1') + "Ymodem send_frame retry count exceeded\n"), std::string::npos) << r.out;
    LineReader line{s.sim.log()};
    ASSERT_TRUE(line.text("\n\rdls\n\ryload 70:0\n\r"));
    LineReader::Batch b = line.batch();
    EXPECT_EQ(b.frames.back()[1], 0);
    EXPECT_TRUE(line.text("yload 70:0\n\r")) << "the program was started after all: " << line.rest_preview();
    EXPECT_EQ(r.out.find("Writing packet"), std::string::npos);
}

TEST(Program, FlashApplicationFallsSilent) {
    Scenario s(1000, {"--silent-after", "flash-app start"});
    ASSERT_TRUE(s.sim.ready());
    RunResult r = s.run(90s);
    EXPECT_EQ(r.exit_code, 0);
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

// Files that cannot be opened or read: the Part's message, then the path
// and the system's reason on standard error; the run goes on as before.
TEST(Program, FilesThatCannotBeUsedAreNamed) {
    struct Case {
        const char* what;
        bool dorn_missing, reset_missing, bios_folder;
    };
    for (const Case c : {Case{"no Dorn or reset file", true, true, false}, Case{"BIOS is a folder", false, false, true}}) {
        SCOPED_TRACE(c.what);
        Scenario s(262144, {});
        if (c.dorn_missing) s.dorn_path = (s.dir / "missing-dorn.bin").string();
        if (c.reset_missing) s.reset_path = (s.dir / "missing-reset.bin").string();
        if (c.bios_folder) s.bios_path = (s.dir / "received").string();
        ASSERT_TRUE(s.sim.ready());
        RunResult r = s.run();
        EXPECT_EQ(r.exit_code, 0);
        std::string err;
        if (c.dorn_missing) {
            EXPECT_NE(r.out.find("Error opening file: process aborted\n"), std::string::npos);
            err += "romsend: cannot open " + s.dorn_path + ": No such file or directory\n";
        }
        if (c.bios_folder) {
            EXPECT_NE(r.out.find("Error reading file " + s.bios_path + "\n"), std::string::npos) << r.out;
            err += "romsend: cannot read " + s.bios_path + ": Is a directory\n";
        }
        if (c.reset_missing) err += "romsend: cannot open " + s.reset_path + ": No such file or directory\n";
        EXPECT_EQ(r.err, err);
    }
}

// A BIOS file of another size than 262,144 bytes: one warning with its
// size, before anything goes to the board; the stream is as the file needs.
TEST(Program, BiosOfAnotherSizeIsStreamedAfterAWarning) {
    Scenario s(1000, {});
    ASSERT_TRUE(s.sim.ready());
    RunOptions o;
    o.err_to_out = true;
    RunResult r = s.run(o);
    EXPECT_EQ(r.exit_code, 0);
    const std::string warning = "romsend: warning: " + s.bios_path +
                                " holds 1000 bytes, not the 262,144 bytes of a BIOS image; it is streamed as it is "
                                "(packets of 64 bytes: 16)\n";
    EXPECT_EQ(r.out.rfind(kBanner + warning + kConnect, 0), 0u) << r.out.substr(0, 400);
    EXPECT_EQ(count_of(r.out, "warning"), 1u);
    EXPECT_EQ(count_of(r.out, "Writing packet # "), 16u);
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
        EXPECT_EQ(r.exit_code, 0);
        const bool failure_shown = r.out.find("Error") != std::string::npos ||
                                   r.out.find("retry count exceeded") != std::string::npos ||
                                   r.out.find("not sent completely") != std::string::npos;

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
        } else if (sent_packets > 0) {
            EXPECT_TRUE(stream_exact) << "romsend did not send the image packet by packet";
        }
    }
}

}  // namespace
