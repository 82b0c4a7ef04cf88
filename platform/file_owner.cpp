#include "platform/file_owner.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/invoking_user.h"

namespace platform {

bool ownershipUnsupported(int err) { return err == EPERM || err == EINVAL || err == EOPNOTSUPP; }

FileOwner ownerForInvokingUser() {
    const InvokingUser user = invokingUser();
    FileOwner owner;
    owner.change = user.elevated && user.uid != ::geteuid();
    owner.uid = user.uid;
    owner.gid = user.gid;
    return owner;
}

bool giveToOwner(const std::filesystem::path& path, const FileOwner& owner, std::string& error) {
    if (!owner.change) return true;
    if (::lchown(path.c_str(), owner.uid, owner.gid) == 0) return true;
    error = std::error_code(errno, std::system_category()).message();
    return false;
}

}  // namespace platform
