// The monitor over the real pseudo-terminal: sign-on, echo, commands, the
// logs, and how boardsim starts and ends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "torvane_version.h"
#include "sim_process.h"
#include "upload.h"

using namespace std::chrono;

namespace {

bool link_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// A boot monitor signs on when the board starts or is reset. Opening the
// line (and the flush that comes with it) resets only a board whose reset
// follows the port's DTR line.
TEST(Monitor, SignsOnAtStartAndResetAndAtOpenOnlyWhenResetFollowsDtr) {
    const std::string signon = "\r\nTorvane boot monitor\r\n:\r\n:";
    {
        SCOPED_TRACE("the sign-on at start waits in the line until it is read");
        Sim sim;
        ASSERT_TRUE(sim.start());
        ASSERT_TRUE(sim.open_line(false));
        EXPECT_EQ(text_of(sim.receive_until(signon, milliseconds(3000))), signon);
    }
    {
        SCOPED_TRACE("opened and flushed: nothing until the reset button");
        Sim sim;
        ASSERT_TRUE(sim.start());
        // Time for the sign-on at start to reach the line, so that the
        // flush takes it.
        std::this_thread::sleep_for(milliseconds(200));
        ASSERT_TRUE(sim.open_line());
        EXPECT_EQ(text_of(sim.receive_quiet(milliseconds(500))), "");
        sim.reset();
        EXPECT_EQ(text_of(sim.receive_until(signon, milliseconds(3000))), signon);
        EXPECT_TRUE(sim.wait_event("board restart"));
    }
    {
        SCOPED_TRACE("--dtr-reset: opening the line resets the board");
        Sim sim;
        ASSERT_TRUE(sim.start({"--dtr-reset"}));
        ASSERT_TRUE(sim.open_line());
        EXPECT_EQ(text_of(sim.receive_until(signon, milliseconds(3000))), signon);
        // Once the host has spoken to the monitor, an open resets nothing.
        sim.send("\r");
        EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(1000))), "\r\n:");
        ASSERT_TRUE(sim.open_line());
        EXPECT_EQ(text_of(sim.receive_quiet(milliseconds(500))), "");
        // Until the board is reset: then the next open resets it again.
        sim.reset();
        EXPECT_EQ(text_of(sim.receive_until(signon, milliseconds(3000))), signon);
        ASSERT_TRUE(sim.open_line());
        EXPECT_EQ(text_of(sim.receive_until(signon, milliseconds(3000))), signon);
    }
    {
        SCOPED_TRACE("--dtr-reset on a slow line: what the board was still sending is gone with the reset");
        Sim sim;
        // 300 bit/s: the sign-on at start takes a second to go out, so the
        // open comes while most of it is still to be sent. The bytes that
        // left before the open (none, or a few on a busy machine) cannot be
        // called back: the rest of that sign-on is cut, the new one whole.
        ASSERT_TRUE(sim.start({"--dtr-reset", "--baud", "300"}));
        ASSERT_TRUE(sim.open_line());
        const std::string got = text_of(sim.receive_quiet(milliseconds(600), milliseconds(8000)));
        ASSERT_GE(got.size(), signon.size()) << got;
        const std::string before = got.substr(0, got.size() - signon.size());
        EXPECT_EQ(got.substr(before.size()), signon);
        EXPECT_LT(before.size(), signon.size() / 2) << "most of the first sign-on was still to be sent";
        EXPECT_EQ(signon.compare(0, before.size(), before), 0) << "only the first sign-on's beginning came before";
    }
    {
        SCOPED_TRACE("the reset button: the program loaded before it is gone");
        Sim sim;
        ASSERT_TRUE(sim.start());
        ASSERT_TRUE(sim.connect());
        ASSERT_TRUE(upload(sim, "a.bin", pattern(10)));
        sim.reset();
        EXPECT_EQ(text_of(sim.receive_until(signon, milliseconds(3000))), signon);
        sim.send("g 70:0\n\r");
        EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(1000))), "g 70:0\r\nNo program at that address\r\n:");
    }
}

