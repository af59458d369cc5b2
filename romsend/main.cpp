// romsend: loads the flash application into the board through its serial
// monitor, streams the BIOS image to it, and finally loads and starts the
// reset program.
//
//   romsend dorn_pgm_name bios_filename reset_pgm_name
//
// The exit status tells the outcome (outcome.h): 0 only when the board
// acknowledged everything to the end; 1 for the command line and the port,
// 2 for a file that cannot be opened (checked before the port is opened),
// 3, 4 and 5 for the step that failed (the Dorn application's upload, the
// BIOS stream, the reset program's upload), and on POSIX 128 + the
// signal's number when SIGINT (130), SIGHUP (129) or SIGTERM (143) stopped
// it. However it ends, the port is given back as it was found (port_close).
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
#include <getopt.h>
#include <sys/stat.h>

#include "board_program.h"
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

// The size of a BIOS image: 4096 packets of 64 bytes.
constexpr long kBiosSize = 262144;
constexpr uint32_t kBaud = 9600;
// Step 5 without a prompt for this long: the note on what romsend waits for.
constexpr uint32_t kSignOnNoteMs = 10000;
#ifdef _WIN32
constexpr const char* kPortExample = "ROMSEND_COM1=COM3";
#else
constexpr const char* kPortExample = "ROMSEND_COM1=/dev/ttyUSB0";
#endif

void print_usage() {
    printf("Proper command for invoking this application is:\n\n");
#ifdef _WIN32
    printf("    romsend dorn_pgm_name bios_filename reset_pgm_name\n\n");
#else
    printf("    [ROMSEND_COM1=device] romsend dorn_pgm_name bios_filename reset_pgm_name\n\n");
#endif
    printf("dorn_pgm_name must identify the file (with extension) for\n");
    printf("   Pellux Dorn application for programming your flash\n");
    printf("bios_filename must identify the file to be burnt into the flash\n");
    // What comes next is romsend's own: the exit statuses, on standard error.
    fprintf(stderr,
            "Exit status: 0 loaded (every step acknowledged by the board); 1 wrong arguments, or the port cannot be\n"
            "opened or set up, or ROMSEND_EVENTS cannot be used; 2 a file cannot be opened, the BIOS file is shorter\n"
            "than 262,144 bytes, or an upload's path is too long for its header (nothing sent); 3 the Dorn\n"
            "application was not started (no dls address or its upload failed; the flash is as it was); 4 the BIOS\n"
            "stream did not complete;\n"
            "5 the BIOS was streamed but the reset program's upload failed; 6 every step was acknowledged but\n"
            "the line corrupted bytes (check the flash on the board); 128 + n stopped by signal n.\n"
#ifdef _WIN32
            "ROMSEND_COM1=COMn (COM1 to COM256) chooses the port.\n"
#endif
            "ROMSEND_EVENTS=fd:N or a file path: one event line per step of the run.\n"
            "With our board-side flash program (TVFLASH.BIN) first: 7 the board read the BIOS area back and it\n"
            "differs from the BIOS file; --speed N caps the line's speed in bit/s (9600: the monitor's own).\n");
}

void drain() { read_echo(nullptr, 0); }

// The options before the three files: --speed N, the highest speed in bit/s
// the line may be set to with our board-side program (9600 keeps the
// monitor's). False, after a note, for an option that is not one.
bool read_options(int argc, char** argv) {
    static const option kOptions[] = {{"speed", required_argument, nullptr, 's'}, {nullptr, 0, nullptr, 0}};
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "+", kOptions, nullptr)) != -1) {
        if (c != 's') {
            print_note("unknown option %s", argv[optind - 1]);
            return false;
        }
        char* end = nullptr;
        errno = 0;
        const unsigned long v = strtoul(optarg, &end, 10);
        if (errno != 0 || end == optarg || *end != '\0' || v < kBaud || v > 4000000) {
            print_note("--speed %s: give the line's highest speed in bit/s, 9600 or more", optarg);
            return false;
        }
        speed_cap = static_cast<uint32_t>(v);
    }
    return true;
}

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

