// romsend: loads the flash application into the board through its serial
// monitor, streams the BIOS image to it, and finally loads and starts the
// reset program.
//
//   romsend dorn_pgm_name bios_filename reset_pgm_name
//
// Exit code 1 when the arguments are wrong or COM1 cannot be opened or set
// up; 0 when the run reached its end, whatever became of the uploads.
#include <cstdint>
#include <cstdio>

#include "monitor.h"
#include "packets.h"
#include "port.h"
#include "serial.h"
#include "ymodem.h"

namespace {

constexpr int kPromptWait = 1500;  // empty reads, about 15 s of silence
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kEsc = 0x1B;

// Command texts and the bytes read while waiting for the flash
// application's sign.
char work_buffer[100];

void print_usage() {
    printf("Proper command for invoking this application is:\n\n");
    printf("    romsend dorn_pgm_name bios_filename reset_pgm_name\n\n");
    printf("dorn_pgm_name must identify the file (with extension) for\n");
    printf("   Pellux Dorn application for programming your flash\n");
    printf("bios_filename must identify the file to be burnt into the flash\n");
}

void drain() { read_echo(nullptr, 0); }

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

    if (!port_open("COM1")) {
        printf("CreateFile failed with error %d.\n", static_cast<int>(sys_last_error()));
        return 1;
    }
    printf("Connect Null Modem Cable from this host COM1 to Torvane COM1.\n");
    int code = configure_port(9600);
    if (code != 0) {
        printf("Error configuring serial port: %d\n", code);
        return 1;
    }

    // Sign-on: two prompts, however long the board takes.
    while (!wait_for_prompt(kPromptWait)) {
    }
    while (!wait_for_prompt(kPromptWait)) {
    }
    send_command("\n\r");
    wait_for_prompt(kPromptWait);

    uint32_t dls_address = 0;
    bool reached_reset = false;
    if (!get_dls_address(&dls_address)) {
        printf("Error getting download address\n");
        reached_reset = true;
    }
    if (!reached_reset && !ymodem_send_file(dorn_pgm_name)) reached_reset = true;

    if (!reached_reset) {
        sys_sleep(1000);
        wait_for_prompt(kPromptWait);
        send_command("g 70:0\n\r");
        uint8_t sign = wait_for_application_sign();
        if (sign == kEsc) {
            wait_for_prompt(kPromptWait);
        } else {
            send_sp_file(bios_filename);
        }
        snprintf(work_buffer, sizeof work_buffer, "db %x:0\n\r", static_cast<unsigned>(dls_address));
        send_command(work_buffer);
        sys_sleep(1000);
        drain();
    }

    printf("Preparing to downolad reset command. \n");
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
    return run(argc, argv);
}
