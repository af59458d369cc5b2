// romsend: loads the flash application into the board through its serial
// monitor, streams the BIOS image to it, and finally loads and starts the
// reset program.
//
//   romsend [--port PORT] dorn_pgm_name bios_filename reset_pgm_name
//   romsend --help | --version
//
// The exit status tells the outcome (outcome.h): 0 only when the board
// acknowledged everything to the end; 1 for the command line and the port,
// 2 for a file that cannot be loaded (checked before the port is opened),
// 3, 4 and 5 for the step that failed (the Dorn application's upload or
// start, the BIOS stream, the reset program's upload or start), 6 for a
// load over a line seen to corrupt bytes, and on POSIX 128 + the signal's
// number when SIGINT (130), SIGQUIT (131), SIGHUP (129) or SIGTERM (143)
// stopped it. However it ends, the port is given back as it was found
// (port_close).
//
// Everything the run itself prints goes to standard output; romsend's own
// notes (what a failure means, where an interrupted run stopped, how long
// the stream takes, the summary) go to standard error, and with
// ROMSEND_EVENTS set one event line per step goes there (events.h).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "board_program.h"
#include "command_line.h"
#include "events.h"
#include "input_file.h"
#include "line_bytes.h"
#include "load_time.h"
#include "monitor.h"
#include "notes.h"
#include "outcome.h"
#include "packets.h"
#include "port.h"
#include "program_files.h"
#include "run_place.h"
#include "serial.h"
#include "timing.h"
#include "torvane_version.h"
#include "ymodem.h"

