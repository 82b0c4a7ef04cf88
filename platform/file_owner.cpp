/*
 * Works out the owner and the permissions for files made on a user's behalf, from the invoking
 * user's identity and the process's umask.
 */
#include "platform/file_owner.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/invoking_user.h"

namespace platform {

bool ownershipUnsupported(int err) { return err == EPERM || err == EINVAL || err == EOPNOTSUPP; }

mode_t savedFileMode() {
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Umask:")) {
            // The digits after "Umask:" are octal and stoul skips the tab before them: "0022"
            // gives 022, and 0666 & ~022 is 0644.
            mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
            break;
        }
    return 0666 & ~mask;
}

FileOwner ownerForInvokingUser() {
    const InvokingUser user = invokingUser();
    FileOwner owner;
    owner.change = user.elevated && user.uid != ::geteuid();
    // The ids are filled in even when change is false, so callers test change first.
    owner.uid = user.uid;
    owner.gid = user.gid;
    return owner;
}

}  // namespace platform
