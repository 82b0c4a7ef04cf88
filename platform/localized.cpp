/*
 * Looks up texts in one process-wide table, which is parsed line by line from a strings file. A
 * mutex guards both the table and its loaded flag. The first lookup loads the default file unless
 * a table was loaded explicitly before, and lines that do not parse are skipped without an error.
 */
#include "platform/localized.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "platform/bundle.h"

namespace platform {
namespace {

std::mutex tableMutex;
std::unordered_map<std::string, std::string> table;
bool loaded = false;

// Reads a double-quoted string starting at s[i] == '"'; leaves i after the closing quote.
bool readQuoted(const std::string& s, std::size_t& i, std::string& out) {
    if (i >= s.size() || s[i] != '"') return false;
    out.clear();
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c == '\\' && i + 1 < s.size()) {
            char e = s[++i];
            // Any other escaped character stands for itself, which covers \" and \\.
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
            out += c;
        }
    }
    // The line ended before a closing quote, so the caller drops it.
    return false;
}

void skipBlanks(const std::string& s, std::size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// The caller holds tableMutex.
bool loadLocked(const std::filesystem::path& file) {
    table.clear();
    // Set before the file is opened, so that a missing file is not tried again at each lookup.
    loaded = true;
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::size_t i = 0;
        skipBlanks(line, i);
        std::string key, text;
        if (!readQuoted(line, i, key)) continue;
        skipBlanks(line, i);
        if (i >= line.size() || line[i] != '=') continue;
        ++i;
        skipBlanks(line, i);
        if (!readQuoted(line, i, text)) continue;
        // When a key occurs twice the later line wins. What follows the closing quote is not
        // looked at.
        table[key] = text;
    }
    return true;
}

}  // namespace

bool loadStringTable(const std::filesystem::path& file) {
    std::lock_guard lock(tableMutex);
    return loadLocked(file);
}

std::string localized(std::string_view key) {
    std::lock_guard lock(tableMutex);
    // Calls loadLocked because loadStringTable would lock tableMutex a second time.
    if (!loaded) loadLocked(resourcesPath() / "Localizable.strings");
    auto it = table.find(std::string(key));
    // Returned as a copy, so the text outlives a later reload of the table.
    return it == table.end() ? std::string(key) : it->second;
}

}  // namespace platform
