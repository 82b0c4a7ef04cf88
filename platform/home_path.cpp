#include "platform/home_path.h"

#include "platform/invoking_user.h"

namespace platform {

std::filesystem::path expandHome(const std::string& text) {
    if (text == "~") return invokingUser().home;
    if (text.rfind("~/", 0) == 0) return invokingUser().home / text.substr(2);
    return text;
}

}  // namespace platform
