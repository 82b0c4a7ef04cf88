#include "cli/carve_arguments.h"

#include <sstream>

std::string carveUsage() {
    return "usage: kelvarion-carve [--db FILE] [--types JPG,MOV,...] [--ends format|positional] [--writers N] [--json]\n"
           "                       SOURCE OUTDIR\n"
           "       kelvarion-carve [--db FILE] --list-types\n"
           "       kelvarion-carve --list-drives\n"
           "--ends format (the default): a JPEG ends at its end-of-image marker, AVI, WAV and WEBP by\n"
           "  their RIFF size, MOV, MP4 and the other ISO media files by their top-level boxes; a\n"
           "  header inside such a file is its data; the bytes after a file's end belong to no file;\n"
           "  no file grows past its type's ceiling (64 MiB for a photo, 4 GiB for a clip).\n"
           "--ends positional: every file runs from its header sector to the next header sector or\n"
           "  the device's end.\n"
           "--writers N: how many threads write the carved files, 1 to 4 (default: KELVARION_WRITERS, else\n"
           "  2 on a machine of four cores or more, 1 below); more than one only while OUTDIR's file\n"
           "  system has over 1 GiB free.\n";
}

namespace {

// "JPG,MOV" -> {"JPG", "MOV"}; an empty name (",," or a comma at either end) is a fault.
std::optional<std::vector<std::string>> splitTypes(const std::string& list, std::string& error) {
    std::vector<std::string> names;
    std::stringstream stream(list);
    std::string name;
    while (std::getline(stream, name, ',')) names.push_back(name);
    if (!list.empty() && list.back() == ',') names.emplace_back();
    if (names.empty()) {
        error = "--types needs at least one type name";
        return std::nullopt;
    }
    for (const std::string& n : names) {
        if (n.empty()) {
            error = "--types holds an empty type name: \"" + list + "\"";
            return std::nullopt;
        }
    }
    return names;
}

}  // namespace

std::optional<CarveArguments> parseCarveArguments(const std::vector<std::string>& args, std::string& error) {
    CarveArguments result;
    std::vector<std::string> positional;
    bool listTypes = false;
    bool listDrives = false;
    bool optionsEnded = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            result.mode = CarveMode::help;
            return result;
        } else if (arg == "--json") {
            result.json = true;
        } else if (arg == "--list-types") {
            listTypes = true;
        } else if (arg == "--list-drives") {
            listDrives = true;
        } else if (arg == "--db" || arg == "--types" || arg == "--ends" || arg == "--writers") {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return std::nullopt;
            }
            const std::string& value = args[++i];
            if (arg == "--db") {
                if (value.empty()) {
                    error = "--db needs a file name";
                    return std::nullopt;
                }
                result.database = value;
            } else if (arg == "--ends") {
                if (value != "format" && value != "positional") {
                    error = "--ends takes format or positional, not \"" + value + "\"";
                    return std::nullopt;
                }
                result.ends = value == "format" ? carvingEnds::format : carvingEnds::positional;
            } else if (arg == "--writers") {
                if (value.size() != 1 || value[0] < '1' || value[0] > '0' + kMostWriters) {
                    error = "--writers takes a number from 1 to " + std::to_string(kMostWriters) + ", not \"" + value +
                            "\"";
                    return std::nullopt;
                }
                result.writers = value[0] - '0';
            } else {
                result.types = splitTypes(value, error);
                if (!result.types) return std::nullopt;
            }
        } else {
            error = "unknown option " + arg;
            return std::nullopt;
        }
    }

    if (listDrives) {
        if (listTypes || result.database || result.types || result.json || !positional.empty()) {
            error = "--list-drives takes no other arguments";
            return std::nullopt;
        }
        result.mode = CarveMode::listDrives;
        return result;
    }
    if (listTypes) {
        if (result.types || result.json || !positional.empty()) {
            error = "--list-types takes only --db";
            return std::nullopt;
        }
        result.mode = CarveMode::listTypes;
        return result;
    }
    if (positional.size() != 2) {
        error = positional.size() < 2 ? "SOURCE and OUTDIR are needed" : "too many arguments";
        return std::nullopt;
    }
    if (positional[0].empty() || positional[1].empty()) {
        error = "SOURCE and OUTDIR must not be empty";
        return std::nullopt;
    }
    result.source = positional[0];
    result.outdir = positional[1];
    return result;
}