// The monitor's commands, after the sign-on that connect() reads.
TEST(Monitor, AnswersCommands) {
    Sim sim;
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.connect());

    struct Case {
        std::string sent;
        std::string reply;  // everything up to and including the prompt
        std::string event;
    };
    const Case cases[] = {
        {"\n\r", "\r\n:", "cmd empty"},
        {"dls\n\r", "dls\r\ndls segment: 1234\r\n:", "cmd dls"},
        {"DLS\r\n", "DLS\r\ndls segment: 1234\r\n:", "cmd dls"},  // CR LF is one line end too
        {"g 70:0\n\r", "g 70:0\r\nNo program at that address\r\n:", "cmd g 70:0"},
        {"yload 1000:0\n\r", "yload 1000:0\r\nyload: only 70:0 can be loaded\r\n:", "cmd yload 1000:0"},
        {"bogus  word\n\r", "bogus  word\r\n?\r\n:", "cmd unknown bogus  word"},
        // Control bytes are noise; backspace edits the line.
        {"d\x01l\x7fls\n\r", "dl\b \bls\r\ndls segment: 1234\r\n:", "cmd dls"},
    };
    for (const Case& c : cases) {
        sim.send(c.sent);
        EXPECT_EQ(text_of(sim.receive_until(c.reply, milliseconds(2000))), c.reply);
        ASSERT_TRUE(sim.wait_event(c.event)) << c.event;
        // Nothing more than the prompt came.
        EXPECT_TRUE(sim.receive_quiet(milliseconds(50)).empty()) << c.sent;
    }

    sim.send("db 70:0\n\r");
    std::string display = text_of(sim.receive_until("\r\n:", milliseconds(2000)));
    EXPECT_EQ(display.rfind("db 70:0\r\n0070:0000  00 00", 0), 0u) << display;
    EXPECT_NE(display.find("\r\n0070:0070  00"), std::string::npos);
    ASSERT_TRUE(sim.wait_event("cmd db 70:0"));

    // The log holds every byte received, raw, in order.
    std::string all;
    for (const Case& c : cases) all += c.sent;
    all += "db 70:0\n\r";
    EXPECT_EQ(text_of(sim.log()), all);

    // Speed: acknowledged, then boardsim ends by itself and removes its link.
    sim.send("speed   96  0  \n\r\n\r");
    EXPECT_EQ(text_of(sim.receive_until("Speed 9600 baud\r\n:\r\n:", milliseconds(2000))),
              "speed   96  0  \r\nSpeed 9600 baud\r\n:\r\n:");
    auto t0 = steady_clock::now();
    EXPECT_EQ(sim.wait_exit(seconds(5)), 0);
    auto waited = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    EXPECT_GE(waited, 800);
    EXPECT_FALSE(link_exists(sim.link()));
    std::vector<std::string> events = sim.events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 3], "cmd speed");
    EXPECT_EQ(events[events.size() - 2], "cmd empty");
    EXPECT_EQ(events.back(), "exit");
}

TEST(Monitor, DlsSegmentAndRawReply) {
    {
        Sim sim;
        ASSERT_TRUE(sim.start({"--dls", "9abc"}));
        ASSERT_TRUE(sim.connect());
        sim.send("dls\n\r");
        EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(2000))), "dls\r\ndls segment: 9ABC\r\n:");
    }
    {
        Sim sim;
        ASSERT_TRUE(sim.start({"--dls-reply", "no address here\\r\\n:"}));
        ASSERT_TRUE(sim.connect());
        sim.send("dls\n\r");
        EXPECT_EQ(text_of(sim.receive_until("here\r\n:", milliseconds(2000))), "dls\r\nno address here\r\n:");
        EXPECT_TRUE(sim.receive_quiet(milliseconds(100)).empty());
    }
}

