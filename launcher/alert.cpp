#include "launcher/alert.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "launcher/child_process.h"

namespace launcher {
namespace {

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// The message's paragraphs are parted by carriage returns; the dialogs break lines at '\n'.
std::string withLineBreaks(std::string text) {
    for (char& c : text)
        if (c == '\r') c = '\n';
    return text;
}

}  // namespace

void showAlert(const std::string& command, const std::string& headline, const std::string& body) {
    if (!command.empty()) {
        if (!runProgram({command, headline, body})) std::fprintf(stderr, "%s\n", withLineBreaks(body).c_str());
        return;
    }
    if (hasDisplay()) {
        const std::string text = withLineBreaks(body);
        const std::vector<std::vector<std::string>> dialogs = {
            {"zenity", "--error", "--no-markup", "--title=" + headline, "--text=" + text},
            {"kdialog", "--title", headline, "--error", text},
            {"xmessage", "-center", "-title", headline, "-buttons", "OK", text},
        };
        for (const auto& dialog : dialogs)
            if (runProgram(dialog, true)) return;
    }
    std::fprintf(stderr, "%s: %s\n", headline.c_str(), withLineBreaks(body).c_str());
}

}  // namespace launcher
