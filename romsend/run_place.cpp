#include "run_place.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "notes.h"
#include "packets.h"
#include "port.h"

namespace {

const char* signal_name(int signal) {
    if (signal == SIGINT) return "Ctrl+C (SIGINT)";
    if (signal == SIGTERM) return "SIGTERM";
#ifdef SIGHUP
    if (signal == SIGHUP) return "SIGHUP";
#endif
    return "a signal";
}

// Packets the BIOS file makes; -1 when its size is not known.
long bios_packets() { return run_place.bios_size >= 0 ? (run_place.bios_size + 63) / 64 : -1; }

// What the BIOS stream left in the flash, once it is over.
void describe_stream(char* text, size_t size) {
    if (!run_place.stream_begun) {
        snprintf(text, size, "No BIOS was streamed: the board's flash is as it was.");
        return;
    }
    const long packets = bios_packets();
    if (packets >= 0 && packets_taken >= packets) {
        snprintf(text, size, "The BIOS stream had ended with all %ld packets of %s taken by the board.", packets,
                 run_place.bios);
        return;
    }
    snprintf(text, size,
             "The BIOS stream was not complete: the board's flash holds only the first %d x 64 = %ld bytes of the "
             "new BIOS. Do not rely on the board until a complete run has programmed the whole image.",
             static_cast<int>(packets_taken), 64L * packets_taken);
}

}  // namespace

RunPlace run_place;

void stop_run(int signal) {
    char what[600];
    switch (run_place.step) {
        case Step::SignOn:
            snprintf(what, sizeof what,
                     "while waiting for the monitor's prompt on %s. Nothing was sent to the board; its flash is as "
                     "it was.",
                     port_device());
            break;
        case Step::AddressQuery:
            snprintf(what, sizeof what,
                     "while asking the monitor for the dls address. Nothing was uploaded; the board's flash is as "
                     "it was.");
            break;
        case Step::DornUpload:
            snprintf(what, sizeof what,
                     "during the upload of the Dorn application %s. It was not started; the board's flash is as it "
                     "was. Reset the board before the next run.",
                     run_place.dorn);
            break;
        case Step::DornStarted:
            snprintf(what, sizeof what,
                     "after the Dorn application %s was started, before the first packet of the BIOS stream. The "
                     "application may have begun to erase the flash: reset the board and make a complete run "
                     "before relying on it.",
                     run_place.dorn);
            break;
        case Step::BiosStream:
            if (bios_packets() >= 0 && packets_taken >= bios_packets()) {
                snprintf(what, sizeof what,
                         "at the end of the BIOS stream (%s): the board took all %d packets, but the Dorn "
                         "application had not yet confirmed the end. Make a complete run before relying on the "
                         "board.",
                         run_place.bios, static_cast<int>(packets_taken));
                break;
            }
            snprintf(what, sizeof what,
                     "at packet %d of 4096 of the BIOS stream (%s). The board's flash holds only the first %d x 64 = "
                     "%ld bytes of the new BIOS: do not rely on the board until a complete run has programmed the "
                     "whole image. Reset the board and run romsend again.",
                     static_cast<int>(packets_taken) + 1, run_place.bios, static_cast<int>(packets_taken),
                     64L * packets_taken);
            break;
        case Step::AfterStream: {
            char stream[300];
            describe_stream(stream, sizeof stream);
            snprintf(what, sizeof what, "%s the reset program %s. %s The board was not reset: reset it by hand.",
                     run_place.reset_begun ? "during the upload or start of" : "before the upload of", run_place.reset,
                     stream);
            break;
        }
    }
    fprintf(stderr, "\n");
    print_note("stopped by %s %s", signal_name(signal), what);
    port_close();
    exit(128 + signal);
}

