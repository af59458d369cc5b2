/*
 * Tries candidate temporary folders in turn, copying the program into a new folder in each and
 * keeping the first copy that a forked child, having given up root, finds it may execute. The
 * kernel thus judges the whole path, and the calling process keeps its own rights. A folder that
 * fails is removed at once, the one kept goes with the object.
 */
#include "other_user.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

bool BecomeOtherUser() {
    if (geteuid() != 0) return true;
    const uid_t nobody = 65534;
    // setuid comes last because the other two calls need root, which it gives up. Run as root it
    // also changes the real user ID, the one access checks.
    return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
}

bool OtherUserCanRun(const std::string& path) {
    pid_t pid = fork();
    if (pid < 0) return false;
    // _exit keeps the forked child from running the tests' exit handlers or flushing their
    // buffered output a second time.
    if (pid == 0) _exit(BecomeOtherUser() && access(path.c_str(), X_OK) == 0 ? 0 : 1);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ProgramForOtherUser::ProgramForOtherUser(const std::string& program) {
    std::error_code ec;
    std::vector<fs::path> bases;
    fs::path tmp = fs::temp_directory_path(ec);
    if (!ec) bases.push_back(tmp);
    // When the lookup above fails, tmp is empty and so differs from "/tmp", which then becomes the
    // only base.
    if (tmp != "/tmp") bases.push_back("/tmp");
    for (const fs::path& base : bases) {
        std::string pattern = (base / "torvane-other-user-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (mkdtemp(name.data()) == nullptr) continue;
        const std::string folder = name.data();
        const fs::path copy = fs::path(folder) / fs::path(program).filename();
        const auto everyone = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
        // mkdtemp makes the folder for its owner alone, so it has to be opened up. Each later step
        // runs only while ec is clear, so ec holds the first failure.
        fs::permissions(folder, everyone, ec);
        if (!ec) fs::copy_file(program, copy, ec);
        if (!ec) fs::permissions(copy, everyone, ec);
        if (ec) {
            problem_ = "cannot copy " + program + " into " + folder + ": " + ec.message();
        } else if (OtherUserCanRun(copy.string())) {
            folder_ = folder;
            path_ = copy.string();
            return;
        } else {
            problem_ = "the other user cannot run " + copy.string();
        }
        fs::remove_all(folder, ec);
    }
    if (problem_.empty()) problem_ = "no temporary folder for a copy of " + program;
}

ProgramForOtherUser::~ProgramForOtherUser() {
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
}

}  // namespace testsupport
