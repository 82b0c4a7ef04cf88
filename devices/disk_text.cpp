#include "devices/disk_text.h"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

using nlohmann::json;

namespace {

bool isSkipped(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string trimmed(std::string_view s) {
    std::size_t begin = 0, end = s.size();
    while (begin < end && isSkipped(s[begin])) ++begin;
    while (end > begin && isSkipped(s[end - 1])) --end;
    return std::string(s.substr(begin, end - begin));
}

// A text scanner that skips blanks, tabs and line ends before every step.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text(text) {}

    bool atEnd() {
        skip();
        return pos == text.size();
    }
    // Moves to the next occurrence of s, or to the end.
    void advanceTo(std::string_view s) {
        skip();
        std::size_t found = text.find(s, pos);
        pos = found == std::string_view::npos ? text.size() : found;
    }
    // Consumes s when it comes next.
    void stepOver(std::string_view s) {
        skip();
        if (text.substr(pos).starts_with(s)) pos += s.size();
    }
    // Reads up to (not including) the next character for which stop is true; slot is left
    // unchanged when there is nothing to read.
    void readUpTo(std::string& slot, const std::function<bool(char)>& stop) {
        skip();
        std::size_t end = pos;
        while (end < text.size() && !stop(text[end])) ++end;
        if (end == pos) return;
        slot.assign(text.substr(pos, end - pos));
        pos = end;
    }
    void readLine(std::string& slot) {
        readUpTo(slot, [](char c) { return c == '\n'; });
    }
    // Advances to label, steps over it and reads the rest of its line.
    void readLabelled(std::string_view label, std::string& slot) {
        advanceTo(label);
        stepOver(label);
        readLine(slot);
    }

private:
    void skip() {
        while (pos < text.size() && isSkipped(text[pos])) ++pos;
    }
    std::string_view text;
    std::size_t pos = 0;
};

// Output that is not UTF-8 decodes to no text at all.
bool isUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (extra < 0 || (extra == 1 && c < 0xC2) || i + extra >= s.size()) return false;
        std::uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 0x2) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string_view decoded(std::string_view text) { return isUtf8(text) ? text : std::string_view(); }

}  // namespace

DeviceInfo parseVolumeInfoText(std::string_view text) {
    Scanner scanner(decoded(text));
    std::string node, volume, mediaType, protocol, ejectable;
    DeviceInfo info = json::object();
    while (!scanner.atEnd()) {
        scanner.readLabelled("Device Node:", node);
        info["DeviceNode"] = fs::path(trimmed(node)).filename().string();
        scanner.readLabelled("Volume Name:", volume);
        info["VolumeName"] = trimmed(volume);
        scanner.readLabelled("Media Type:", mediaType);
        info["MediaType"] = trimmed(mediaType);
        scanner.readLabelled("Protocol:", protocol);
        info["Protocol"] = trimmed(protocol);
        scanner.readLabelled("Ejectable:", ejectable);
        info["Ejectable"] = trimmed(ejectable) == "Yes" ? 1 : 0;
        scanner.advanceTo("Whole:");
    }
    return info;
}

DiskListing parseVolumesText(std::string_view text) {
    Scanner scanner(decoded(text));
    json disks = json::array();
    while (!scanner.atEnd()) {
        scanner.advanceTo("/dev/");
        scanner.stepOver("/dev/");
        std::string word;
        scanner.readUpTo(word, isSkipped);
        if (!word.empty()) disks.push_back(trimmed(word));
    }
    return json{{"WholeDisks", disks}};
}
