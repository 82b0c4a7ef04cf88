/*
 * Expands a "~" that stands alone or before a slash: with home "/home/u", "~/x" becomes "/home/u"
 * plus "/x".
 */
#include "platform/home_path.h"

#include "platform/invoking_user.h"

namespace platform {

std::string expandHome(const std::string& text, const std::filesystem::path& home) {
    if (text == "~") return home.string();
    if (text.starts_with("~/")) return home.string() + text.substr(1);
    return text;
}

std::string expandHome(const std::string& text) { return expandHome(text, invokingUser().home); }

}  // namespace platform