namespace {

constexpr int kPromptWait = 1500;  // empty reads, about 15 s of silence

// Command texts and the bytes read while waiting for the flash
// application's sign.
char work_buffer[100];

// The first file, when it is our board-side flash program.
OwnProgram own_program;

// The size of a BIOS image: 4096 packets of 64 bytes; and of the whole
// flash, as a whole-flash backup holds it.
constexpr long kBiosSize = 262144;
constexpr long kWholeFlashSize = 2097152;
constexpr uint32_t kBaud = 9600;
// Step 5 without a prompt for this long: the note on what romsend waits for.
constexpr uint32_t kSignOnNoteMs = 10000;
#ifdef _WIN32
constexpr const char* kPortExample = "ROMSEND_COM1=COM3";
constexpr const char* kPortOptionExample = "--port COM3";
#else
constexpr const char* kPortExample = "ROMSEND_COM1=/dev/ttyUSB0";
constexpr const char* kPortOptionExample = "--port /dev/ttyUSB0";
#endif

// The exit statuses and the settings, after the usage text: on standard
// error after a wrong command line (standard output keeps the usage text as
// it is), on standard output for --help.
void print_statuses(FILE* to) {
    fprintf(to,
            "Options: --port PORT the board's line (wins over ROMSEND_COM1); --speed N the highest speed in bit/s\n"
            "for our board-side flash program's line (9600: the monitor's own); --help; --version.\n"
            "Exit status: 0 loaded (every step acknowledged by the board); 1 wrong arguments, or the port cannot be\n"
            "opened or set up, or ROMSEND_EVENTS cannot be used; 2 a file cannot be loaded: it cannot be opened, the\n"
            "BIOS file is not 262,144 bytes, an upload is empty, BIOS-sized, larger than the board's memory from\n"
            "0070:0000 or its path too long for its header, or one file is given twice (nothing sent); 3 the Dorn\n"
            "application was not started or its start not confirmed (the flash is as it was unless the note says\n"
            "otherwise); 4 the BIOS stream did not complete; 5 the BIOS was streamed but the reset program's upload\n"
            "or start was not confirmed; 6 every step was acknowledged but the line corrupted bytes (check the flash\n"
            "on the board); 7 (our board-side flash program, TVFLASH.BIN, first) the board read the BIOS area\n"
            "back and it differs from the BIOS file; 128 + n stopped by signal n.\n"
#ifdef _WIN32
            "ROMSEND_COM1=COMn (COM1 to COM256) chooses the port.\n"
#endif
            "ROMSEND_EVENTS=fd:N or a file path: one event line per step of the run.\n");
}

void print_usage() {
    printf("Proper command for invoking this application is:\n\n");
#ifdef _WIN32
    printf("    romsend [--port COMn] dorn_pgm_name bios_filename reset_pgm_name\n\n");
#else
    printf("    [ROMSEND_COM1=device] romsend [--port device] dorn_pgm_name bios_filename reset_pgm_name\n\n");
#endif
    printf("dorn_pgm_name must identify the file (with extension) for\n");
    printf("   Pellux Dorn application for programming your flash\n");
    printf("bios_filename must identify the file to be burnt into the flash\n");
    printf("reset_pgm_name must identify the file of the reset program, uploaded and started last\n");
}

void drain() { read_echo(nullptr, 0); }

// Step 5: reads and echoes until two ':' prompts have come, however long
// the board takes. A monitor signs on when the board starts or is reset,
// not when the port is opened; so whenever 10 s pass without a prompt
// (whatever else came), one note says what romsend waits for and what to do.
// False when the line went away meanwhile (the port's reads fail).
bool wait_for_sign_on() {
    int prompts = 0;
    bool noted = false;
    uint32_t since = sys_clock_ms();
    while (prompts < 2) {
        uint8_t byte;
        const int r = read_port_byte(&byte);
        if (r < 0 && port_gone) return false;
        if (r == 1) {
            echo_byte(byte);
            if (byte == kPrompt) {
                ++prompts;
                since = sys_clock_ms();
            }
        } else if (!noted && sys_clock_ms() - since >= kSignOnNoteMs) {
            noted = true;
            fprintf(stderr, "\n");
            print_note("waiting for the board monitor's two prompts (':') on %s, and no prompt came in the last 10 s. "
                       "Reset the board or switch it on now: its monitor signs on only when the board starts, and romsend must "
                       "be running by then. Check the null-modem cable if nothing follows.",
                       port_device());
        }
    }
    return true;
}

void print_port_advice() {
    char advice[600];
    port_failure_advice(advice, sizeof advice);
    print_note("%s", advice);
}

constexpr const char* kRoles[3] = {"the Dorn application", "the BIOS image", "the reset program"};
constexpr const char* kOrder = "the three arguments are, in this order, the Dorn application, the BIOS image and "
                               "the reset program";

// Why the BIOS file cannot be loaded, or null when it fills the BIOS area
// exactly: a shorter file would stop the stream before the end of the area
// (the old BIOS's tail behind the new one's head), a longer one would run
// past it (the board takes what fits, and the area ends holding what the
// file has there, not a BIOS).
const char* bios_size_problem(int64_t length, char* text, size_t size) {
    if (length == kBiosSize) return nullptr;
    if (length == kWholeFlashSize)
        snprintf(text, size,
                 "it holds 2,097,152 bytes, a backup of the whole flash (FLASHSAV /ALL), not a BIOS image of "
                 "262,144 bytes; put a whole-flash backup back on the board with FLASHSAV /R");
    else if (length < kBiosSize)
        snprintf(text, size,
                 "it holds %lld bytes, fewer than the 262,144 bytes of the BIOS area; it could only leave a partial "
                 "BIOS",
                 static_cast<long long>(length));
    else
        snprintf(text, size,
                 "it holds %lld bytes, more than the 262,144 bytes of the BIOS area; the area would not hold the "
                 "file",
                 static_cast<long long>(length));
    return text;
}

// Why an upload cannot be loaded, or null: it must hold something, fit the
// board's memory from 0070:0000, not be BIOS-sized (the arguments given in
// the wrong order), and fit its path in the YMODEM header.
const char* upload_problem(const char* path, int64_t length, char* text, size_t size) {
    if (length == 0) {
        snprintf(text, size, "it is empty; %s", kOrder);
    } else if (length == kBiosSize) {
        snprintf(text, size, "it holds 262,144 bytes, the size of a BIOS image; %s", kOrder);
    } else if (length > kUploadMaxLength) {
        snprintf(text, size,
                 "it holds %lld bytes, more than the %lld bytes of the board's memory from 0070:0000 to 9FFFFH; %s",
                 static_cast<long long>(length), static_cast<long long>(kUploadMaxLength), kOrder);
    } else {
        uint8_t header[128];
        if (ymodem_header_fill(path, static_cast<long>(length), header)) return nullptr;
        snprintf(text, size, "the path does not fit the upload's header; give a shorter one");
    }
    return text;
}

// Opens each of the three files once, before anything goes to the board:
// each must be a regular file (opened without waiting, so a FIFO cannot
// hold the run) that its step can load (bios_size_problem,
// upload_problem), and no file may be given twice (under one name or two).
// A file that cannot be used gets its message (the one its step would
// print) and a note with the reason; false when any failed. The files stay
// open for their steps, which read them from these streams.
bool check_files(const char* const paths[3], InputFile files[3]) {
    bool all = true;
    bool opened[3] = {false, false, false};
    for (int i = 0; i < 3; ++i) {
        const char* reason = nullptr;
        char problem[400];
        if (open_input_file(paths[i], &files[i], &reason)) {
            opened[i] = true;
            const char* why = i == 1 ? bios_size_problem(files[i].length, problem, sizeof problem)
                                     : upload_problem(paths[i], files[i].length, problem, sizeof problem);
            if (why == nullptr) continue;
            all = false;
            if (i == 1) printf("Error opening file %s: process aborted\n", paths[i]);
            else printf("Error opening file: process aborted\n");
            print_note("cannot load %s as %s: %s (nothing was sent to the board)", paths[i], kRoles[i], why);
            continue;
        }
        all = false;
        if (i == 1) printf("Error opening file %s: process aborted\n", paths[i]);
        else printf("Error opening file: process aborted\n");
        print_note("cannot open %s: %s; nothing was sent to the board", paths[i], reason);
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            if (!opened[i] || !opened[j] || !file_same(files[i].stream, files[j].stream)) continue;
            all = false;
            print_note("%s and %s are one file, given as %s and as %s; %s (nothing was sent to the board)", paths[i],
                       paths[j], kRoles[i], kRoles[j], kOrder);
        }
    }
    // Our programs' headers: the wrong order, or a damaged copy.
    if (!check_program_files(files, &own_program)) all = false;
    return all;
}

