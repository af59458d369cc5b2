// Starting the real boardsim from tests: the one way every test launches it
// and waits for its ready line before it opens the link.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

// Starts the boardsim at `program` with `args`, standard input from
// /dev/null and standard output on a pipe (*outFd, close-on-exec); standard
// error on a pipe too (*errFd) when errFd is given, else the test's own.
// The child's pid, or -1 when it could not be started.
pid_t SpawnBoardsim(const std::string& program, const std::vector<std::string>& args, int* outFd,
                    int* errFd = nullptr);

// Reads boardsim's standard output up to the end of its first line, one
// byte at a time so that nothing after it is taken; true when the line came
// within timeoutMs and is "boardsim: ready LINK" for `link`.
bool WaitForReadyLine(int outFd, const std::string& link, int timeoutMs);

}  // namespace testsupport
