// The ways a run ends, one row per fault boardsim can play at each exchange
// of the load (every frame of each upload answered or not, the Dorn
// application's sign, the packets, the stream's EOT, the reset upload, a
// command or an echo the line corrupted, a line that goes away), per file
// that cannot be loaded, per stop signal and per option: the real romsend
// against the real boardsim, each row with the exit status, the outcome
// event line, the steps the event lines call done and the summary note it
// must give.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "processes.h"
#include "torvane_version.h"

using namespace std::chrono_literals;

namespace {

// What a row changes of the usual run (the rig's three files, as they are,
// on boardsim's line).
struct Setup {
    // "WHICH=bytes:N" (dorn, bios or reset: N bytes of a pattern),
    // "WHICH=same:OTHER" (OTHER's path again), "WHICH=link:OTHER" (a hard
    // link to OTHER, another name for one file).
    std::vector<std::string> files;
    // romsend's arguments ({dorn}, {bios}, {reset}, {link} stand for the
    // paths); empty: the three files. With it, ROMSEND_COM1 names no device.
    std::vector<std::string> args;
    // Once the output (standard output and error, in one pipe) holds this,
    // romsend gets stop_signal.
    const char* stop_when = "";
    int stop_signal = 0;
    // ROMSEND_EVENTS: a pipe that is never read (no event line can be
    // looked at).
    bool events_unread = false;
    // The run must end within this long (0: no bound); for a line that
    // goes away, which must end the run at once.
    std::chrono::seconds within{0};
};

struct RunEnd {
    const char* name;
    std::vector<std::string> sim_options;  // the boardsim fault that plays it
    int status;
    const char* outcome;  // the last event line ("": there is none)
    const char* done;     // the done steps, in order
    const char* summary;  // what the summary note says after "status S, " ("": no summary)
    const char* note;     // one more text that must be there ("": none asked)
    Setup setup = {};
};

void PrintTo(const RunEnd& e, std::ostream* os) { *os << e.name; }

Setup files(std::vector<std::string> changes) {
    Setup s;
    s.files = std::move(changes);
    return s;
}
Setup args(std::vector<std::string> words) {
    Setup s;
    s.args = std::move(words);
    return s;
}
Setup stop(const char* when, int signal, bool events_unread = false) {
    Setup s;
    s.stop_when = when;
    s.stop_signal = signal;
    s.events_unread = events_unread;
    return s;
}
Setup within(std::chrono::seconds limit) {
    Setup s;
    s.within = limit;
    return s;
}

class RunEnds : public ::testing::TestWithParam<RunEnd> {};

std::string& path_of(Rig& rig, const std::string& which) {
    return which == "dorn" ? rig.dorn_path : which == "bios" ? rig.bios_path : rig.reset_path;
}

TEST_P(RunEnds, StatusOutcomeLineAndNotes) {
    const RunEnd& e = GetParam();
    // A whole BIOS: 4096 packets; Dorn 300 bytes (blocks 1 to 3), reset 200
    // (blocks 1 and 2).
    Scenario s(262144, e.sim_options);
    ASSERT_TRUE(s.sim.ready());
    for (const std::string& change : e.setup.files) {
        const size_t eq = change.find('='), colon = change.find(':');
        const std::string which = change.substr(0, eq), how = change.substr(eq + 1, colon - eq - 1),
                          value = change.substr(colon + 1);
        std::string& path = path_of(s, which);
        if (how == "bytes") {
            path = s.dir.Write(which + "-" + value, pattern(std::stoul(value), 5));
        } else if (how == "same") {
            path = path_of(s, value);
        } else {
            path = (s.dir / (which + "-link")).string();
            ASSERT_EQ(link(path_of(s, value).c_str(), path.c_str()), 0);
        }
    }
    RunOptions o;
    o.limit = 150s;
    o.reset_when_connected = &s.sim;
    o.err_to_out = true;
    o.stop_when = e.setup.stop_when;
    o.stop_signal = e.setup.stop_signal;
    int unread[2] = {-1, -1};
    if (e.setup.events_unread) {
        ASSERT_EQ(pipe(unread), 0);
        o.env = {{"ROMSEND_EVENTS", "fd:" + std::to_string(unread[1])}};
    } else {
        o.env = {{"ROMSEND_EVENTS", (s.dir / "romsend-events").string()}};
    }
    std::vector<std::string> args = s.args();
    std::string com1 = s.sim.link();
    if (!e.setup.args.empty()) {
        args.clear();
        for (std::string a : e.setup.args) {
            for (const char* which : {"dorn", "bios", "reset"})
                if (a == std::string("{") + which + "}") a = path_of(s, which);
            if (a == "{link}") a = s.sim.link();
            args.push_back(a);
        }
        com1 = (s.dir / "no-such-device").string();
    }
    RunResult r = run_romsend(args, com1, o);
    if (unread[0] >= 0) {
        close(unread[0]);
        close(unread[1]);
    }
    const std::string& said = r.out;  // standard error too
    EXPECT_EQ(r.exit_code, e.status) << said.substr(said.size() - std::min<size_t>(said.size(), 3000));
    if (!e.setup.events_unread) {
        const std::vector<std::string> lines = read_lines(s.dir / "romsend-events");
        if (e.outcome[0] == '\0') {
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), e.outcome);
        }
        std::string done;
        for (const std::string& line : lines)
            if (line.rfind("done step=", 0) == 0) done += (done.empty() ? "" : ",") + line.substr(10);
        EXPECT_EQ(done, e.done);
    }
    if (e.summary[0] != '\0') {
        EXPECT_NE(said.find("romsend: status " + std::to_string(e.status) + ", " + e.summary), std::string::npos)
            << said;
    }
    EXPECT_NE(said.find(e.note), std::string::npos) << said;
    // A pseudo-terminal has no latency setting: nothing to say about it.
    EXPECT_EQ(said.find("low latency"), std::string::npos);
    if (e.setup.within.count() > 0) {
        EXPECT_LT(r.took, e.setup.within);
    }
    // Refused before the port: nothing reached the board.
    if (e.status == 2) {
        EXPECT_TRUE(s.sim.log().empty());
    }
    // Loaded only when the board confirmed every step and nothing was in
    // doubt: then the flash holds the image.
    if (e.status == 0 && e.setup.args.empty()) {
        EXPECT_TRUE(s.flash_top() == s.bios);
    }
}

