// Where the run is, and what stopping it there leaves on the board: the
// text of the note a stopped run prints before it exits (outcome.h).
#pragma once

#include <cstddef>
#include <cstdint>

enum class Step { SignOn, AddressQuery, DornUpload, DornStarted, BiosStream, AfterStream };

// The Dorn application's start as far as romsend knows it: its
// "g 70:0" echoed as sent (or not sent), or echoed otherwise, and then
// whether its sign came in a short look (or the line went away first).
enum class DornStart { NotInDoubt, SignAfterDoubt, NoSignAfterDoubt, LineGone };

struct RunPlace {
    Step step = Step::SignOn;
    const char* dorn = "";
    const char* bios = "";
    const char* reset = "";
    long bios_size = -1;        // -1: not known
    uint32_t started_ms = 0;    // sys_clock_ms() when the run began
    bool on_line = false;       // the port is open and set up
    bool stream_begun = false;  // send_sp_file was called
    bool reset_begun = false;   // the reset program's upload has begun
    bool own_program = false;   // the first file is our board-side flash program (program_header.h)
    bool erase_asked = false;   // our program was asked to erase the BIOS area
    bool read_back_matched = false;  // our program's read-back of the BIOS area matched the file
    bool reset_started = false; // its "g 70:0" was echoed as sent
    DornStart dorn_start = DornStart::NotInDoubt;
    // line_in_doubt() when the stream ended: what the line did to the
    // stream, apart from the reset upload's time-outs after it.
    bool stream_in_doubt = false;
};

// Kept up to date by the run sequence (main.cpp).
extern RunPlace run_place;

// True when the line was seen to corrupt bytes in this run: a frame or a
// packet was sent again, or an answer was none of the bytes expected.
bool line_in_doubt();

// Frames and packets sent again in this run.
int resends();

// What the BIOS stream has left in the flash, as far as romsend knows it:
// nothing streamed, all packets taken, or at least the packets the board
// acknowledged (perhaps one more, whose answer was not seen).
void describe_stream(char* text, size_t size);

// Where the run stands now and what stopping it here means for the board,
// as the text that follows "stopped by SIGNAL".
void describe_stop(char* text, size_t size);