// Opens each of the three files once, before anything goes to the board:
// each must be a regular file (opened without waiting, so a FIFO cannot
// hold the run), the BIOS must fill the BIOS area (262,144 bytes or more),
// an upload must fit its header (its length and its path).
// A file that cannot be used gets its message (the one its step would
// print) and a note with the reason; false when any failed. The files stay
// open for their steps, which read them from these streams.
bool check_files(const char* const paths[3], InputFile files[3]) {
    bool all = true;
    for (int i = 0; i < 3; ++i) {
        const char* reason = nullptr;
        if (open_input_file(paths[i], &files[i], &reason)) {
            if (i == 1) {
                // A short BIOS file would stop the stream before the end of
                // the BIOS area: the board would keep the old BIOS's tail
                // behind the new BIOS's head, a BIOS that does not start.
                if (files[i].length < kBiosSize) {
                    all = false;
                    printf("Error opening file %s: process aborted\n", paths[i]);
                    print_note("cannot load %s: it holds %lld bytes, fewer than the 262,144 bytes of the BIOS area; "
                               "it could only leave a partial BIOS (nothing was sent to the board)",
                               paths[i], static_cast<long long>(files[i].length));
                }
                continue;
            }
            // The two uploads carry their length and path in the YMODEM header.
            uint8_t header[128];
            if (files[i].length > kYmodemMaxLength) {
                all = false;
                printf("Error opening file: process aborted\n");
                print_note("cannot upload %s: it holds %lld bytes, more than the %lld an upload's header can give "
                           "(nothing was sent to the board)",
                           paths[i], static_cast<long long>(files[i].length),
                           static_cast<long long>(kYmodemMaxLength));
            } else if (!ymodem_header_fill(paths[i], static_cast<long>(files[i].length), header)) {
                all = false;
                print_note("%s: the path does not fit the upload's header; give a shorter one (nothing was sent to "
                           "the board)",
                           paths[i]);
            }
            continue;
        }
        all = false;
        if (i == 1) printf("Error opening file %s: process aborted\n", paths[i]);
        else printf("Error opening file: process aborted\n");
        print_note("cannot open %s: %s; nothing was sent to the board", paths[i], reason);
    }
    // Our programs' headers: the wrong order, or a damaged copy.
    if (!check_program_files(files, &own_program)) all = false;
    return all;
}

// Waits for the flash application's ESC, ACK or NAK in up to 640 passes of
// 200 ms. Returns the byte, or 0 when none came.
uint8_t wait_for_application_sign() {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(work_buffer);
    for (int pass = 0; pass < 640; ++pass) {
        sys_sleep(200);
        int n = read_echo(bytes, static_cast<int>(sizeof work_buffer));
        for (int i = 0; i < n; ++i) {
            if (bytes[i] == kEsc || bytes[i] == kAck || bytes[i] == kNak) return bytes[i];
        }
    }
    return 0;
}

// Reads the monitor's echo of "g 70:0". False, after a note, when it is
// another command: the line corrupted it, and the program at 70:0 was not
// started as asked (command_garbled is set).
bool start_echoed() {
    char echo[64];
    if (command_echoed("g 70:0", echo, sizeof echo)) return true;
    command_garbled = true;
    print_note("the monitor echoed \"%s\" for \"g 70:0\": the line corrupted the command, so romsend stops "
               "here; check the cable, reset the board and run again",
               echo);
    return false;
}

