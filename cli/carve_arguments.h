#pragma once
// The command line of kelvarion-carve.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scan/carving_writers.h"
#include "scan/ends/file_end_watch.h"

enum class CarveMode { carve, image, listTypes, listDrives, help };

struct CarveArguments {
    CarveMode mode = CarveMode::carve;
    std::optional<std::filesystem::path> database;  // --db; the shipped database when absent
    std::optional<std::vector<std::string>> types;  // --types, in the given order
    bool json = false;
    carvingEnds ends = carvingEnds::format;  // --ends format|positional
    std::optional<int> writers;              // --writers N; the loop's default when absent
    std::optional<int> retries;              // --retries; else KELVARION_READ_RETRIES, else 1
    std::optional<double> badAreaSeconds;    // --bad-area-seconds; else KELVARION_BAD_AREA_SECONDS, else 60
    std::filesystem::path source;
    std::filesystem::path outdir;              // carve only
    std::filesystem::path image;               // --image: SOURCE is copied there instead of carved
    std::optional<std::filesystem::path> map;  // --map; else the image's name with .map added
};

// The usage text, one line per form.
std::string carveUsage();

// Parses argv[1..]; on a fault, nothing and error holds what was wrong.
std::optional<CarveArguments> parseCarveArguments(const std::vector<std::string>& args, std::string& error);
