/*
 * Looks a signal number up in a fixed table and, when it is not there, formats the number into a
 * text.
 */
#include "signal_names.h"

#include <csignal>
#include <cstdio>

namespace many {

const char* SignalName(int signal) {
    struct Name {
        int signal;
        const char* name;
    };
    static const Name kNames[] = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
        {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"},
        {SIGSEGV, "SIGSEGV"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
        {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
    };
    for (const Name& n : kNames)
        if (n.signal == signal) return n.name;
    // Static because its address is returned; the next number without a name overwrites it.
    static char other[24];
    std::snprintf(other, sizeof other, "signal %d", signal);
    return other;
}

}  // namespace many
