/*
 * Turns the argument vector into a FlashsaveCommand in one pass, then checks that the chosen
 * switches fit together. An argument is either a switch, looked up in kSwitches, or the one file
 * name; the first fault ends the reading with its reason in error. The command keeps a pointer
 * into argv, not a copy of the name, so argv must outlive it.
 */
#include "command_line.h"

#include "format.h"

namespace {

enum SwitchKind : uint8_t { SwitchAll, SwitchCompare, SwitchRestore, SwitchReplace, SwitchHelp };

struct Switch {
    const char* name;  // upper case
    SwitchKind kind;
};

const Switch kSwitches[] = {
    {"ALL", SwitchAll}, {"A", SwitchAll}, {"C", SwitchCompare}, {"R", SwitchRestore}, {"Y", SwitchReplace}, {"?", SwitchHelp}, {"H", SwitchHelp},
};

char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Only text is folded to upper case, so name must be upper case already. Both must end together:
// "al" against "ALL" stops with an L left over and fails.
bool SameName(const char* text, const char* name) {
    while (*text && UpperCase(*text) == *name) text++, name++;
    return *text == 0 && *name == 0;
}

// A name with a folder, a drive or an extension in it is a file even when
// it starts with "/" or "-" (a host path such as /tmp/bios.sav).
bool LooksLikePath(const char* text) {
    for (; *text; text++)
        if (*text == '/' || *text == '\\' || *text == '.' || *text == ':') return true;
    return false;
}

}  // namespace

bool ReadFlashsaveCommand(int argc, char** argv, FlashsaveCommand* command, char* error, uint16_t capacity) {
    *command = FlashsaveCommand{};
    for (int i = 1; i < argc; i++) {
        const char* argument = argv[i];
        // The path test skips the first character, or the switch's own "/" would make it a path:
        // "/ALL" is a switch, "/tmp/x" a file. A lone "-" also enters here and ends as an unknown
        // switch.
        if ((argument[0] == '/' || argument[0] == '-') && !LooksLikePath(argument + 1)) {
            const Switch* found = nullptr;
            for (const Switch& s : kSwitches)
                if (SameName(argument + 1, s.name)) found = &s;
            if (!found) {
                FormatText(error, capacity, "unknown switch %s", argument);
                return false;
            }
            switch (found->kind) {
            case SwitchAll: command->wholeFlash = true; break;
            case SwitchCompare: command->compare = true; break;
            case SwitchRestore: command->restore = true; break;
            case SwitchReplace: command->replace = true; break;
            case SwitchHelp: command->help = true; break;
            }
            continue;
        }
        // An empty name: "" on DOS, where quotes stay in the command line.
        if (argument[0] == 0 || SameName(argument, "\"\"")) {
            FormatText(error, capacity, "an empty file name was given");
            return false;
        }
        if (command->file) {
            FormatText(error, capacity, "one file name only (%s and %s were given)", command->file, argument);
            return false;
        }
        command->file = argument;
    }
    // Help skips the checks below, so "/?" needs no file name.
    if (command->help) return true;
    if (!command->file) {
        FormatText(error, capacity, "no file name was given");
        return false;
    }
    if (command->compare && command->restore) {
        FormatText(error, capacity, "/C and /R do not go together: /R compares before it writes");
        return false;
    }
    // At most one of compare and restore is set here, so testing compare alone picks the right
    // wording.
    if ((command->compare || command->restore) && (command->wholeFlash || command->replace)) {
        FormatText(error, capacity, "%s takes neither /ALL nor /Y: the size of the file decides what it is %s",
                   command->compare ? "/C" : "/R", command->compare ? "compared with" : "written to");
        return false;
    }
    return true;
}
