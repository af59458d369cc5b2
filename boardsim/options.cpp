/*
 * Turns the command line into an Options structure, or into a message that says what was wrong
 * with it. ParseOptions looks for help and version first, then lets getopt_long walk the words
 * against a table of long options, and a chain of name comparisons converts each value and stores
 * it. The small parsers above it check syntax and range together and write their result only on
 * success, so a branch can test and refuse in one line. A new option needs a row in the table, a
 * branch in the chain and its lines in both texts. The scan uses getopt's global variables, so two
 * scans must not run at the same time.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <getopt.h>

namespace boardsim {

// Printed as an argument of %s with nothing after it, so the text has to end its own last line. It
// follows the message after a bad command line and comes before kHelp for --help.
const char kUsage[] =
    "usage: boardsim --link PATH [--log FILE] [--events FILE] [--dls HEXSEG] [--dls-reply TEXT] [--no-prompt]\n"
    "                [--flash FILE] [--received DIR] [--start-sign ack|nak|esc|none] [--eot-nak]\n"
    "                [--end-of-batch-none]\n"
    "                [--packet-nak N] [--packet-esc N] [--frame-reply c|can|nak|none] [--silent-after EVENT]\n"
    "                [--silent-after-nth N] [--reply-noise N] [--eot-noise] [--frame-nak-once N]\n"
    "                [--baud BITS_PER_SECOND] [--error-rate P] [--drop-rate P] [--seed N] [--timeout SECONDS]\n"
    "                [--play ROLE[,ROLE...]]   (ROLE: flash or reset) [--garble-command WORD[:N]]\n"
    "                [--garble-way change|lost|echo|dropped] [--hang-up] [--stream-eot-nak]\n"
    "                [--dtr-reset] [--stay] [--run-uploads] [--run-every-poll] [--send-error-rate P]\n"
    "                [--uart-clock HZ] [--line-max-speed BPS] [--help] [--version]\n";

// The defaults named here are only text: ParseOptions leaves a field as it was when its option is
// absent, so a changed default has to be changed here too. Backslashes are doubled for the
// compiler, and the percent sign stands alone because the text is never used as a format.
const char kHelp[] =
    "boardsim: plays the Torvane board's serial side (boot monitor, YMODEM receiver, flash application,\n"
    "reset program) on a pseudo-terminal; --link PATH is made to lead to it, and romsend uses it with\n"
    "ROMSEND_COM1=PATH. It prints \"boardsim: ready PATH\" once the line is there.\n"
    "\n"
    "The monitor signs on when boardsim starts and when the board is reset, not when the line is opened:\n"
    "start romsend first, then reset the board. --dtr-reset models a board whose reset follows the port's\n"
    "DTR line: it signs on again when the host opens the line, as long as nothing came since its last sign-on.\n"
    "\n"
    "Signals: SIGUSR1 is the board's reset button (the running program and the RAM are lost, the monitor\n"
    "signs on again, the flash keeps what was written): send it once romsend waits for the monitor's\n"
    "prompts. SIGTERM and SIGINT end boardsim.\n"
    "\n"
    "Options:\n"
    "  --link PATH             the path made to lead to the board's line (required)\n"
    "  --log FILE              every byte received from the host, as it came (before the line's faults)\n"
    "  --events FILE           one line per event of the board (commands, frames, packets, faults)\n"
    "  --dls HEXSEG            the segment the monitor's dls command gives (default 1234)\n"
    "  --dls-reply TEXT        the monitor's whole reply to dls instead (C escapes: \\r \\n \\t \\\\ \\xHH)\n"
    "  --no-prompt             the monitor never sends its ':' prompt\n"
    "  --flash FILE            the 2 MB flash image, created erased when missing\n"
    "  --received DIR          where the uploaded programs are kept as files\n"
    "  --start-sign SIGN       what the flash application answers when started: ack (default), nak, esc, none\n"
    "  --eot-nak               the first EOT of each upload is answered with NAK\n"
    "  --end-of-batch-none     the first upload's end-of-batch block is not answered (the file is kept)\n"
    "  --packet-nak N          each packet of the stream is answered NAK on its first N arrivals\n"
    "  --packet-esc N          the Nth new packet is answered ESC, which ends the stream\n"
    "  --frame-reply REPLY     every good YMODEM frame is answered c, can, nak or none instead of ACK\n"
    "  --frame-nak-once N      the Nth good frame of each upload (1: its header) is answered NAK once\n"
    "  --reply-noise N         the answer to the Nth new packet comes after one stray byte (86H, an ACK\n"
    "                          with its top bit changed), as a noisy line towards the host makes it\n"
    "  --eot-noise             the answer to the stream's EOT comes after the same stray byte\n"
    "  --stream-eot-nak        the stream's first EOT is answered NAK (the next one ACK)\n"
    "  --silent-after EVENT    the board sends nothing more after its first event beginning with EVENT\n"
    "  --silent-after-nth N    with --silent-after: after the Nth such event instead (packet events carry the\n"
    "                          packet's number byte: \"packet 0\" 16 times is packet 4096, the last of a BIOS)\n"
    "  --hang-up               with --silent-after: 0.2 s after the board fell silent boardsim ends, closing\n"
    "                          the line as an unplugged adapter does (the host's reads and writes fail)\n"
    "  --baud N                pace the line at N bit/s, 10 bits a byte (default: no pacing)\n"
    "  --error-rate P          each byte received is changed in one bit with probability P\n"
    "  --drop-rate P           each byte received is lost with probability P\n"
    "  --send-error-rate P     each byte the board sends is changed in one bit with probability P\n"
    "  --seed N                the seed of the line's faults (default: a random one, in the events)\n"
    "  --timeout SECONDS       end after this long (default 600)\n"
    "  --play ROLES            the role of each program started in turn (default flash,reset)\n"
    "  --garble-command WORD[:N]  the Nth command beginning with WORD (default the first) reaches the monitor\n"
    "                          with the second character of its address changed (yload 70:0: yload 78:0)\n"
    "  --garble-way WAY        how: change (default), lost (the blank after WORD is lost: g70:0, unknown),\n"
    "                          echo (the command is taken as sent, its echo goes back changed: g 78:0)\n"
    "                          dropped (the address's second character is lost: yload 7:0)\n"
    "  --dtr-reset             the board is reset when the host opens the line\n"
    "  --stay                  go on after the speed command\n"
    "  --run-uploads           g 70:0 runs the uploaded program on the board's emulated 486, with its\n"
    "                          UART (16550 at 3F8H) on the line and the flash behind its windows\n"
    "                          (default: the built-in flash application and reset program)\n"
    "  --uart-clock HZ         that UART's clock (default 1843200); the monitor leaves it at the divisor\n"
    "                          nearest to 9600 bit/s (1996800, 16 x 9600 x 13, makes no faster standard speed within 2%)\n"
    "  --line-max-speed BPS    with --run-uploads: the line carries no more than BPS bit/s; while the host's\n"
    "                          port is set faster, every byte is garbled both ways (a cable or adapter that\n"
    "                          cannot make the speed)\n"
    "  --run-every-poll        with --run-uploads: every turn of a program's UART poll loop is run, none\n"
    "                          taken as done at once (the same result, more of the host's processor)\n"
    "  --help, --version       this text, or \"boardsim VERSION\", on standard output (status 0)\n"
    "\n"
    "Exit status: 0 one second after the monitor's speed command (not with --stay) or on SIGTERM/SIGINT;\n"
    "1 when --timeout SECONDS (default 600) passed; 2 for a bad command line; 3 when the line, the link,\n"
    "the log files or the flash image could not be set up.\n";

namespace {

// Converts a whole word, or fails and leaves out as it was. The sign is tested first because
// strtoull accepts "-1" and wraps it to the largest value. Text after the digits fails at *end, so
// "12x" is refused, as is a word without digits. In base 16 a 0x prefix is allowed, since strtoull
// skips it.
bool ParseUnsigned(const std::string& text, int base, uint64_t max, uint64_t& out) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would make
    // a good number fail.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || v > max) return false;
    out = v;
    return true;
}

// Both bounds are allowed values. The finiteness test is needed for "nan", which would pass both
// comparisons because each is false for it; "inf" and an overflowing "1e999" are refused there
// too. On failure out keeps its value.
bool ParseReal(const std::string& text, double lo, double hi, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace

bool DecodeEscapes(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the text has none
        // and is refused.
        if (++i == text.size()) return false;
        switch (text[i]) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '\\': out += '\\'; break;
            case 'x': {
                // Since i is inside the text, i + 1 is at most its size, where substr gives an
                // empty string instead of throwing. Exactly two digits are taken, unlike in C:
                // \x412 gives the byte 41H and then the character 2.
                std::string hex = text.substr(i + 1, 2);
                uint64_t v;
                if (hex.size() != 2 || !ParseUnsigned(hex, 16, 255, v)) return false;
                out += static_cast<char>(v);
                // Leaves i on the second digit; the loop's own step moves past it.
                i += 2;
                break;
            }
            default: return false;
        }
    }
    return true;
}

namespace {

// The options and whether each takes a value; getopt_long returns an
// option's index in this table plus one.
const struct option kLongOptions[] = {
    {"link", required_argument, nullptr, 0},        {"log", required_argument, nullptr, 0},
    {"events", required_argument, nullptr, 0},      {"dls", required_argument, nullptr, 0},
    {"dls-reply", required_argument, nullptr, 0},   {"no-prompt", no_argument, nullptr, 0},
    {"flash", required_argument, nullptr, 0},       {"received", required_argument, nullptr, 0},
    {"start-sign", required_argument, nullptr, 0},  {"eot-nak", no_argument, nullptr, 0},
    {"eot-noise", no_argument, nullptr, 0},         {"end-of-batch-none", no_argument, nullptr, 0},
    {"packet-nak", required_argument, nullptr, 0},  {"packet-esc", required_argument, nullptr, 0},
    {"reply-noise", required_argument, nullptr, 0}, {"frame-nak-once", required_argument, nullptr, 0},
    {"frame-reply", required_argument, nullptr, 0}, {"silent-after", required_argument, nullptr, 0},
    {"silent-after-nth", required_argument, nullptr, 0},
    {"baud", required_argument, nullptr, 0},        {"error-rate", required_argument, nullptr, 0},
    {"drop-rate", required_argument, nullptr, 0},   {"seed", required_argument, nullptr, 0},
    {"timeout", required_argument, nullptr, 0},     {"play", required_argument, nullptr, 0},
    {"garble-command", required_argument, nullptr, 0}, {"garble-way", required_argument, nullptr, 0},
    {"hang-up", no_argument, nullptr, 0},           {"stream-eot-nak", no_argument, nullptr, 0},
    {"dtr-reset", no_argument, nullptr, 0},         {"stay", no_argument, nullptr, 0},
    {"run-uploads", no_argument, nullptr, 0},       {"send-error-rate", required_argument, nullptr, 0},
    {"uart-clock", required_argument, nullptr, 0}, {"line-max-speed", required_argument, nullptr, 0},
    {"run-every-poll", no_argument, nullptr, 0},
    {"help", no_argument, nullptr, 0},              {"version", no_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};
// Leaves out the closing row of nulls, which getopt_long needs to find the table's end. The count
// has to stay below 58, the code of ':': row numbers plus one are what getopt_long returns, and
// they would otherwise be mistaken for its ':' (missing value) or '?' (unknown option).
constexpr int kOptionCount = sizeof kLongOptions / sizeof kLongOptions[0] - 1;

}  // namespace

// On true, either help or version is set and nothing else can be relied on, or every word was
// accepted and link is not empty. On false, error holds the message and o may be partly filled. A
// repeated option replaces its earlier value, while the plain switches can only be turned on.
// getopt_long may reorder argv as it goes.
bool ParseOptions(int argc, char** argv, Options& o, std::string& error) {
    // --help or --version anywhere wins over everything else.
    for (int i = 1; i < argc; ++i) {
        // Each word is compared without regard to its place, so even a --help that stands where
        // another option's value belongs is taken as a request for help. -h is known only here, as
        // the scan below has no short options.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            o.help = true;
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            o.version = true;
            return true;
        }
    }
    // Each option's value is set in the table so that getopt_long returns
    // its index (plus one); ':' first: a missing value is told apart.
    struct option options[kOptionCount + 1];
    // Runs one past the last option so that the closing null row is copied too. Row 1, "log", gets
    // the value 2, and kLongOptions[c - 1] leads back to it.
    for (int i = 0; i <= kOptionCount; ++i) {
        options[i] = kLongOptions[i];
        if (i < kOptionCount) options[i].val = i + 1;
    }
    // Keeps getopt_long from printing messages of its own; the caller prints error.
    opterr = 0;
    optind = 0;  // a whole new scan (glibc), also when called again
    for (;;) {
        const int c = getopt_long(argc, argv, ":", options, nullptr);
        if (c == -1) break;
        if (c == ':') {
            // For a long option optopt holds the value given in the table, so the message can show
            // the full name even when the user shortened it. This case arises only at the end of
            // the line: in "--log --stay" the word --stay is taken as the log file's name.
            error = optopt > 0 && optopt <= kOptionCount ? std::string("--") + kLongOptions[optopt - 1].name + " needs a value"
                                                         : std::string(argv[optind - 1]) + " needs a value";
            return false;
        }
        // '?' is 63, above the range of the table. Besides unknown names it stands for an
        // ambiguous abbreviation and for a value given to a switch, as in --stay=1.
        if (c <= 0 || c > kOptionCount) {
            error = "unknown option '" + std::string(argv[optind - 1]) + "'";
            return false;
        }
        // getopt_long accepts unambiguous abbreviations, so the name comes from the table and not
        // from argv: "--ti 5" arrives here as --timeout, and the branches need to compare full
        // names only.
        const std::string name = std::string("--") + kLongOptions[c - 1].name;
        auto value = [&](std::string& v) {
            v = optarg != nullptr ? optarg : "";
            return true;
        };
        // Returns false so that a branch can set the message and leave in one statement.
        auto bad = [&](const std::string& v) {
            error = "bad value for " + name + ": '" + v + "'";
            return false;
        };
        std::string v;
        uint64_t n;
        if (name == "--no-prompt") {
            o.no_prompt = true;
        } else if (name == "--eot-nak") {
            o.eot_nak = true;
        } else if (name == "--eot-noise") {
            o.eot_noise = true;
        } else if (name == "--end-of-batch-none") {
            o.end_of_batch_none = true;
        } else if (name == "--hang-up") {
            o.hang_up = true;
        } else if (name == "--stream-eot-nak") {
            o.stream_eot_nak = true;
        } else if (name == "--garble-way") {
            // This picks only the way. The monitor garbles nothing while garble_nth is 0, and
            // --garble-command is what sets that, so the two options may come in either order.
            if (!value(v)) return false;
            if (v == "change") o.garble_way = GarbleWay::Change;
            else if (v == "lost") o.garble_way = GarbleWay::Lost;
            else if (v == "echo") o.garble_way = GarbleWay::Echo;
            else if (v == "dropped") o.garble_way = GarbleWay::Dropped;
            else return bad(v);
        } else if (name == "--stay") {
            o.stay = true;
        } else if (name == "--dtr-reset") {
            o.dtr_reset = true;
        } else if (name == "--run-uploads") {
            o.run_uploads = true;
        } else if (name == "--run-every-poll") {
            o.run_every_poll = true;
        } else if (name == "--link" || name == "--log" || name == "--events" || name == "--flash" ||
                   name == "--received" || name == "--silent-after") {
            if (!value(v)) return false;
            // An empty name would be lost silently later: OpenLog takes an empty path as no log
            // wanted, and an empty link is how the check at the end notices that --link is
            // missing.
            if (v.empty()) return bad(v);
            if (name == "--link") o.link = v;
            else if (name == "--log") o.log_file = v;
            else if (name == "--events") o.events_file = v;
            else if (name == "--flash") o.flash_file = v;
            else if (name == "--received") o.received_dir = v;
            else o.silent_after = v;
        } else if (name == "--dls") {
            if (!value(v)) return false;
            // Read as hexadecimal with or without 0x, so 1234 means 1234H; the bound is the
            // largest 16-bit segment.
            if (!ParseUnsigned(v, 16, 0xFFFF, n)) return bad(v);
            o.dls_segment = static_cast<uint32_t>(n);
        } else if (name == "--dls-reply") {
            if (!value(v)) return false;
            std::string decoded;
            // The monitor sends these bytes as they are, adds no prompt after them and does not
            // strip colons for --no-prompt. A reply that should end in a prompt has to contain it.
            if (!DecodeEscapes(v, decoded)) return bad(v);
            o.dls_reply = decoded;
        } else if (name == "--start-sign") {
            if (!value(v)) return false;
            if (v == "ack") o.start_sign = StartSign::Ack;
            else if (v == "nak") o.start_sign = StartSign::Nak;
            else if (v == "esc") o.start_sign = StartSign::Esc;
            else if (v == "none") o.start_sign = StartSign::None;
            else return bad(v);
        } else if (name == "--frame-reply") {
            if (!value(v)) return false;
            // There is no word for ACK, as that is the answer when the option is left out.
            if (v == "c") o.frame_reply = FrameReply::C;
            else if (v == "can") o.frame_reply = FrameReply::Can;
            else if (v == "nak") o.frame_reply = FrameReply::Nak;
            else if (v == "none") o.frame_reply = FrameReply::None;
            else return bad(v);
        } else if (name == "--silent-after-nth") {
            if (!value(v)) return false;
            // n is read only after ParseUnsigned has succeeded and set it. Zero is refused because
            // main fires when the count is no longer below this number, so 0 would act just like
            // 1.
            if (!ParseUnsigned(v, 10, 1000000, n) || n == 0) return bad(v);
            o.silent_nth = static_cast<unsigned>(n);
        } else if (name == "--packet-nak" || name == "--packet-esc") {
            if (!value(v)) return false;
            // Zero is accepted for these two, while the next branch refuses it.
            if (!ParseUnsigned(v, 10, 1000000, n)) return bad(v);
            (name == "--packet-nak" ? o.packet_nak : o.packet_esc) = static_cast<unsigned>(n);
        } else if (name == "--reply-noise" || name == "--frame-nak-once") {
            if (!value(v)) return false;
            if (!ParseUnsigned(v, 10, 1000000, n) || n == 0) return bad(v);
            (name == "--reply-noise" ? o.reply_noise : o.frame_nak_once) = static_cast<unsigned>(n);
        } else if (name == "--uart-clock") {
            if (!value(v)) return false;
            // From the clock that makes 9600 bit/s at divisor 1 to 24 MHz.
            if (!ParseUnsigned(v, 10, 24000000, n) || n < 16 * 9600) return bad(v);
            // A 16550 sends at clock / (16 x divisor): 1843200 gives 9600 bit/s at divisor 12 and
            // the lower bound, 153600, at divisor 1. With a slower clock no divisor would reach
            // 9600.
            o.uart_clock = static_cast<uint32_t>(n);
        } else if (name == "--line-max-speed") {
            if (!value(v)) return false;
            if (!ParseUnsigned(v, 10, 10000000, n) || n < 50) return bad(v);
            o.line_max_speed = static_cast<uint32_t>(n);
        } else if (name == "--baud") {
            if (!value(v)) return false;
            // Zero is refused although Line takes a rate of 0 as no pacing; that is had by leaving
            // the option out. Line computes a byte's time as 10,000,000,000 / baud nanoseconds, so
            // the bounds give 0.2 s at 50 bit/s and 1 microsecond at 10,000,000.
            if (!ParseUnsigned(v, 10, 10000000, n) || n < 50) return bad(v);
            o.baud = static_cast<uint32_t>(n);
        } else if (name == "--error-rate" || name == "--drop-rate" || name == "--send-error-rate") {
            if (!value(v)) return false;
            double p;
            // Both ends are useful: at 0 Line skips the fault, and at 1 it hits every byte, since
            // the random number it compares is always below 1.
            if (!ParseReal(v, 0, 1, p)) return bad(v);
            (name == "--error-rate" ? o.error_rate : name == "--drop-rate" ? o.drop_rate : o.send_error_rate) = p;
        } else if (name == "--seed") {
            if (!value(v)) return false;
            // The bound is the type's own maximum, so v > max cannot catch a number that is too
            // large; errno does, and 18446744073709551616 is refused.
            if (!ParseUnsigned(v, 10, UINT64_MAX, n)) return bad(v);
            o.seed = n;
        } else if (name == "--timeout") {
            if (!value(v)) return false;
            double t;
            // The lower bound keeps out zero and negative times, so there is no value that means
            // no limit.
            if (!ParseReal(v, 0.001, 1e7, t)) return bad(v);
            o.timeout_seconds = t;
        } else if (name == "--garble-command") {
            if (!value(v)) return false;
            const size_t colon = v.find(':');
            // Without a colon substr(0, npos) takes the whole value. "yload:2" gives the word
            // yload and the count 2, "yload" the count 1, and "yload:" is refused because its
            // count is empty.
            o.garble_word = v.substr(0, colon);
            // Set each time, so that a repeated option does not keep the count of the one before.
            o.garble_nth = 1;
            if (colon != std::string::npos) {
                if (!ParseUnsigned(v.substr(colon + 1), 10, 1000, n) || n == 0) return bad(v);
                o.garble_nth = static_cast<unsigned>(n);
            }
            // The monitor looks for the word followed by one blank and counts from there: for
            // yload it acts when 7 characters are held ("yload 7") and the next one comes, and 30H
            // ^ 08H turns that 0 into an 8. The word is compared as typed, so case matters here,
            // though not in the command itself.
            if (o.garble_word.empty() || o.garble_word.find(' ') != std::string::npos) return bad(v);
        } else if (name == "--play") {
            if (!value(v)) return false;
            // The list given replaces the default one and is not added to it, and a second --play
            // replaces the first.
            o.play.clear();
            size_t start = 0;
            // The comparison includes the size itself so that an empty last role is still looked
            // at: in "flash," start becomes 6, the size, the role is empty and the value is
            // refused. An empty value is refused the same way, so an accepted list has at least
            // one role.
            while (start <= v.size()) {
                size_t comma = v.find(',', start);
                std::string role = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (role == "flash") o.play.push_back(Role::Flash);
                else if (role == "reset") o.play.push_back(Role::Reset);
                else return bad(v);
                // In "flash,reset" the comma at 5 moves start to 6; the second search finds none,
                // reset is taken to the end of the text and the loop ends here.
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else {
            // An abbreviation of --help or --version (the whole words were
            // taken above).
            (name == "--help" ? o.help : o.version) = true;
            // Leaves without looking at the remaining words or asking for --link. An option that
            // has a row in the table but no branch above would also end up here and be taken for
            // --version.
            return true;
        }
    }
    // getopt_long moves words that are not options behind the others, so optind is at the first of
    // them wherever it stood on the line. Only that one is named.
    if (optind < argc) {
        error = "unexpected argument '" + std::string(argv[optind]) + "'";
        return false;
    }
    // This is the only check made across the whole line. Options that need a partner are accepted
    // alone: --hang-up without --silent-after has no effect, because main's callback returns early
    // when no event is named.
    if (o.link.empty()) {
        error = "--link PATH is required";
        return false;
    }
    return true;
}

}  // namespace boardsim
