#include "platform/file_owner.h"

#include <unistd.h>

#include <cerrno>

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

}  // namespace platform
