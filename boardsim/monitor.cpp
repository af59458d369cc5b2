#include "monitor.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <vector>

#include "serial_board.h"
#include "ymodem_receiver.h"

namespace boardsim {

namespace {

constexpr size_t kMaxLine = 120;

std::vector<std::string> WordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ParseHex(const std::string& text, uint32_t max, uint32_t& out) {
    if (text.empty() || text.size() > 8) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    if (v > max) return false;
    out = v;
    return true;
}

}  // namespace

bool ParseAddress(const std::string& text, uint32_t& segment, uint32_t& offset) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    return ParseHex(text.substr(0, colon), 0xFFFF, segment) && ParseHex(text.substr(colon + 1), 0xFFFF, offset);
}

void Monitor::Enter(Time /*now*/) {
    // pair_ is kept: the CR after "g 70:0\n" may arrive once the program
    // has already handed the line back.
    line_.clear();
    if (!signed_on_) {
        SignOn();
        return;
    }
    Say("\r\n");
    Prompt();
}

void Monitor::SignOn() {
    signed_on_ = true;
    heard_host_ = false;
    Say("\r\nTorvane boot monitor\r\n");
    Prompt();
    Say("\r\n");
    Prompt();
    board_.Event("monitor sign-on");
}

void Monitor::OnHostFlush(Time now) {
    // A sender flushes the line when it opens the port (seen here as its
    // flush), so a sign-on sent before then is lost. Only a board whose
    // reset follows the port's DTR line (--dtr-reset) is reset by that
    // open: it signs on again while nobody has spoken to the monitor yet.
    // One open brings several flush notices: they are taken together.
    if (board_.options().dtr_reset && !heard_host_) sign_on_at_ = now + std::chrono::milliseconds(20);
}

void Monitor::OnTime(Time now) {
    if (now < sign_on_at_) return;
    sign_on_at_ = kNever;
    // What the board was still sending before the reset is gone.
    board_.line().DiscardOutput();
    SignOn();
}

void Monitor::Say(std::string_view text) {
    if (!board_.options().no_prompt) {
        board_.Send(text);
        return;
    }
    std::string filtered;
    for (char c : text)
        if (c != ':') filtered += c;
    board_.Send(filtered);
}

void Monitor::OnByte(uint8_t byte, Time now) {
    heard_host_ = true;
    sign_on_at_ = kNever;
    if (pair_ != 0) {
        char expected = pair_;
        pair_ = 0;
        if (byte == static_cast<uint8_t>(expected)) return;
    }
    if (byte == '\n' || byte == '\r') {
        // Either byte of the pair ends the line; the echo is a full
        // new line.
        Say("\r\n");
        pair_ = byte == '\n' ? '\r' : '\n';
        std::string line = std::move(line_);
        line_.clear();
        Execute(line, now);
        return;
    }
    if (byte == 0x08 || byte == 0x7F) {
        if (!line_.empty()) {
            line_.pop_back();
            Say("\b \b");
        }
        return;
    }
    // Other control bytes are line noise: neither kept nor echoed.
    if (byte < 0x20 || byte > 0x7E) return;
    if (line_.size() >= kMaxLine) return;
    const Options& o = board_.options();
    uint8_t echo = byte;
    if (o.garble_nth != 0 && o.garble_way == GarbleWay::Lost && byte == ' ' && line_ == o.garble_word &&
        ++garble_seen_ == o.garble_nth) {
        // The blank after the command's word, changed into a control byte
        // on its way: dropped as line noise.
        board_.Event("cmd garbled lost");
        return;
    }
    if (o.garble_nth != 0 && o.garble_way != GarbleWay::Lost && line_.size() == o.garble_word.size() + 2 &&
        line_.compare(0, o.garble_word.size() + 1, o.garble_word + " ") == 0 && ++garble_seen_ == o.garble_nth) {
        // The address's second character, changed in one bit on its way
        // to the monitor, or only in its echo on the way back, or changed
        // into a control byte and dropped.
        if (o.garble_way == GarbleWay::Dropped) {
            board_.Event("cmd garbled dropped");
            return;
        }
        echo = static_cast<uint8_t>(byte ^ 0x08);
        if (o.garble_way == GarbleWay::Change) byte = echo;
        board_.Event(o.garble_way == GarbleWay::Change ? "cmd garbled" : "cmd echo garbled");
    }
    line_ += static_cast<char>(byte);
    Say(std::string(1, static_cast<char>(echo)));
}

void Monitor::Execute(const std::string& line, Time now) {
    std::vector<std::string> words = WordsOf(line);
    if (words.empty()) {
        board_.Event("cmd empty");
        Prompt();
        return;
    }
    std::string command = Lower(words[0]);
    uint32_t segment = 0, offset = 0;
    if (command == "dls" && words.size() == 1) {
        if (board_.options().dls_reply) {
            board_.Send(*board_.options().dls_reply);
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "dls segment: %X\r\n", board_.options().dls_segment);
            Say(text);
            Prompt();
        }
        board_.Event("cmd dls");
    } else if (command == "db" && words.size() == 2 && ParseAddress(words[1], segment, offset)) {
        DisplayMemory(segment, offset);
        Prompt();
        board_.Event("cmd db " + words[1]);
    } else if (command == "g" && words.size() == 2 && ParseAddress(words[1], segment, offset)) {
        board_.Event("cmd g " + words[1]);
        if (segment * 16 + offset != kLoadAddress || !board_.HasProgram()) {
            Say("No program at that address\r\n");
            Prompt();
            return;
        }
        board_.RunLoadedProgram(now);
    } else if (command == "yload" && words.size() == 2 && ParseAddress(words[1], segment, offset)) {
        board_.Event("cmd yload " + words[1]);
        if (segment * 16 + offset != kLoadAddress) {
            Say("yload: only 70:0 can be loaded\r\n");
            Prompt();
            return;
        }
        board_.Start(std::make_unique<YmodemReceiver>(board_));
    } else if (command == "speed" && words.size() == 3) {
        Say("Speed " + words[1] + "00 baud\r\n");
        Prompt();
        board_.Event("cmd speed");
        // The monitor changes its line speed now; the board's part of the
        // run is over, and boardsim ends unless told to stay.
        if (!board_.options().stay) board_.ExitAt(now + std::chrono::seconds(1), kExitDone);
    } else {
        Say("?\r\n");
        Prompt();
        board_.Event("cmd unknown " + line);
    }
}

void Monitor::DisplayMemory(uint32_t segment, uint32_t offset) {
    const std::vector<uint8_t>& memory = board_.memory();
    for (uint32_t row = 0; row < 8; ++row) {
        uint32_t off = (offset + row * 16) & 0xFFFF;
        char text[128];
        int n = std::snprintf(text, sizeof text, "%04X:%04X ", segment, off);
        std::string ascii;
        for (uint32_t i = 0; i < 16; ++i) {
            uint8_t b = memory[(segment * 16 + off + i) % memory.size()];
            n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " %02X", b);
            ascii += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
        }
        Say(std::string(text) + "  " + ascii + "\r\n");
    }
}

}  // namespace boardsim