const char kLoaded[] = "loaded: the board acknowledged both uploads, every packet and the end of the stream";
const char kNotStarted[] = "not loaded: the Dorn application was not started, the board's flash is as it was";
const char kStartInDoubt[] = "not loaded: the Dorn application's start was not confirmed, no BIOS was streamed";
const char kIncomplete[] = "not loaded: the BIOS stream did not complete";
const char kReset[] =
    "BIOS streamed, but the reset program's upload or start was not confirmed: reset the board by hand";
const char kVerify[] = "verify: the board acknowledged every step, but the line corrupted bytes on the way";
const char kGone[] = " went away during the run (the serial adapter unplugged";
const char kFile[] = "outcome status=2 result=file resends=0";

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
        // The stream's EOT sent again: the line lost or changed the first.
        RunEnd{"stream_eot_sent_again", {"--stream-eot-nak"}, 6, "outcome status=6 result=verify resends=1",
               "dorn,stream,reset", kVerify, "4096 packets sent, 1 sent again"},
        // The stream stopped, and the reset program started over what the
        // board took.
        RunEnd{"packet_refused_five_times", {"--packet-nak", "5"}, 4, "outcome status=4 result=stream resends=4",
               "dorn,reset", kIncomplete,
               "romsend: the reset program was started over this partial BIOS: keep the board powered and run romsend "
               "again before you switch it off"},
        RunEnd{"packet_escaped", {"--packet-esc", "3"}, 4, "outcome status=4 result=stream resends=0", "dorn,reset",
               kIncomplete, "the board's flash holds the first 2 x 64 = 128 bytes of the new BIOS."},
        // Commands and echoes the line corrupted: a changed echo, and an echo
        // of another length (a blank lost: the monitor answers "?").
        RunEnd{"dorn_yload_garbled", {"--garble-command", "yload"}, 3, "outcome status=3 result=dorn resends=0", "",
               kNotStarted, "romsend: the monitor echoed \"yload 78:0\" for \"yload 70:0\""},
        RunEnd{"dorn_start_garbled", {"--garble-command", "g"}, 3, "outcome status=3 result=dorn resends=0", "dorn",
               kStartInDoubt, "romsend: the monitor echoed \"g 78:0\" for \"g 70:0\""},
        RunEnd{"dorn_start_cut", {"--garble-command", "g", "--garble-way", "lost"}, 3,
               "outcome status=3 result=dorn resends=0", "dorn", kStartInDoubt,
               "romsend: no sign of the Dorn application followed (2 s): it did not start, and the flash was not "
               "touched"},
        // Only the echo changed on its way back: the board did start it.
        RunEnd{"dorn_start_echo_garbled", {"--garble-command", "g", "--garble-way", "echo"}, 3,
               "outcome status=3 result=dorn resends=0", "dorn", kStartInDoubt,
               "romsend: yet the Dorn application's sign came after it: it did start, and may have begun to erase the "
               "flash"},
        RunEnd{"reset_yload_garbled", {"--garble-command", "yload:2"}, 5, "outcome status=5 result=reset resends=0",
               "dorn,stream", kReset, "romsend: the monitor echoed \"yload 78:0\" for \"yload 70:0\""},
        RunEnd{"reset_start_garbled", {"--garble-command", "g:2"}, 5, "outcome status=5 result=reset resends=0",
               "dorn,stream,reset", kReset, "romsend: the monitor echoed \"g 78:0\" for \"g 70:0\""},
        RunEnd{"reset_start_cut", {"--garble-command", "g:2", "--garble-way", "lost"}, 5,
               "outcome status=5 result=reset resends=0", "dorn,stream,reset", kReset,
               "romsend: the monitor echoed \"g70:0\" for \"g 70:0\""},
        RunEnd{"speed_garbled", {"--garble-command", "speed"}, 6, "outcome status=6 result=verify resends=0",
               "dorn,stream,reset", kVerify,
               "romsend: the monitor echoed \"speed  (96  0  \" for its speed command \"speed   96  0  \""},
        RunEnd{"speed_cut", {"--garble-command", "speed", "--garble-way", "lost"}, 6,
               "outcome status=6 result=verify resends=0", "dorn,stream,reset", kVerify,
               "romsend: the monitor echoed \"speed  96  0  \" for its speed command \"speed   96  0  \""},
        // A line that goes away (boardsim falls silent, then closes the line)
        // ends the run at once, at the step where it went.
        RunEnd{"line_gone_in_the_dorn_upload", {"--silent-after", "ymodem block 2", "--hang-up"}, 3,
               "outcome status=3 result=dorn resends=0", "", kNotStarted, kGone, within(10s)},
        RunEnd{"line_gone_before_the_sign", {"--start-sign", "none", "--silent-after", "flash-app start", "--hang-up"},
               4, "outcome status=4 result=stream resends=0", "dorn", kIncomplete, kGone, within(10s)},
        RunEnd{"line_gone_in_the_stream", {"--silent-after", "packet 100", "--hang-up"}, 4,
               "outcome status=4 result=stream resends=0", "dorn", kIncomplete, kGone, within(20s)},
        RunEnd{"line_gone_in_the_reset_upload", {"--silent-after", "ymodem eot", "--silent-after-nth", "2", "--hang-up"},
               5, "outcome status=5 result=reset resends=0", "dorn,stream", kReset, kGone, within(20s)},
        // Files that cannot be loaded, refused before the port.
        RunEnd{"bios_a_whole_flash_backup", {}, 2, kFile, "", "",
               "as the BIOS image: it holds 2,097,152 bytes, a backup of the whole flash (FLASHSAV /ALL), not a BIOS "
               "image of 262,144 bytes; put a whole-flash backup back on the board with FLASHSAV /R (nothing was sent "
               "to the board)",
               files({"bios=bytes:2097152"})},
        RunEnd{"bios_one_byte_long", {}, 2, kFile, "", "",
               "as the BIOS image: it holds 262145 bytes, more than the 262,144 bytes of the BIOS area; the area would "
               "not hold the file (nothing was sent to the board)",
               files({"bios=bytes:262145"})},
        RunEnd{"dorn_empty", {}, 2, kFile, "", "", "as the Dorn application: it is empty; the three arguments are, in this order, the Dorn application, the "
               "BIOS image and the reset program (nothing was sent to the board)",
               files({"dorn=bytes:0"})},
        RunEnd{"reset_empty", {}, 2, kFile, "", "", "as the reset program: it is empty; ",
               files({"reset=bytes:0"})},
        RunEnd{"dorn_larger_than_the_memory", {}, 2, kFile, "", "",
               "as the Dorn application: it holds 653569 bytes, more than the 653568 bytes of the board's memory from "
               "0070:0000 to 9FFFFH; the three arguments",
               files({"dorn=bytes:653569"})},
        RunEnd{"bios_given_as_the_dorn_application", {}, 2, kFile, "", "",
               "as the Dorn application: it holds 262,144 bytes, the size of a BIOS image; the three arguments",
               args({"{bios}", "{bios}", "{reset}"})},
        RunEnd{"one_file_twice", {}, 2, kFile, "", "",
               "are one file, given as the Dorn application and as the reset program; the three arguments",
               files({"reset=same:dorn"})},
        RunEnd{"two_names_for_one_file", {}, 2, kFile, "", "",
               "are one file, given as the Dorn application and as the reset program; the three arguments",
               files({"reset=link:dorn"})},
        // Stop signals: Ctrl+\ as SIGTERM; SIGTERM while romsend waits for a
        // reader of its events that does not read.
        RunEnd{"sigquit", {}, 131, "outcome status=131 result=signal signal=QUIT resends=0", "dorn", "stopped by signal 3",
               "romsend: stopped by Ctrl+\\ (SIGQUIT) at packet ",
               stop("Writing packet #  200 of 4096", SIGQUIT)},
        RunEnd{"sigterm_while_the_events_reader_is_slow", {}, 143, "", "", "",
               "romsend: stopped while waiting for the reader of ROMSEND_EVENTS: the outcome line was not written",
               stop("romsend: status 0, loaded", SIGTERM, true)},
        // Options.
        RunEnd{"port_option_wins_over_romsend_com1", {}, 0, "outcome status=0 result=loaded resends=0",
               "dorn,stream,reset", kLoaded, "", args({"{dorn}", "--port", "{link}", "{bios}", "{reset}"})},
        RunEnd{"help", {}, 0, "", "", "", "reset_pgm_name must identify the file of the reset program",
               args({"--help"})},
        RunEnd{"version", {}, 0, "", "", "", "romsend " TORVANE_VERSION "\n", args({"--version"})},
        RunEnd{"unknown_option", {}, 1, "outcome status=1 result=usage resends=0", "", "",
               "romsend: unknown option --baud", args({"--baud", "{dorn}", "{bios}", "{reset}"})}),
    [](const ::testing::TestParamInfo<RunEnd>& p) { return std::string(p.param.name); });