// --garble-command WORD:N changes one bit of the address's second
// character in the Nth command WORD only (1 when N is not given); the
// monitor echoes and answers what it took.
TEST(Monitor, GarbleCommandChangesOnlyTheNthOfItsWord) {
    const struct {
        const char* option;
        std::vector<std::string> events;  // what the three "db 0:0" and a "dls" made
    } cases[] = {
        {"db", {"cmd garbled", "cmd unknown db 020", "cmd db 0:0", "cmd db 0:0", "cmd dls"}},
        {"db:2", {"cmd db 0:0", "cmd garbled", "cmd unknown db 020", "cmd db 0:0", "cmd dls"}},
        {"db:4", {"cmd db 0:0", "cmd db 0:0", "cmd db 0:0", "cmd dls"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        Sim sim;
        ASSERT_TRUE(sim.start({"--garble-command", c.option}));
        ASSERT_TRUE(sim.connect());
        std::string seen;
        for (int i = 0; i < 3; ++i) {
            sim.send("db 0:0\n\r");
            seen += text_of(sim.receive_until("\r\n:", milliseconds(2000)));
        }
        sim.send("dls\n\r");
        seen += text_of(sim.receive_until("\r\n:", milliseconds(2000)));
        std::vector<std::string> events;
        for (const std::string& e : sim.events())
            if (e.rfind("cmd ", 0) == 0) events.push_back(e);
        EXPECT_EQ(events, c.events) << seen;
        const bool garbled = c.events.size() == 5;
        EXPECT_EQ(seen.find("db 020\r\n?\r\n:") != std::string::npos, garbled) << seen;
    }
}

TEST(Monitor, NoPromptSendsNoColonAtAll) {
    Sim sim;
    ASSERT_TRUE(sim.start({"--no-prompt"}));
    ASSERT_TRUE(sim.open_line());
    sim.send("dls\n\r\n\rdb 70:0\n\r");
    std::string seen = text_of(sim.receive_quiet(milliseconds(300)));
    EXPECT_NE(seen.find("dls segment 1234"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(':'), std::string::npos) << seen;
}

TEST(Monitor, SilentAfterNamedEvent) {
    Sim sim;
    ASSERT_TRUE(sim.start({"--silent-after", "cmd dls"}));
    ASSERT_TRUE(sim.connect());
    sim.send("dls\n\r");
    // The reply to the named event still goes out, then nothing.
    EXPECT_EQ(text_of(sim.receive_until("\r\n:", milliseconds(2000))), "dls\r\ndls segment: 1234\r\n:");
    ASSERT_TRUE(sim.wait_event("line silent"));
    sim.send("\n\rdls\n\r");
    EXPECT_TRUE(sim.receive_quiet(milliseconds(300)).empty());
    EXPECT_TRUE(sim.wait_event("cmd empty"));
}

TEST(Process, EndsOnSignalOrTimeoutAndRemovesItsLink) {
    {
        Sim sim;
        ASSERT_TRUE(sim.start());
        EXPECT_EQ(sim.stop(), 0);
        EXPECT_FALSE(link_exists(sim.link()));
        EXPECT_EQ(sim.events().back(), "exit signal TERM");
    }
    {
        Sim sim;
        ASSERT_TRUE(sim.start({"--timeout", "0.3"}));
        EXPECT_EQ(sim.wait_exit(seconds(5)), 1);
        EXPECT_FALSE(link_exists(sim.link()));
        EXPECT_EQ(sim.events().back(), "exit timeout");
    }
}

TEST(Process, LinkReplacedWhenStaleRefusedOverAFile) {
    {
        Sim sim;
        std::string link = sim.link();
        ASSERT_EQ(symlink("/dev/pts/does-not-exist", link.c_str()), 0);
        ASSERT_TRUE(sim.start());
        char target[256] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u);
        EXPECT_NE(std::string(target), "/dev/pts/does-not-exist");
        EXPECT_EQ(sim.stop(), 0);
    }
    TempDir dir;
    std::string link = dir.File("tty");
    write_file(link, bytes_of("a file"));
    std::string error;
    EXPECT_EQ(run_boardsim({"--link", link, "--timeout", "2"}, seconds(5), &error), 3);
    EXPECT_NE(error.find("not a symbolic link"), std::string::npos) << error;
    EXPECT_EQ(text_of(read_file(link)), "a file");

    EXPECT_EQ(run_boardsim({"--link", dir.File("t2"), "--baud", "fast"}, seconds(5), &error), 2);
    EXPECT_NE(error.find("usage:"), std::string::npos);
}

// --help and --version answer on standard output with status 0, whatever
// else the command line holds; --help gives the usage, every option and the
// exit statuses.
TEST(Process, HelpPrintsTheUsage) {
    std::string out, error;
    EXPECT_EQ(run_boardsim({"--help"}, seconds(5), &error, &out), 0);
    EXPECT_EQ(out.rfind("usage: boardsim --link PATH", 0), 0u) << out;
    EXPECT_NE(out.find("SIGUSR1 is the board's reset button"), std::string::npos) << out;
    EXPECT_NE(out.find("\nExit status: 0 "), std::string::npos) << out;
    for (const char* option : {"--link PATH", "--log FILE", "--events FILE", "--dls HEXSEG", "--dls-reply TEXT",
                               "--no-prompt", "--flash FILE", "--received DIR", "--start-sign", "--eot-nak",
                               "--end-of-batch-none", "--packet-nak N", "--packet-esc N", "--reply-noise N", "--eot-noise",
                               "--frame-nak-once N", "--frame-reply",
                               "--silent-after EVENT", "--silent-after-nth N", "--baud N", "--error-rate P", "--drop-rate P", "--seed N",
                               "--timeout SECONDS", "--play", "--garble-command", "--dtr-reset", "--stay"})
        EXPECT_NE(out.find("\n  " + std::string(option)), std::string::npos) << option << " not explained";
    EXPECT_EQ(error, "");
    out.clear();
    EXPECT_EQ(run_boardsim({"--link", "/nonexistent/x", "--version"}, seconds(5), &error, &out), 0);
    EXPECT_EQ(out, "boardsim " TORVANE_VERSION "\n");
    EXPECT_EQ(error, "");
}
