/*
 * Shows a message by the first means that can be started: the given command, or else the desktop
 * dialogs in turn, with standard error as the last resort. Starting is what counts, not the exit
 * status, so a dialog closed in whatever way ends the search. Each program is waited for before
 * showAlert returns.
 */
#include "launcher/alert.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "launcher/child_process.h"

namespace launcher {
namespace {

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        // A variable that is set but empty counts as no display.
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

// xmessage shows each line whole, however long: break the text into lines of at most
// `width` characters at blanks.
std::string wrapped(const std::string& text, std::size_t width) {
    std::string out;
    std::size_t lineLength = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
        const std::string word = text.substr(start, end - start);
        // The 1 is the blank before the word. With width 5, "aa bb cc" becomes "aa bb" and "cc". A
        // word longer than width is not cut but gets a line of its own.
        if (lineLength > 0 && lineLength + 1 + word.size() > width) {
            out += '\n';
            lineLength = 0;
        } else if (lineLength > 0) {
            out += ' ';
            ++lineLength;
        }
        out += word;
        lineLength += word.size();
        if (end < text.size() && text[end] == '\n') {
            out += '\n';
            lineLength = 0;
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

void showAlert(const std::string& command, const std::string& headline, const std::string& body) {
    if (!command.empty()) {
        // The command receives the body with its carriage returns unchanged; only the fallback
        // text is converted.
        if (!runProgram({command, headline, body})) std::fprintf(stderr, "%s\n", withLineBreaks(body).c_str());
        return;
    }
    if (hasDisplay()) {
        const std::string text = withLineBreaks(body);
        const std::vector<std::vector<std::string>> dialogs = {
            {"zenity", "--error", "--no-markup", "--title=" + headline, "--text=" + text},
            {"kdialog", "--title", headline, "--error", text},
            {"xmessage", "-center", "-title", headline, "-buttons", "OK", wrapped(text, 56)},
        };
        for (const auto& dialog : dialogs)
            if (runProgram(dialog, true)) return;
    }
    std::fprintf(stderr, "%s: %s\n", headline.c_str(), withLineBreaks(body).c_str());
}

}  // namespace launcher