// Rows that wait out romsend's 15 s prompt waits on a board that fell
// silent (registered in one build).
INSTANTIATE_TEST_SUITE_P(
    AfterPromptWaits, RunEnds,
    ::testing::Values(
        RunEnd{"dorn_header_refused", {"--frame-reply", "nak"}, 3, "outcome status=3 result=dorn resends=8", "",
               kNotStarted, ""},
        RunEnd{"dorn_data_block_unanswered", {"--silent-after", "ymodem block 2"}, 3,
               "outcome status=3 result=dorn resends=8", "", kNotStarted, ""},
        RunEnd{"sign_esc", {"--start-sign", "esc"}, 4, "outcome status=4 result=stream resends=0", "dorn,reset",
               kIncomplete, "No BIOS was streamed: the board's flash is as it was."},
        RunEnd{"packet_unanswered", {"--silent-after", "packet 5"}, 4, "outcome status=4 result=stream resends=0",
               "dorn", kIncomplete, "at least the first 5 x 64 = 320 bytes of the new BIOS, perhaps 6 x 64"},
        RunEnd{"stream_eot_unanswered", {"--silent-after", "packet 0", "--silent-after-nth", "16"}, 4, "outcome status=4 result=stream resends=0",
               "dorn", kIncomplete, "the board did not acknowledge the stream's EOT"},
        RunEnd{"reset_end_of_batch_unanswered", {"--silent-after", "ymodem eot", "--silent-after-nth", "2"}, 5,
               "outcome status=5 result=reset resends=4", "dorn,stream", kReset, ""},
        RunEnd{"reset_upload_unanswered", {"--silent-after", "cmd db"}, 5, "outcome status=5 result=reset resends=0",
               "dorn,stream", kReset, ""},
        // The reset program uploaded, then the board silent: its start not
        // confirmed.
        RunEnd{"reset_start_unechoed", {"--silent-after", "ymodem end", "--silent-after-nth", "2"}, 5,
               "outcome status=5 result=reset resends=0", "dorn,stream,reset", kReset,
               "romsend: the monitor did not echo \"g 70:0\" (nothing came for 2 s)"}),
    [](const ::testing::TestParamInfo<RunEnd>& p) { return std::string(p.param.name); });

}  // namespace