// Waits for the flash application's ESC, ACK or NAK in up to `passes`
// passes of 200 ms. Returns the byte, or 0 when none came (or the line went
// away).
uint8_t wait_for_application_sign(int passes) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(work_buffer);
    for (int pass = 0; pass < passes && !port_gone; ++pass) {
        sys_sleep(200);
        int n = read_echo(bytes, static_cast<int>(sizeof work_buffer));
        for (int i = 0; i < n; ++i) {
            if (bytes[i] == kEsc || bytes[i] == kAck || bytes[i] == kNak) return bytes[i];
        }
    }
    return 0;
}

constexpr const char kSpeedCommand[] = "speed   96  0  ";

// The speed command's echo: one that the line changed (or another echo of
// "speed") puts the load in doubt, as a garbled answer does. Text of the
// reset program before it, or no echo at all (the reset program may take
// the board away), is not judged.
void check_speed_echo() {
    char echo[128];
    // The line may go away meanwhile (the board's side leaves it after the
    // speed command): what came before still counts.
    const Echo seen = read_command_echo(kSpeedCommand, echo, sizeof echo);
    if (seen == Echo::Same) return;
    if (seen == Echo::Other && strncmp(echo, "speed", 5) != 0) return;
    ++garbled_replies;
    fprintf(stderr, "\n");
    print_note("the monitor echoed \"%s\" for its speed command \"%s\": the line corrupted the command or its echo, "
               "so the monitor may not have taken it",
               echo, kSpeedCommand);
}

