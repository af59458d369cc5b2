// boardsim: plays the Torvane board's serial side on a pseudo-terminal.
#include <cstdio>
#include <random>
#include <string>
#include <sys/stat.h>

#include "board_settings.h"
#include "event_log.h"
#include "flash_store.h"
#include "line.h"
#include "options.h"
#include "serial_board.h"
#include "torvane_version.h"

using namespace boardsim;

// Whatever can fail is opened before the board is powered on: a bad command line ends with
// kExitUsage, any later failure with kExitSetup. The board is built last, so it is also destroyed
// before the line, the flash and the events it works with.
int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "boardsim: %s\n%s", error.c_str(), kUsage);
        return kExitUsage;
    }
    if (options.help) {
        std::printf("%s\n%s", kUsage, kHelp);
        return kExitDone;
    }
    if (options.version) {
        std::printf("boardsim %s\n", TORVANE_VERSION);
        return kExitDone;
    }
    auto fail = [](const std::string& message) {
        std::fprintf(stderr, "boardsim: %s\n", message.c_str());
        return kExitSetup;
    };
    if (!options.received_dir.empty()) {
        struct stat st;
        if (stat(options.received_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return fail("--received " + options.received_dir + " is not a folder");
    }
    EventLog events;
    if (!events.Open(options.events_file, error)) return fail(error);
    board::FlashStore flash;
    if (!flash.Open(options.flash_file, error)) return fail(error);

    LineSettings settings;
    settings.baud = options.baud;
    settings.error_rate = options.error_rate;
    settings.drop_rate = options.drop_rate;
    settings.send_error_rate = options.send_error_rate;
    // A seed of 0 counts as given, because the option is tested for presence and not for its
    // value. The seed used goes into the first line event, so that a run with random faults can be
    // repeated with --seed.
    settings.seed = options.seed ? *options.seed : std::random_device{}();
    Line line;
    if (!line.OpenLog(options.log_file, error)) return fail(error);
    if (!line.Open(options.link, settings, error)) {
        line.RemoveLink();
        return fail(error);
    }

    bool silent = false;
    unsigned seen = 0;  // events that matched --silent-after so far
    SerialBoard* hang_up = nullptr;  // the board to end at --silent-after's event, with --hang-up
    events.on_event = [&](const std::string& text) {
        const std::string& name = options.silent_after;
        if (silent || name.empty()) return;
        // The name must end at a blank or at the end of the text: "packet 1" matches "packet 1 x"
        // but not "packet 12".
        if (text == name || (text.size() > name.size() && text.compare(0, name.size(), name) == 0 &&
                             text[name.size()] == ' ')) {
            if (++seen < options.silent_nth) return;
            // Set before the two writes below, so that an event raised from in here returns at
            // once.
            silent = true;
            // Bytes queued earlier still go out; Send and SendAt drop what comes from now on.
            line.set_silent(true);
            events.Write("line silent");
            if (hang_up != nullptr) {
                // 0.2 s later boardsim ends, and the line closes with it
                // (what the host had not read of it is lost).
                events.Write("line hang-up");
                hang_up->ExitAt(Clock::now() + std::chrono::milliseconds(200), kExitDone);
            }
        }
    };
    events.Write("line " + line.slave_name() + " seed " + std::to_string(settings.seed));

    SerialBoard board(options, line, events, flash);
    // The callback was installed before the board existed; while this pointer is null, falling
    // silent does not end the run.
    if (options.hang_up) hang_up = &board;
    if (options.run_uploads) {
        // The board model's other settings (TORVANE_*, as the host build
        // reads them); its flash is --flash's.
        board::BoardSettings board_settings;
        if (!board::ReadBoardSettings(board_settings, error) || !board.UseMachine(board_settings, error)) {
            // Line's destructor closes its descriptors but leaves the symbolic link, so each way
            // out after a successful Open has to remove it.
            line.RemoveLink();
            return fail(error);
        }
    }
    board.PowerOn();
    std::printf("boardsim: ready %s\n", options.link.c_str());
    // Standard output is block-buffered when it is a pipe; without the flush a script waiting for
    // the ready line would not see it during the run.
    std::fflush(stdout);
    int status = board.Run();
    line.RemoveLink();
    return status;
}
