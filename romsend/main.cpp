// romsend: loads the flash application into the board through its serial
// monitor, streams the BIOS image to it, and finally loads and starts the
// reset program.
//
//   romsend dorn_pgm_name bios_filename reset_pgm_name
//
// Exit code 1 when the arguments are wrong or COM1 cannot be opened or set
// up; 0 when the run reached its end, whatever became of the uploads; on
// POSIX 128 + the signal's number when SIGINT (130), SIGHUP (129) or
// SIGTERM (143) stopped it. However it ends, the port is given back as it
// was found (port_close).
//
// Everything the run itself prints goes to standard output; romsend's own
// notes (what a failure means, where an interrupted run stopped) go to
// standard error.
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

#include "line_bytes.h"
#include "monitor.h"
#include "notes.h"
#include "packets.h"
#include "port.h"
#include "run_place.h"
#include "serial.h"
#include "ymodem.h"

namespace {

constexpr int kPromptWait = 1500;  // empty reads, about 15 s of silence

// Command texts and the bytes read while waiting for the flash
// application's sign.
char work_buffer[100];

// The size of a BIOS image: 4096 packets of 64 bytes.
constexpr long kBiosSize = 262144;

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
}

void drain() { read_echo(nullptr, 0); }

// Step 5's first wait, with one note after about 10 s (1000 empty reads)
// of silence; then the waits of step 5 as they are, until each brings ':'.
void wait_for_sign_on() {
    if (!wait_for_prompt(1000)) {
        print_note("waiting for the board monitor's prompt on %s: nothing has come from the board for 10 s. Power "
                   "the board on and check the null-modem cable.",
                   port_device());
        while (!wait_for_prompt(kPromptWait)) {
        }
    }
    while (!wait_for_prompt(kPromptWait)) {
    }
}

void print_port_advice() {
    char advice[400];
    if (port_failure_advice(advice, sizeof advice)) print_note("%s", advice);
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

int run(int argc, char** argv) {
    printf("\nBrenlow Quillon Demo \n\n");
    if (argc != 4) {
        print_usage();
        return 1;
    }
    const char* dorn_pgm_name = argv[1];
    const char* bios_filename = argv[2];
    const char* reset_pgm_name = argv[3];
    run_place.dorn = dorn_pgm_name;
    run_place.bios = bios_filename;
    run_place.reset = reset_pgm_name;

    // Said before anything goes to the board, while stopping costs nothing.
    struct stat bios_stat;
    if (stat(bios_filename, &bios_stat) == 0 && S_ISREG(bios_stat.st_mode)) {
        run_place.bios_size = static_cast<long>(bios_stat.st_size);
        if (run_place.bios_size != kBiosSize)
            print_note("warning: %s holds %ld bytes, not the 262,144 bytes of a BIOS image; it is streamed as it "
                       "is (packets of 64 bytes: %ld)",
                       bios_filename, run_place.bios_size, (run_place.bios_size + 63) / 64);
    }

    port_on_stop(stop_run);
    if (!port_open("COM1")) {
        printf("CreateFile failed with error %d.\n", static_cast<int>(sys_last_error()));
        print_port_advice();
        return 1;
    }
    printf("Connect Null Modem Cable from this host COM1 to Torvane COM1.\n");
    int code = configure_port(9600);
    if (code != 0) {
        printf("Error configuring serial port: %d\n", code);
        print_port_advice();
        return 1;
    }

    // Sign-on: two prompts, however long the board takes.
    wait_for_sign_on();
    run_place.step = Step::AddressQuery;
    send_command("\n\r");
    wait_for_prompt(kPromptWait);

    uint32_t dls_address = 0;
    bool reached_reset = false;
    if (!get_dls_address(&dls_address)) {
        printf("Error getting download address\n");
        reached_reset = true;
    }
    if (!reached_reset) {
        run_place.step = Step::DornUpload;
        if (!ymodem_send_file(dorn_pgm_name)) reached_reset = true;
    }

    if (!reached_reset) {
        sys_sleep(1000);
        wait_for_prompt(kPromptWait);
        send_command("g 70:0\n\r");
        run_place.step = Step::DornStarted;
        uint8_t sign = wait_for_application_sign();
        if (sign == kEsc) {
            wait_for_prompt(kPromptWait);
        } else {
            run_place.step = Step::BiosStream;
            run_place.stream_begun = true;
            send_sp_file(bios_filename);
        }
        run_place.step = Step::AfterStream;
        snprintf(work_buffer, sizeof work_buffer, "db %x:0\n\r", static_cast<unsigned>(dls_address));
        send_command(work_buffer);
        sys_sleep(1000);
        drain();
    }

    run_place.step = Step::AfterStream;
    printf("Preparing to downolad reset command. \n");
    run_place.reset_begun = true;
    ymodem_send_file(reset_pgm_name);
    sys_sleep(1000);
    wait_for_prompt(kPromptWait);
    send_command("g 70:0\n\r");
    send_command("speed   96  0  \n\r\n\r");
    drain();
    configure_port(9600);
    sys_sleep(1000);
    drain();
    return 0;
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