// The reset program's start. Our TVRESET.BIN resets the board at once, and
// the reset cuts short what the monitor was still sending, its echo of
// "g 70:0" too: the monitor's sign-on that follows (two prompts, each at
// the start of a line, within 3 s) confirms the start as well as the
// echo does. A changed echo, or a single prompt (the monitor's answer to
// a command it did not know), does not.
bool our_reset_started() {
    constexpr char kCommand[] = "g 70:0";
    char line[128];
    int length = 0, prompts = 0;
    bool line_start = true;
    for (int quiet = 0; quiet < 300 && !port_gone;) {
        uint8_t byte;
        const int r = read_port_byte(&byte);
        if (r != 1) {
            ++quiet;
            continue;
        }
        quiet = 0;
        echo_byte(byte);
        if (byte == '\r' || byte == '\n') {
            line[length] = '\0';
            if (length >= 6 && strcmp(line + length - 6, kCommand) == 0) return true;
            length = 0;
            line_start = true;
            continue;
        }
        if (byte == kPrompt && line_start && ++prompts == 2) return true;
        line_start = false;
        if (length + 1 < static_cast<int>(sizeof line)) line[length++] = static_cast<char>(byte);
    }
    if (port_gone) return false;
    fprintf(stderr, "\n");
    print_note("neither the monitor's echo of \"%s\" nor its sign-on after the reset came within 3 s: the start of "
               "%s is not confirmed; check that the board restarted",
               kCommand, run_place.reset);
    return false;
}

