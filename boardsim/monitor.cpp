#include "monitor.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <vector>

#include "board.h"
#include "ymodem_receiver.h"

namespace boardsim {

namespace {

constexpr size_t kMaxLine = 120;

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool parse_hex(const std::string& text, uint32_t max, uint32_t& out) {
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

bool parse_address(const std::string& text, uint32_t& segment, uint32_t& offset) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    return parse_hex(text.substr(0, colon), 0xFFFF, segment) && parse_hex(text.substr(colon + 1), 0xFFFF, offset);
}

void Monitor::enter(Time /*now*/) {
    // pair_ is kept: the CR after "g 70:0\n" may arrive once the program
    // has already handed the line back.
    line_.clear();
    if (!signed_on_) {
        sign_on();
        return;
    }
    say("\r\n");
    prompt();
}

void Monitor::sign_on() {
    signed_on_ = true;
    heard_host_ = false;
    say("\r\nTorvane boot monitor\r\n");
    prompt();
    say("\r\n");
    prompt();
    board_.event("monitor sign-on");
}

void Monitor::on_host_flush(Time now) {
    // The sender flushes the line when it opens the port, so a sign-on sent
    // before then is lost; a board is reset when the host is connected, so
    // sign on again while nobody has spoken to the monitor yet. One open
    // brings several flush notices: they are taken together.
    if (!heard_host_) sign_on_at_ = now + std::chrono::milliseconds(20);
}

void Monitor::on_time(Time now) {
    if (now < sign_on_at_) return;
    sign_on_at_ = kNever;
    // What the board was still sending before the reset is gone.
    board_.line().discard_output();
    sign_on();
}

void Monitor::say(std::string_view text) {
    if (!board_.options().no_prompt) {
        board_.send(text);
        return;
    }
    std::string filtered;
    for (char c : text)
        if (c != ':') filtered += c;
    board_.send(filtered);
}

void Monitor::on_byte(uint8_t byte, Time now) {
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
        say("\r\n");
        pair_ = byte == '\n' ? '\r' : '\n';
        std::string line = std::move(line_);
        line_.clear();
        execute(line, now);
        return;
    }
    if (byte == 0x08 || byte == 0x7F) {
        if (!line_.empty()) {
            line_.pop_back();
            say("\b \b");
        }
        return;
    }
    // Other control bytes are line noise: neither kept nor echoed.
    if (byte < 0x20 || byte > 0x7E) return;
    if (line_.size() >= kMaxLine) return;
    line_ += static_cast<char>(byte);
    say(std::string(1, static_cast<char>(byte)));
}

void Monitor::execute(const std::string& line, Time now) {
    std::vector<std::string> words = words_of(line);
    if (words.empty()) {
        board_.event("cmd empty");
        prompt();
        return;
    }
    std::string command = lower(words[0]);
    uint32_t segment = 0, offset = 0;
    if (command == "dls" && words.size() == 1) {
        if (board_.options().dls_reply) {
            board_.send(*board_.options().dls_reply);
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "dls segment: %X\r\n", board_.options().dls_segment);
            say(text);
            prompt();
        }
        board_.event("cmd dls");
    } else if (command == "db" && words.size() == 2 && parse_address(words[1], segment, offset)) {
        display_memory(segment, offset);
        prompt();
        board_.event("cmd db " + words[1]);
    } else if (command == "g" && words.size() == 2 && parse_address(words[1], segment, offset)) {
        board_.event("cmd g " + words[1]);
        if (segment * 16 + offset != kLoadAddress || !board_.has_program()) {
            say("No program at that address\r\n");
            prompt();
            return;
        }
        board_.run_loaded_program(now);
    } else if (command == "yload" && words.size() == 2 && parse_address(words[1], segment, offset)) {
        board_.event("cmd yload " + words[1]);
        if (segment * 16 + offset != kLoadAddress) {
            say("yload: only 70:0 can be loaded\r\n");
            prompt();
            return;
        }
        board_.start(std::make_unique<YmodemReceiver>(board_));
    } else if (command == "speed" && words.size() == 3) {
        say("Speed " + words[1] + "00 baud\r\n");
        prompt();
        board_.event("cmd speed");
        // The monitor changes its line speed now; the board's part of the
        // run is over, and boardsim ends unless told to stay.
        if (!board_.options().stay) board_.exit_at(now + std::chrono::seconds(1), kExitDone);
    } else {
        say("?\r\n");
        prompt();
        board_.event("cmd unknown " + line);
    }
}

void Monitor::display_memory(uint32_t segment, uint32_t offset) {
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
        say(std::string(text) + "  " + ascii + "\r\n");
    }
}

}  // namespace boardsim
