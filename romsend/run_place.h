// Where the run is, and what stopping it there leaves on the board: the
// note a stopped run prints before it exits.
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

// For port_on_stop: says once, on standard error, where the run stopped
// and what that means for the board, closes the run's account (outcome.h),
// gives the port back and exits with 128 + the signal's number (SIGINT
// 130, SIGHUP 129, SIGTERM 143).
void stop_run(int signal);
