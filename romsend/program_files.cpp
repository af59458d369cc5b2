/*
 * Works out from the headers of the first and third files whether the run uses our own board-side
 * programs, and refuses combinations that cannot work. Each file is probed by its magic, then
 * read_program_header judges the rest; positions are compared only once both kinds are known. The
 * flash program stays in one static buffer that the result points into, so a later call can
 * overwrite the bytes an earlier result refers to.
 */
#include "program_files.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "notes.h"

namespace {

constexpr int64_t kBiosAreaBytes = 262144;
uint8_t flash_program[kFlashProgramMax];

const char kOrder[] =
    "The three files go in this order: the flash program (dorn_pgm_name: the supplier's Dorn application, or our "
    "TVFLASH.BIN), the BIOS image (bios_filename, 262,144 bytes), the reset program (reset_pgm_name: the "
    "supplier's, or our TVRESET.BIN with TVFLASH.BIN)";

// Reads up to `size` bytes of the file from its start and puts the stream
// back at its start; the number read.
size_t read_start(const InputFile& file, uint8_t* bytes, size_t size) {
    const size_t got = fread(bytes, 1, size, file.stream);
    // The seek also clears the end-of-file mark that a short file leaves, so the next reader
    // starts at byte 0.
    fseek(file.stream, 0, SEEK_SET);
    return got;
}

// A reason over 1,199 characters is cut to fit. The caller still has to clear its own success
// flag.
void refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
void refuse(const char* format, ...) {
    char text[1200];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    printf("Error opening file: process aborted\n");
    print_note("%s; nothing was sent to the board. %s", text, kOrder);
}

}  // namespace

bool check_program_files(InputFile files[3], OwnProgram* own) {
    *own = OwnProgram{};
    bool all = true;
    ProgramKind kinds[3] = {ProgramKind::Other, ProgramKind::Other, ProgramKind::Other};
    ProgramHeader headers[3];
    // The step of 2 visits files[0] and files[2]; the BIOS image between them is not examined
    // here.
    for (int i = 0; i < 3; i += 2) {
        const InputFile& f = files[i];
        // A file that did not open keeps the kind Other and is not refused here.
        if (f.stream == nullptr) continue;
        uint8_t start[boardside::HeaderSize];
        const size_t got = read_start(f, start, sizeof start);
        ProgramKind kind = program_magic(start, got);
        if (kind == ProgramKind::Other) continue;
        // Our flash program is checked whole (stage 2's CRC): it is read
        // into memory once, when it can be ours by its length.
        const uint8_t* bytes = start;
        size_t size = got;
        // A longer file goes on with its first bytes alone, and read_program_header then refuses
        // it because size is below its length.
        if (kind == ProgramKind::Flash && f.length <= static_cast<int64_t>(kFlashProgramMax)) {
            // A flash program in third place overwrites the first file's bytes here, but that
            // order is refused below, so own->bytes is not set to them.
            size = read_start(f, flash_program, sizeof flash_program);
            bytes = flash_program;
        }
        char reason[300];
        kind = read_program_header(bytes, size, f.length, &headers[i], reason, sizeof reason);
        kinds[i] = kind;
        if (kind == ProgramKind::BadHeader) {
            all = false;
            // kind is BadHeader by now, so the magic is read again from start to name the program.
            refuse("cannot load %s: it begins with the header of our board-side %s program, but the header %s (a "
                   "damaged or unfinished copy: copy %s from the build again)",
                   f.path, program_magic(start, got) == ProgramKind::Flash ? "flash" : "reset", reason,
                   program_magic(start, got) == ProgramKind::Flash ? "TVFLASH.BIN" : "TVRESET.BIN");
        }
    }
    if (kinds[0] == ProgramKind::Reset) {
        all = false;
        refuse("%s is our board-side reset program (its header says TVRESET), given first, where the flash program "
               "goes",
               files[0].path);
    }
    if (kinds[2] == ProgramKind::Flash) {
        all = false;
        refuse("%s is our board-side flash program (its header says TVFLASH), given third, where the reset program "
               "goes",
               files[2].path);
    }
    // (A BIOS-sized first file is refused as such, with the other uploads.)
    if (kinds[2] == ProgramKind::Reset && kinds[0] != ProgramKind::Flash && kinds[0] != ProgramKind::BadHeader &&
        kinds[0] != ProgramKind::Reset && files[0].stream != nullptr && files[0].length != kBiosAreaBytes) {
        // A first file that is damaged, or is our reset program, has had its own refusal above and
        // gets no second one here.
        all = false;
        refuse("%s is our board-side reset program (its header says TVRESET), but the first file %s has no header "
               "of our flash program: our header is missing where our program was asked for. Give our TVFLASH.BIN "
               "first, or the supplier's reset program third",
               files[2].path, files[0].path);
    }
    own->reset_is_ours = kinds[2] == ProgramKind::Reset;
    // After any refusal present stays false and bytes null, though reset_is_ours may be set.
    if (all && kinds[0] == ProgramKind::Flash) {
        own->present = true;
        own->header = headers[0];
        own->bytes = flash_program;
    }
    return all;
}
