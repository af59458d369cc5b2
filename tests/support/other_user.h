// Running a program as a user other than the tests' own, to see what a user
// without the tests' rights meets (a device only its owner may open, a port
// another program holds). When the tests run as root the child drops to
// the user and group nobody; otherwise it stays the tests' user, who is
// already not root.
//
// That user must reach the program: a clone may lie under a folder that
// only its owner may enter (a home folder, a folder made by mktemp -d), so
// the program runs from a copy in a folder every user can enter.
#pragma once

#include <string>

namespace testsupport {

// For a child between fork and exec: drops to nobody when the process runs
// as root. False when that failed.
bool BecomeOtherUser();

// Whether the other user may execute the file at `path` (every folder on
// the way included); asked in a child that becomes that user.
bool OtherUserCanRun(const std::string& path);

// A copy of `program` that the other user can run, in a temporary folder
// of its own (under TMPDIR, or /tmp when the other user cannot enter
// TMPDIR); the folder is removed with the object.
class ProgramForOtherUser {
public:
    explicit ProgramForOtherUser(const std::string& program);
    ~ProgramForOtherUser();
    ProgramForOtherUser(const ProgramForOtherUser&) = delete;
    ProgramForOtherUser& operator=(const ProgramForOtherUser&) = delete;
    // The copy's path; empty when no folder was found that the other user
    // can reach, or the copy failed (`problem` says which).
    const std::string& path() const { return path_; }
    const std::string& problem() const { return problem_; }

private:
    std::string folder_, path_, problem_;
};

}  // namespace testsupport
