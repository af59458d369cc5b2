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
    explicit Monitor(SerialBoard& board) : Program(board) {}

    void Enter(Time now) override;
    void OnByte(uint8_t byte, Time now) override;
    void OnHostFlush(Time now) override;
    void OnTime(Time now) override;
    Time Wakeup() const override { return sign_on_at_; }

private:
    void SignOn();
    void Say(std::string_view text);
    void Prompt() { Say(":"); }
    void Execute(const std::string& line, Time now);
    void DisplayMemory(uint32_t segment, uint32_t offset);

    bool signed_on_ = false;
    bool heard_host_ = false;  // a byte came since the last sign-on
    Time sign_on_at_ = kNever; // a sign-on asked for by the host's flush
    std::string line_;
    unsigned garble_seen_ = 0;  // commands that reached the point --garble-command changes
    char pair_ = 0;            // the line-end byte that may still follow
};

// Parses "SEG:OFF" (hexadecimal) into a linear address. False when malformed.
bool ParseAddress(const std::string& text, uint32_t& segment, uint32_t& offset);

}  // namespace boardsim