// The steps after the sign-on (3 to 16), to the outcome that decides the
// exit status. A line that goes away ends the run at once: the step where
// it went is the step that failed.
Outcome load(const InputFile files[3]) {
    bool dorn_running = false;  // its "g 70:0" echoed as sent
    bool stream_complete = false;
    bool reset_done = false;    // uploaded to its end of batch, its "g 70:0" echoed
    // The first step that failed decides.
    BoardRunEnd board_end = BoardRunEnd::Untouched;
    auto outcome = [&]() {
        if (!dorn_running) return Outcome::Dorn;
        if (own_program.present) {
            // Our program's read-back decides the flash; the line's noise
            // is no doubt of its own, every block being checked.
            if (board_end == BoardRunEnd::Untouched) return Outcome::Dorn;
            if (board_end == BoardRunEnd::Touched) return Outcome::Stream;
            if (board_end == BoardRunEnd::DigestDiffers) return Outcome::Digest;
            return reset_done ? Outcome::Loaded : Outcome::Reset;
        }
        if (!stream_complete) return Outcome::Stream;
        if (!reset_done) return Outcome::Reset;
        return line_in_doubt() ? Outcome::Verify : Outcome::Loaded;
    };

    run_place.step = Step::AddressQuery;
    send_command("\n\r");
    wait_for_prompt(kPromptWait);
    if (port_gone) return outcome();

    uint32_t dls_address = 0;
    bool dorn_uploaded = false;
    if (!get_dls_address(&dls_address)) {
        if (port_gone) return outcome();
        printf("Error getting download address\n");
    } else {
        run_place.step = Step::DornUpload;
        // The monitor takes only our program's first stage; the first stage
        // takes the rest over the fast line.
        InputFile upload = files[0];
        if (own_program.present) upload.length = own_program.header.stage1_length;
        write_event("phase name=dorn blocks=%ld", upload_data_blocks(upload.length));
        dorn_uploaded = ymodem_send_file(upload) != 0;
        if (upload_confirmed) write_event("done step=dorn");
        // The monitor took another command: whatever it does now, no step
        // may act on it.
        if (command_garbled || port_gone) return outcome();
    }

    if (dorn_uploaded) {
        // Started even when the batch's end was not acknowledged, as the
        // monitor may still take "g 70:0"; the load is then not confirmed.
        const bool dorn_confirmed = upload_confirmed;
        // (With our program the prompt that follows the upload is enough.)
        if (!own_program.present) sys_sleep(1000);
        wait_for_prompt(kPromptWait);
        if (port_gone) return outcome();
        send_command("g 70:0\n\r");
        run_place.step = Step::DornStarted;
        if (own_program.present) {
            // Our program's hello, a frame with its CRC-32, says whether it
            // started better than the echo can: an echo the line changed
            // on its way back is no reason to stop.
            char echo[128];
            if (read_command_echo("g 70:0", echo, sizeof echo) != Echo::Same && !port_gone)
                print_note("the monitor's echo of \"g 70:0\" was not the command (\"%s\"): whether %s started, its "
                           "hello tells",
                           echo, run_place.dorn);
            if (port_gone) return outcome();
        } else if (!command_confirmed("g 70:0", "romsend stops here")) {
            // Whether it started all the same: its sign says so.
            run_place.dorn_start = port_gone ? DornStart::LineGone
                                   : wait_for_application_sign(10) != 0 ? DornStart::SignAfterDoubt
                                                                        : DornStart::NoSignAfterDoubt;
            return outcome();
        }
        dorn_running = true;
        write_event("phase name=sign");
        if (own_program.present) {
            board_end = run_board_program(own_program.bytes, own_program.header, files[1]);
            if (board_end == BoardRunEnd::Verified) write_event("done step=stream");
        }
        uint8_t sign = own_program.present ? 0 : wait_for_application_sign(640);
        if (port_gone) return outcome();
        if (own_program.present) {
            // Our program has returned to the monitor, which shows its prompt.
        } else if (sign == kEsc) {
            wait_for_prompt(kPromptWait);
        } else {
            run_place.step = Step::BiosStream;
            run_place.stream_begun = true;
            stream_packets = static_cast<int32_t>(stream_packets_of(files[1].length));
            write_event("phase name=stream packets=%d", static_cast<int>(stream_packets));
            note_stream_time(stream_packets, upload_data_blocks(files[2].length), kBaud);
            send_sp_file(files[1]);
            run_place.stream_in_doubt = line_in_doubt();
            if (stream_end == StreamEnd::Complete) write_event("done step=stream");
            stream_complete = dorn_confirmed && stream_end == StreamEnd::Complete;
        }
        if (port_gone) return outcome();
        run_place.step = Step::AfterStream;
        if (!own_program.present) {
            snprintf(work_buffer, sizeof work_buffer, "db %x:0\n\r", static_cast<unsigned>(dls_address));
            send_command(work_buffer);
            sys_sleep(1000);
            drain();
        }
        if (port_gone) return outcome();
    }

    run_place.step = Step::AfterStream;
    printf("Preparing to downolad reset command. \n");
    run_place.reset_begun = true;
    write_event("phase name=reset blocks=%ld", upload_data_blocks(files[2].length));
    const bool reset_loaded = ymodem_send_file(files[2]) != 0 && upload_confirmed;
    if (reset_loaded) write_event("done step=reset");
    if (command_garbled || port_gone) return outcome();
    if (!own_program.present) sys_sleep(1000);
    wait_for_prompt(kPromptWait);
    if (port_gone) return outcome();
    send_command("g 70:0\n\r");
    if (own_program.reset_is_ours ? !our_reset_started()
                                   : !command_confirmed("g 70:0", "the reset program's start is not confirmed"))
        return outcome();
    run_place.reset_started = true;
    reset_done = reset_loaded;
    // After the speed command the board's side may leave the line (its
    // monitor changes speed): a read that fails now loses nothing.
    send_command("speed   96  0  \n\r\n\r");
    check_speed_echo();
    drain();
    configure_port(kBaud);
    sys_sleep(1000);
    drain();
    port_gone = false;
    return outcome();
}

