#include "watched_run.h"

#include <memory>

namespace robust {

WatchedResult RunWatched(const std::string& path, const testsupport::RunOptions& options,
                         const std::vector<Watch>& watches) {
    // Counts each watched text in the output that is new since the last look
    // (a text cut in two by the pipe is found when its second part comes).
    struct State {
        std::vector<unsigned> seen;
        size_t scanned = 0;
    };
    auto state = std::make_shared<State>();
    state->seen.assign(watches.size(), 0);
    testsupport::RunOptions watched = options;
    watched.interruptWhen = [state, watches](const std::string& out) {
        bool stop = false;
        for (size_t w = 0; w < watches.size(); w++) {
            const std::string& text = watches[w].first;
            size_t from = state->scanned > text.size() ? state->scanned - text.size() : 0;
            for (size_t at = out.find(text, from); at != std::string::npos; at = out.find(text, at + text.size()))
                if (at + text.size() > state->scanned) state->seen[w]++;
            stop = stop || state->seen[w] >= watches[w].second;
        }
        state->scanned = out.size();
        return stop;
    };
    return testsupport::RunProgram(path, watched);
}

}  // namespace robust
