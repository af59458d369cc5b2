// The ways a run ends, one row per fault boardsim can play at each exchange
// of the load (every frame of each upload answered or not, the Dorn
// application's sign, the packets, the stream's EOT, the reset upload, a
// command the line corrupted): the real romsend against the real boardsim,
// each row with the exit status, the outcome event line, the steps the
// event lines call done and the summary note it must give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processes.h"

using namespace std::chrono_literals;

namespace {

struct RunEnd {
    const char* name;
    std::vector<std::string> sim_options;
    int status;
    const char* outcome;  // the last event line
    const char* done;     // the done steps, in order
    const char* summary;  // what the summary note says after "status S, "
    const char* note;     // one more note that must be there ("": none asked)
};

void PrintTo(const RunEnd& e, std::ostream* os) { *os << e.name; }

class RunEnds : public ::testing::TestWithParam<RunEnd> {};

TEST_P(RunEnds, StatusOutcomeLineAndNotes) {
    const RunEnd& e = GetParam();
    // A whole BIOS: 4096 packets; Dorn 300 bytes (blocks 1 to 3), reset 200
    // (blocks 1 and 2).
    Scenario s(262144, e.sim_options);
    ASSERT_TRUE(s.sim.ready());
    RunOptions o;
    o.limit = 150s;
    o.env = {{"ROMSEND_EVENTS", (s.dir / "romsend-events").string()}};
    RunResult r = s.run(o);
    EXPECT_EQ(r.exit_code, e.status) << r.err;
    const std::vector<std::string> lines = read_lines(s.dir / "romsend-events");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), e.outcome);
    std::string done;
    for (const std::string& line : lines)
        if (line.rfind("done step=", 0) == 0) done += (done.empty() ? "" : ",") + line.substr(10);
    EXPECT_EQ(done, e.done);
    EXPECT_NE(r.err.find("romsend: status " + std::to_string(e.status) + ", " + e.summary), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(e.note), std::string::npos) << r.err;
    // Loaded only when the board confirmed every step and nothing was in
    // doubt: then the flash holds the image.
    if (e.status == 0) {
        EXPECT_TRUE(s.flash_top() == s.bios);
    }
}

const char kLoaded[] = "loaded: the board acknowledged both uploads, every packet and the end of the stream";
const char kNotStarted[] = "not loaded: the Dorn application was not started, the board's flash is as it was";
const char kIncomplete[] = "not loaded: the BIOS stream did not complete";
const char kReset[] = "BIOS streamed, but the reset program's upload failed: reset the board by hand";
const char kVerify[] = "verify: the board acknowledged every step, but the line corrupted bytes on the way";

