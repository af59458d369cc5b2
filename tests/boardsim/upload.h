// A whole "yload 70:0" upload as a sender does it, for tests that need a
// program on the board.
#pragma once

#include <string>

#include "sim_process.h"
#include "wire.h"

// Sends the command, the header, every block, EOT (again after each of
// `eot_naks` NAKs) and the end-of-batch block; true when every answer was
// ACK and the monitor prompts again.
inline bool upload(Sim& sim, const std::string& name, const Bytes& file, int eot_naks = 0) {
    using std::chrono::milliseconds;
    sim.send("yload 70:0\n\r");
    sim.receive_until("yload 70:0\r\n", milliseconds(1000));
    auto ask = [&](const Bytes& frame) {
        sim.send(frame);
        Bytes reply = sim.receive(1, milliseconds(1000));
        // Drop a 'C' that may follow the ACK.
        if (!reply.empty() && reply[0] == ACK && (frame[0] != SOH || frame[1] == 0))
            sim.receive_quiet(milliseconds(20));
        return reply.empty() ? 0 : reply[0];
    };
    if (ask(ymodem_header(name, static_cast<long>(file.size()))) != ACK) return false;
    for (size_t i = 1; i <= ymodem_block_count(file); ++i)
        if (ask(ymodem_block(file, i)) != ACK) return false;
    for (int i = 0; i < eot_naks; ++i)
        if (ask(Bytes{EOT}) != NAK) return false;
    if (ask(Bytes{EOT}) != ACK) return false;
    sim.send(ymodem_end_of_batch());
    Bytes end = sim.receive_until("\r\n:", milliseconds(1000));
    return text_of(end) == "\x06\r\n:";
}
