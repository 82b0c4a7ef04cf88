#pragma once
// The string table: every user-visible text of the window is looked up by key, and
// the key itself is the text where the table has none.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The text for key, or the key itself.
std::string localized(std::string_view key);

// Loads the table from a file of lines  "key" = "text";  (C-style \" \\ \n escapes;
// lines starting with // are comments). Replaces the table in use. By default the
// table is resourcesPath()/"Localizable.strings", loaded on first use.
// Returns false when the file cannot be read (the table is then empty).
bool loadStringTable(const std::filesystem::path& file);

}  // namespace platform
