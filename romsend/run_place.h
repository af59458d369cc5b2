// Where the run is, and what stopping it there leaves on the board: the
// text of the note a stopped run prints before it exits (outcome.h).
#pragma once

#include <cstddef>
#include <cstdint>

enum class Step { SignOn, AddressQuery, DornUpload, DornStarted, BiosStream, AfterStream };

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
};

// Kept up to date by the run sequence (main.cpp).
extern RunPlace run_place;

// What the BIOS stream has left in the flash, as far as romsend knows it:
// nothing streamed, all packets taken, or at least the packets the board
// acknowledged (perhaps one more, whose answer was not seen).
void describe_stream(char* text, size_t size);

// Where the run stands now and what stopping it here means for the board,
// as the text that follows "stopped by SIGNAL".
void describe_stop(char* text, size_t size);