// Rows whose time goes on the line alone: a few seconds each.
INSTANTIATE_TEST_SUITE_P(
    Program, RunEnds,
    ::testing::Values(
        RunEnd{"clean", {}, 0, "outcome status=0 result=loaded resends=0", "dorn,stream,reset", kLoaded, ""},
        // The first EOT of an upload NAKed is the receiver's way, not a fault.
        RunEnd{"upload_eot_naked_once", {"--eot-nak"}, 0, "outcome status=0 result=loaded resends=0",
               "dorn,stream,reset", kLoaded, ""},
        // Started, as the monitor may still take "g 70:0", but not confirmed.
        RunEnd{"dorn_end_of_batch_unanswered", {"--end-of-batch-none"}, 4, "outcome status=4 result=stream resends=4",
               "stream,reset", kIncomplete, "the Dorn application's upload was not acknowledged to its end"},
        RunEnd{"sign_nak", {"--start-sign", "nak"}, 0, "outcome status=0 result=loaded resends=0",
               "dorn,stream,reset", kLoaded, ""},
        RunEnd{"packets_taken_on_second_send", {"--packet-nak", "1"}, 6, "outcome status=6 result=verify resends=4096",
               "dorn,stream,reset", kVerify, "romsend: warning: the line was noisy"},
        // One frame of each upload taken only on its second send, and one
        // answer that came after a stray byte (romsend drops what follows
        // it, the ACK too, and sends the packet again, which the board
        // acknowledges as a repeat): all taken, yet the line was seen to
        // corrupt bytes.
        RunEnd{"upload_frame_naked_once", {"--frame-nak-once", "2"}, 6, "outcome status=6 result=verify resends=2",
               "dorn,stream,reset", kVerify, "romsend: warning: the line was noisy"},
        RunEnd{"packet_answer_after_a_stray_byte", {"--reply-noise", "3"}, 6, "outcome status=6 result=verify resends=1",
               "dorn,stream,reset", kVerify, "1 answers garbled"},
        // A stray byte before the stream's EOT is answered: read past, no
        // send again; the garbled answer alone puts the load in doubt.
        RunEnd{"stream_eot_answer_after_a_stray_byte", {"--eot-noise"}, 6, "outcome status=6 result=verify resends=0",
               "dorn,stream,reset", kVerify, "1 answers garbled"},
        RunEnd{"packet_refused_five_times", {"--packet-nak", "5"}, 4, "outcome status=4 result=stream resends=4",
               "dorn,reset", kIncomplete, "the board's flash holds"},
        RunEnd{"packet_escaped", {"--packet-esc", "3"}, 4, "outcome status=4 result=stream resends=0", "dorn,reset",
               kIncomplete, "the board's flash holds the first 2 x 64 = 128 bytes of the new BIOS."},
        RunEnd{"dorn_yload_garbled", {"--garble-command", "yload"}, 3, "outcome status=3 result=dorn resends=0", "",
               kNotStarted, "romsend: the monitor echoed \"yload 78:0\" for \"yload 70:0\""},
        RunEnd{"dorn_start_garbled", {"--garble-command", "g"}, 3, "outcome status=3 result=dorn resends=0", "dorn",
               kNotStarted, "romsend: the monitor echoed \"g 78:0\" for \"g 70:0\""},
        RunEnd{"reset_yload_garbled", {"--garble-command", "yload:2"}, 5, "outcome status=5 result=reset resends=0",
               "dorn,stream", kReset, "romsend: the monitor echoed \"yload 78:0\" for \"yload 70:0\""},
        RunEnd{"reset_start_garbled", {"--garble-command", "g:2"}, 5, "outcome status=5 result=reset resends=0",
               "dorn,stream,reset", kReset, "romsend: the monitor echoed \"g 78:0\" for \"g 70:0\""}),
    [](const ::testing::TestParamInfo<RunEnd>& p) { return std::string(p.param.name); });

// Rows that wait out romsend's 15 s prompt waits on a board that fell
// silent (registered in one build).
INSTANTIATE_TEST_SUITE_P(
    AfterPromptWaits, RunEnds,
    ::testing::Values(
        RunEnd{"dorn_header_refused", {"--frame-reply", "nak"}, 3, "outcome status=3 result=dorn resends=16", "",
               kNotStarted, ""},
        RunEnd{"dorn_data_block_unanswered", {"--silent-after", "ymodem block 2"}, 3,
               "outcome status=3 result=dorn resends=16", "", kNotStarted, ""},
        RunEnd{"sign_esc", {"--start-sign", "esc"}, 4, "outcome status=4 result=stream resends=0", "dorn,reset",
               kIncomplete, "No BIOS was streamed: the board's flash is as it was."},
        RunEnd{"packet_unanswered", {"--silent-after", "packet 5"}, 4, "outcome status=4 result=stream resends=8",
               "dorn", kIncomplete, "at least the first 5 x 64 = 320 bytes of the new BIOS, perhaps 6 x 64"},
        RunEnd{"stream_eot_unanswered", {"--silent-after", "packet 0", "--silent-after-nth", "16"}, 4, "outcome status=4 result=stream resends=8",
               "dorn", kIncomplete, "the board did not acknowledge the stream's EOT"},
        RunEnd{"reset_end_of_batch_unanswered", {"--silent-after", "ymodem eot", "--silent-after-nth", "2"}, 5,
               "outcome status=5 result=reset resends=4", "dorn,stream", kReset, ""},
        RunEnd{"reset_upload_unanswered", {"--silent-after", "cmd db"}, 5, "outcome status=5 result=reset resends=8",
               "dorn,stream", kReset, ""}),
    [](const ::testing::TestParamInfo<RunEnd>& p) { return std::string(p.param.name); });

}  // namespace
