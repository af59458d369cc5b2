/*
 * Opens an input and fills the caller's InputFile only on success; the path is kept as a pointer,
 * so its string must outlive the struct.
 */
#include "input_file.h"

#include <cstring>

#include "port.h"

bool open_input_file(const char* path, InputFile* file, const char** reason) {
    int error = 0;
    int64_t length = -1;
    FILE* stream = file_open_regular(path, &length, &error);
    if (stream == nullptr) {
        *reason = error == kNotRegularFile ? "not a regular file (a FIFO, a device or the like)" : strerror(error);
        return false;
    }
    file->stream = stream;
    file->path = path;
    file->length = length;
    return true;
}
