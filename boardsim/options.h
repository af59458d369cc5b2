// boardsim's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

// What the first started program answers before the packet stream.
enum class StartSign { Ack, Nak, Esc, None };

// The byte every YMODEM frame is answered with, when forced.
enum class FrameReply { Normal, C, Can, Nak, None };

// How --garble-command garbles its command (--garble-way).
enum class GarbleWay { Change, Lost, Echo, Dropped };

// The role of a program started with "g 70:0".
enum class Role { Flash, Reset };

struct Options {
    std::string link;            // --link: the path made to lead to the line
    std::string log_file;        // --log: raw bytes received
    std::string events_file;     // --events: one line per event
    uint32_t dls_segment = 0x1234;
    std::optional<std::string> dls_reply;  // raw reply to "dls", escapes decoded
    bool no_prompt = false;
    std::string flash_file;      // --flash: 2 MB image
    std::string received_dir;    // --received: where uploaded files are kept
    StartSign start_sign = StartSign::Ack;
    bool eot_nak = false;
    bool end_of_batch_none = false;  // --end-of-batch-none: the first upload's closing block unanswered
    unsigned packet_nak = 0;     // NAK each packet's first N arrivals
    unsigned packet_esc = 0;     // answer the Nth new packet with ESC (0: never)
    unsigned reply_noise = 0;    // one stray byte before the answer to the Nth new packet (0: never)
    bool eot_noise = false;      // --eot-noise: one stray byte before the answer to the stream's EOT
    unsigned frame_nak_once = 0; // NAK the Nth good frame of each upload once (1: its header; 0: never)
    FrameReply frame_reply = FrameReply::Normal;
    std::string silent_after;    // go silent after this event
    unsigned silent_nth = 1;     // at its Nth occurrence (1: the first)
    uint32_t baud = 0;           // 0: no pacing
    double error_rate = 0;
    double drop_rate = 0;
    double send_error_rate = 0;  // --send-error-rate: one bit of a byte the board sends flipped
    bool run_uploads = false;    // --run-uploads: g 70:0 runs the uploaded program
    uint32_t uart_clock = 1843200;  // --uart-clock HZ: the clock of the board's UART (with --run-uploads)
    bool run_every_poll = false; // --run-every-poll: no poll-loop turn taken as done unrun
    uint32_t line_max_speed = 0;  // --line-max-speed BPS: above it, every byte garbled (0: none)
    std::optional<uint64_t> seed;
    double timeout_seconds = 600;
    bool stay = false;           // --stay: go on after the speed command
    bool dtr_reset = false;      // --dtr-reset: the board is reset when the host opens the line
    bool help = false;           // --help: print kHelp and exit
    bool version = false;        // --version: print the version and exit
    // --garble-command WORD[:N]: the Nth command line (1: the first) that
    // begins with WORD reaches the monitor with its address's second
    // character changed, as a noisy line changes it ("yload 70:0" becomes
    // "yload 78:0"); the monitor echoes and acts on what it received.
    std::string garble_word;
    unsigned garble_nth = 0;     // 0: no command is garbled
    // --garble-way: how that command is garbled. Change: as above. Lost:
    // the blank after WORD is lost (a byte changed into a control byte,
    // which the monitor drops), so the line is one byte shorter ("g70:0",
    // an unknown command). Echo: the command arrives as sent, and its
    // echo goes back to the host with the address changed ("g 78:0").
    GarbleWay garble_way = GarbleWay::Change;
    bool hang_up = false;        // --hang-up: at --silent-after's event, the line is closed instead
    bool stream_eot_nak = false; // --stream-eot-nak: the stream's first EOT is answered NAK

    std::vector<Role> play = {Role::Flash, Role::Reset};
};

// Parses argv. On failure returns false with a message in `error`. With
// --help or --version anywhere, returns true with help or version set and
// nothing else checked.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

// Decodes the C escapes \n \r \t \\ \xHH in `text`. False on a bad escape.
bool DecodeEscapes(const std::string& text, std::string& out);

// The synopsis, printed after a bad command line (standard error).
extern const char kUsage[];
// The synopsis and what the signals and exit statuses mean (--help,
// standard output).
extern const char kHelp[];

}  // namespace boardsim
