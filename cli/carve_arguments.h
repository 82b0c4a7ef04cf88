#pragma once
// The command line of kelvarion-carve.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scan/carving_writers.h"
#include "scan/file_end_watch.h"

enum class CarveMode { carve, listTypes, listDrives, help };

struct CarveArguments {
    CarveMode mode = CarveMode::carve;
    std::optional<std::filesystem::path> database;  // --db; the shipped database when absent
    std::optional<std::vector<std::string>> types;  // --types, in the given order
    bool json = false;
    carvingEnds ends = carvingEnds::format;         // --ends format|positional
    std::optional<int> writers;                     // --writers N; the loop's default when absent
    std::filesystem::path source;
    std::filesystem::path outdir;
};

// The usage text, one line per form.
std::string carveUsage();

// Parses argv[1..]; on a fault, nothing and error holds what was wrong.
std::optional<CarveArguments> parseCarveArguments(const std::vector<std::string>& args, std::string& error);
