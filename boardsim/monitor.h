// The boot monitor: ':' prompt, echo, a line editor and the commands
// dls, db, g, yload and speed. Lines end with LF or CR; the other one of
// the pair right after it belongs to the same line end.
#pragma once

#include <string>
#include <string_view>

#include "program.h"

namespace boardsim {

class Monitor : public Program {
public:
    explicit Monitor(Board& board) : Program(board) {}

    void enter(Time now) override;
    void on_byte(uint8_t byte, Time now) override;
    void on_host_flush(Time now) override;
    void on_time(Time now) override;
    Time wakeup() const override { return sign_on_at_; }

private:
    void sign_on();
    void say(std::string_view text);
    void prompt() { say(":"); }
    void execute(const std::string& line, Time now);
    void display_memory(uint32_t segment, uint32_t offset);

    bool signed_on_ = false;
    bool heard_host_ = false;  // a byte came since the last sign-on
    Time sign_on_at_ = kNever; // a sign-on asked for by the host's flush
    std::string line_;
    char pair_ = 0;            // the line-end byte that may still follow
};

// Parses "SEG:OFF" (hexadecimal) into a linear address. False when malformed.
bool parse_address(const std::string& text, uint32_t& segment, uint32_t& offset);

}  // namespace boardsim
