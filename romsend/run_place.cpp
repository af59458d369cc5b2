#include "run_place.h"

#include <cstdio>

#include "line_bytes.h"
#include "load_time.h"
#include "packets.h"
#include "port.h"
#include "ymodem.h"

namespace {

// Packets the BIOS file makes; -1 when its size is not known.
long bios_packets() { return run_place.bios_size >= 0 ? stream_packets_of(run_place.bios_size) : -1; }

// What the flash holds of the new BIOS: the packets the board took, and,
// when a packet was sent whose answer was not seen, perhaps that one too
// (the board may have written it and its ACK be on the way or lost). On a
// line seen to corrupt bytes the last ACK is in doubt too: the board
// answers a packet whose number the line changed into the one before with
// an ACK, as a repeat, and does not write it. And there an ESC that ended
// the stream may be the ACK of a packet the board wrote, corrupted.
void describe_taken(char* text, size_t size) {
    const int taken = static_cast<int>(packets_taken);
    const bool noisy = stream_end == StreamEnd::NotRun ? line_in_doubt() : run_place.stream_in_doubt;
    const bool esc_in_doubt = noisy && stream_end == StreamEnd::Escaped;
    const int low = taken > 0 && noisy ? taken - 1 : taken;
    const int high = packet_in_doubt || esc_in_doubt ? taken + 1 : taken;
    if (low == high) {
        snprintf(text, size, "the first %d x 64 = %ld bytes of the new BIOS", taken, 64L * taken);
        return;
    }
    const char* answer = packet_in_doubt ? "its answer not seen" : "answered by an ESC that may be a corrupted ACK";
    char why[200];
    if (low < taken && high > taken)
        snprintf(why, sizeof why, "packet %d was acknowledged on a line that corrupted bytes, packet %d was sent, %s",
                 taken, taken + 1, answer);
    else if (low < taken)
        snprintf(why, sizeof why,
                 "the board acknowledged %d packets, but on a line that corrupted bytes its last ACK may answer a "
                 "packet it took for a repeat and did not write",
                 taken);
    else snprintf(why, sizeof why, "packet %d was sent, %s", taken + 1, answer);
    snprintf(text, size, "at least the first %d x 64 = %ld bytes of the new BIOS, perhaps %d x 64 = %ld (%s)", low,
             64L * low, high, 64L * high, why);
}

}  // namespace

RunPlace run_place;

bool line_in_doubt() { return packets_resent > 0 || frames_resent > 0 || garbled_replies > 0; }

int resends() { return static_cast<int>(packets_resent + frames_resent); }

void describe_stream(char* text, size_t size) {
    if (run_place.own_program) {
        if (run_place.read_back_matched)
            snprintf(text, size, "The board had read the BIOS area back, and it matched %s.", run_place.bios);
        else if (!run_place.erase_asked)
            snprintf(text, size, "The BIOS area was not erased: the board's flash is as it was.");
        else
            snprintf(text, size,
                     "The BIOS area was erased and %d of its 256 blocks written, without a read-back that matched: "
                     "load again before switching the board off.",
                     static_cast<int>(packets_taken));
        return;
    }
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
    char taken[400];
    describe_taken(taken, sizeof taken);
    snprintf(text, size,
             "The BIOS stream was not complete: the board's flash holds %s. Do not rely on the board until a "
             "complete run has programmed the whole image.",
             taken);
}

namespace {

// Where a run with our board-side flash program stopped, when it stopped
// on its way: after its start, before the erase; in the erase or the
// blocks. False for the steps it shares with the supplier's path.
bool describe_own_stop(char* what, size_t size) {
    if (run_place.step == Step::DornStarted) {
        snprintf(what, size,
                 "after %s was started, before the BIOS area was erased: the board's flash is as it was. The board "
                 "goes back to its monitor by itself within 30 s.",
                 run_place.dorn);
        return true;
    }
    if (run_place.step != Step::BiosStream) return false;
    if (!run_place.stream_begun)
        snprintf(what, size,
                 "while %s erased the BIOS area 1C0000H-1FFFFFH, which may be partly erased: load again before "
                 "switching the board off. The board goes back to its monitor by itself within 30 s.",
                 run_place.dorn);
    else
        snprintf(what, size,
                 "at block %d of 256 of the BIOS (%s): the BIOS area 1C0000H-1FFFFFH was erased and holds the first "
                 "%d x 1,024 bytes of the new BIOS, the rest erased. Load again before switching the board off; the "
                 "board goes back to its monitor by itself within 30 s.",
                 static_cast<int>(packets_taken) + 1, run_place.bios, static_cast<int>(packets_taken));
    return true;
}

}  // namespace

void describe_stop(char* what, size_t size) {
    if (run_place.own_program && describe_own_stop(what, size)) return;
    switch (run_place.step) {
        case Step::SignOn:
            snprintf(what, size,
                     "while waiting for the monitor's prompt on %s. Nothing was sent to the board; its flash is as "
                     "it was.",
                     port_device());
            break;
        case Step::AddressQuery:
            snprintf(what, size,
                     "while asking the monitor for the dls address. Nothing was uploaded; the board's flash is as "
                     "it was.");
            break;
        case Step::DornUpload:
            snprintf(what, size,
                     "during the upload of the Dorn application %s. It was not started; the board's flash is as it "
                     "was. For the next run, start romsend first, then reset the board.",
                     run_place.dorn);
            break;
        case Step::DornStarted:
            snprintf(what, size,
                     "after the Dorn application %s was started, before the first packet of the BIOS stream. The "
                     "application may have begun to erase the flash: start romsend again, then reset the board, and "
                     "do not rely on the board before a complete run.",
                     run_place.dorn);
            break;
        case Step::BiosStream:
            if (bios_packets() >= 0 && packets_taken >= bios_packets()) {
                snprintf(what, size,
                         "at the end of the BIOS stream (%s): the board took all %d packets, but the Dorn "
                         "application had not yet confirmed the end. Make a complete run before relying on the "
                         "board.",
                         run_place.bios, static_cast<int>(packets_taken));
                break;
            }
            {
                char taken[400];
                describe_taken(taken, sizeof taken);
                snprintf(what, size,
                         "at packet %d of %d of the BIOS stream (%s). The board's flash holds %s: do not rely on "
                         "the board until a complete run has programmed the whole image. Start romsend again, then "
                         "reset the board.",
                         static_cast<int>(packets_taken) + 1, static_cast<int>(bios_packets()), run_place.bios, taken);
            }
            break;
        case Step::AfterStream: {
            char stream[700];
            describe_stream(stream, sizeof stream);
            snprintf(what, size, "%s the reset program %s. %s The board was not reset: reset it by hand.",
                     run_place.reset_begun ? "during the upload or start of" : "before the upload of", run_place.reset,
                     stream);
            break;
        }
    }
}