// The port named by --port, or by ROMSEND_COM1, that names none: a note.
void note_port_named_none(const char* port_option) {
    if (port_option != nullptr) {
        if (port_option[0] == '\0') print_note("--port is empty: it names no port. Name the board's line (%s)", kPortOptionExample);
        else print_note("--port %s names no port: it must be COM1 to COM256", port_option);
        return;
    }
    const char* setting = getenv("ROMSEND_COM1");
    if (setting == nullptr || setting[0] == '\0')
        print_note("ROMSEND_COM1 is set but empty: it names no port. Name the board's line (%s), or unset it for the "
                   "default",
                   kPortExample);
    else print_note("ROMSEND_COM1=%s names no port: it must be COM1 to COM256", setting);
}

int run(int argc, char** argv) {
    run_place.started_ms = sys_clock_ms();
    const CommandLine line = parse_command_line(argc, argv);
    if (line.version) {
        printf("romsend %s\n", TORVANE_VERSION);
        return 0;
    }
    if (line.help) {
        print_usage();
        printf("\n");
        print_statuses(stdout);
        return 0;
    }
    printf("\nBrenlow Quillon Demo \n\n");
    if (!open_events()) return 1;
    if (line.problem[0] != '\0' || line.file_count != 3) {
        print_usage();
        if (line.problem[0] != '\0') print_note("%s", line.problem);
        print_statuses(stderr);
        return finish_run(Outcome::Usage);
    }
    const char* dorn_pgm_name = line.files[0];
    const char* bios_filename = line.files[1];
    const char* reset_pgm_name = line.files[2];
    run_place.dorn = dorn_pgm_name;
    run_place.bios = bios_filename;
    run_place.reset = reset_pgm_name;

    if (line.port != nullptr) port_choose(line.port);
    const char* device = port_device_for("COM1");
    char value[300];
    write_event("start version=1 port=%s romsend=%s", event_value(device != nullptr ? device : "", value, sizeof value),
                TORVANE_VERSION);

    // Said before anything goes to the board, while stopping costs nothing.
    const char* const paths[3] = {dorn_pgm_name, bios_filename, reset_pgm_name};
    InputFile files[3];
    if (!check_files(paths, files)) return finish_run(Outcome::File);
    run_place.bios_size = static_cast<long>(files[1].length);
    run_place.own_program = own_program.present;
    upload_on_request = own_program.present;
    speed_cap = line.speed;

    if (device == nullptr) {
        note_port_named_none(line.port);
        return finish_run(Outcome::Port);
    }
    port_on_stop(stop_run);
    if (!port_open("COM1")) {
        printf("CreateFile failed with error %d.\n", static_cast<int>(sys_last_error()));
        print_port_advice();
        return finish_run(Outcome::Port);
    }
    printf("Connect Null Modem Cable from this host COM1 to Torvane COM1.\n");
    int code = configure_port(kBaud);
    if (code != 0) {
        printf("Error configuring serial port: %d\n", code);
        print_port_advice();
        return finish_run(Outcome::Port);
    }
    if (port_low_latency_refused())
        print_note("the driver of %s refused low latency: each packet's answer may wait for the adapter's latency "
                   "timer (16 ms on many USB adapters), and the stream may take a fifth longer",
                   port_device());
    run_place.on_line = true;

    // Sign-on: two prompts, however long the board takes.
    write_event("phase name=monitor");
    if (!wait_for_sign_on()) {
        fprintf(stderr, "\n");
        print_note("%s went away while romsend waited for the monitor (system error %u): the serial adapter was "
                   "unplugged or the other side of the line closed it. Nothing was sent to the board; check the "
                   "connection and start again",
                   port_device(), static_cast<unsigned>(sys_last_error()));
        return finish_run(Outcome::Port);
    }
    return finish_run(load(files));
}

}  // namespace

int main(int argc, char** argv) {
    // Everything printed, the echo of the board's bytes above all, goes out
    // at once.
    setvbuf(stdout, nullptr, _IONBF, 0);
    int status = run(argc, argv);
    port_close();
    return status;
}
