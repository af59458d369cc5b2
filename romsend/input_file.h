// One of the run's three files, opened once before anything goes to the
// board and read from that same stream by its step, so that a file
// replaced on disk during the run cannot change what is sent.
#pragma once

#include <cstdint>
#include <cstdio>

struct InputFile {
    FILE* stream = nullptr;
    const char* path = "";
    int64_t length = -1;
};

// Opens `path` for reading without waiting on it (a FIFO without a writer
// does not hold the run) and keeps it only when it is a regular file. False
// with `reason` set (the system's text, or "not a regular file ...") when it
// cannot be used.
bool open_input_file(const char* path, InputFile* file, const char** reason);
