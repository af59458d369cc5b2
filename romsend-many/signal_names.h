// The names of signals in romsend-many's texts and report.
#pragma once

namespace many {

// "SIGINT", "SIGTERM", ...; "signal N" for one without a name here.
const char* SignalName(int signal);

}  // namespace many