// The steps after the sign-on (3 to 16), to the outcome that decides the
// exit status.
Outcome load(const InputFile files[3]) {
    run_place.step = Step::AddressQuery;
    send_command("\n\r");
    wait_for_prompt(kPromptWait);

    uint32_t dls_address = 0;
    bool dorn_started = false;
    bool stream_complete = false;
    BoardRunEnd board_end = BoardRunEnd::Untouched;
    if (!get_dls_address(&dls_address)) {
        printf("Error getting download address\n");
    } else {
        run_place.step = Step::DornUpload;
        // The monitor takes only our program's first stage; the first stage
        // takes the rest over the fast line.
        InputFile upload = files[0];
        if (own_program.present) upload.length = own_program.header.stage1_length;
        write_event("phase name=dorn blocks=%ld", upload_data_blocks(upload.length));
        dorn_started = ymodem_send_file(upload) != 0;
        if (upload_confirmed) write_event("done step=dorn");
        // The monitor took another command: whatever it does now, no step
        // may act on it.
        if (command_garbled) return Outcome::Dorn;
    }

    if (dorn_started) {
        // Started even when the batch's end was not acknowledged, as the
        // monitor may still take "g 70:0"; the load is then not confirmed.
        const bool dorn_confirmed = upload_confirmed;
        sys_sleep(1000);
        wait_for_prompt(kPromptWait);
        send_command("g 70:0\n\r");
        run_place.step = Step::DornStarted;
        if (!start_echoed()) return Outcome::Dorn;
        write_event("phase name=sign");
        if (own_program.present) {
            board_end = run_board_program(own_program.bytes, own_program.header, files[1]);
            if (board_end == BoardRunEnd::Verified) write_event("done step=stream");
        }
        uint8_t sign = own_program.present ? 0 : wait_for_application_sign();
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
        run_place.step = Step::AfterStream;
        if (!own_program.present) {
            snprintf(work_buffer, sizeof work_buffer, "db %x:0\n\r", static_cast<unsigned>(dls_address));
            send_command(work_buffer);
            sys_sleep(1000);
            drain();
        }
    }

    run_place.step = Step::AfterStream;
    printf("Preparing to downolad reset command. \n");
    run_place.reset_begun = true;
    write_event("phase name=reset blocks=%ld", upload_data_blocks(files[2].length));
    const bool reset_loaded = ymodem_send_file(files[2]) != 0 && upload_confirmed;
    if (reset_loaded) write_event("done step=reset");
    // The first step that failed decides.
    auto outcome = [&](bool reset_done) {
        if (!dorn_started) return Outcome::Dorn;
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
    if (command_garbled) return outcome(false);
    sys_sleep(1000);
    wait_for_prompt(kPromptWait);
    send_command("g 70:0\n\r");
    if (!start_echoed()) return outcome(false);
    // After the speed command the board's side may leave the line (its
    // monitor changes speed): a read that fails now loses nothing.
    const bool gone_before = port_gone;
    send_command("speed   96  0  \n\r\n\r");
    drain();
    configure_port(kBaud);
    sys_sleep(1000);
    drain();
    port_gone = gone_before;
    return outcome(reset_loaded);
}

int run(int argc, char** argv) {
    run_place.started_ms = sys_clock_ms();
    printf("\nBrenlow Quillon Demo \n\n");
    if (!open_events()) return 1;
    if (!read_options(argc, argv) || argc - optind != 3) {
        print_usage();
        return finish_run(Outcome::Usage);
    }
    const char* dorn_pgm_name = argv[optind];
    const char* bios_filename = argv[optind + 1];
    const char* reset_pgm_name = argv[optind + 2];
    run_place.dorn = dorn_pgm_name;
    run_place.bios = bios_filename;
    run_place.reset = reset_pgm_name;

    const char* device = port_device_for("COM1");
    char value[300];
    write_event("start version=1 port=%s romsend=%s", event_value(device != nullptr ? device : "", value, sizeof value),
                TORVANE_VERSION);

    // Said before anything goes to the board, while stopping costs nothing.
    const char* const paths[3] = {dorn_pgm_name, bios_filename, reset_pgm_name};
    InputFile files[3];
    if (!check_files(paths, files)) return finish_run(Outcome::File);
    run_place.own_program = own_program.present;
    run_place.bios_size = static_cast<long>(files[1].length);
    if (run_place.bios_size > kBiosSize)
        print_warning("%s holds %ld bytes, not the 262,144 bytes of a BIOS image; it is streamed as it "
                   "is (packets of 64 bytes: %ld)",
                   bios_filename, run_place.bios_size, stream_packets_of(run_place.bios_size));

    if (device == nullptr) {
        const char* setting = getenv("ROMSEND_COM1");
        if (setting == nullptr || setting[0] == '\0')
            print_note("ROMSEND_COM1 is set but empty: it names no port. Name the board's line (%s), or unset it for "
                       "the default",
                       kPortExample);
        else print_note("ROMSEND_COM1=%s names no port: it must be COM1 to COM256", setting);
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
