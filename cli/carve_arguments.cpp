/*
 * Turns the words of the command line into one CarveArguments, or into a message about the first
 * fault met. parseCarveArguments works in two stages: a loop reads the options in any order and
 * gathers the remaining words as positional, then the checks after it pick the mode and refuse
 * options that do not go together. Those checks have to wait for the loop's end, since a later
 * word can still change the mode. A fault sets error and returns nothing; on success error is left
 * as it was.
 */
#include "cli/carve_arguments.h"

#include <sstream>

#include "devices/sector_reader.h"

std::string carveUsage() {
    // The limits in this text are written out by hand. A change of kMostWriters alters the
    // --writers check and its error message, but not the range named here.
    return "usage: kelvarion-carve [--db FILE] [--types JPG,MOV,...] [--ends format|positional] [--writers N]\n"
           "                       [--json] [--retries N] [--bad-area-seconds S] SOURCE OUTDIR\n"
           "       kelvarion-carve --image CARD.img [--map CARD.map] [--retries N] [--bad-area-seconds S] SOURCE\n"
           "       kelvarion-carve [--db FILE] --list-types\n"
           "       kelvarion-carve --list-drives\n"
           "--ends format (the default): a JPEG ends at its end-of-image marker, AVI, WAV and WEBP by\n"
           "  their RIFF size, MOV, MP4 and the other ISO media files by their top-level boxes, TIF\n"
           "  and the raws built on it at the furthest byte their directories name, RAF by its\n"
           "  header, PNG at IEND, GIF at its trailer, FLAC after its last frame, OGG after its last\n"
           "  page, MKV by its segment size, MP3 after its tag and frames; a header inside such a\n"
           "  file is its data; the bytes after a file's end belong to no file; no file grows past\n"
           "  its type's ceiling (64 MiB for a photo, 256 MiB for a raw photo, 4 GiB otherwise).\n"
           "--ends positional: every file runs from its header sector to the next header sector or\n"
           "  the device's end.\n"
           "--writers N: how many threads write the carved files, 1 to 4 (default: KELVARION_WRITERS, else\n"
           "  2 on a machine of four cores or more, 1 below); more than one only while OUTDIR's file\n"
           "  system has over 1 GiB free.\n"
           "--retries N (0 to 100, default 1; KELVARION_READ_RETRIES): how many more times a sector that\n"
           "  does not read is tried. A chunk that does not read is read again sector by sector; an\n"
           "  unreadable sector is filled with zeros in its file, so the rest of the file keeps its place.\n"
           "--bad-area-seconds S (default 60; KELVARION_BAD_AREA_SECONDS): the time spent in one bad\n"
           "  area. Within it the scan skips ahead by growing steps; past it, the rest of the area is\n"
           "  passed over, one try a MiB. Skipped sectors are zero-filled too and counted as not read.\n"
           "--image CARD.img: copies SOURCE into the new file CARD.img instead of carving it, reading\n"
           "  the card as few times as possible: a first pass copies the good areas and skips ahead in\n"
           "  bad ones, a second goes back sector by sector for what was skipped (each bad area within\n"
           "  --bad-area-seconds). Bad sectors stay zero. Carve the image afterwards, as often as needed.\n"
           "--map CARD.map (default CARD.img.map): the map of what is copied, bad or still to try, in\n"
           "  GNU ddrescue's mapfile format, saved every few seconds. Run again with the same image and\n"
           "  map to go on where the copy stopped; an existing image is used only with its own map.\n";
}

namespace {

// "JPG,MOV" -> {"JPG", "MOV"}; an empty name (",," or a comma at either end) is a fault.
std::optional<std::vector<std::string>> splitTypes(const std::string& list, std::string& error) {
    std::vector<std::string> names;
    std::stringstream stream(list);
    std::string name;
    while (std::getline(stream, name, ',')) names.push_back(name);
    // getline reports no empty field after a final comma: "JPG," yields only "JPG". The missing
    // empty name is added here so that the loop below refuses the list. In "JPG,,MOV" getline
    // gives the empty middle name itself.
    if (!list.empty() && list.back() == ',') names.emplace_back();
    // Reached without names only for an empty list, for which getline yields nothing at all.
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

    // An option with a value may be repeated: the later value replaces the earlier one, though a
    // bad value ends the parsing wherever it stands.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty word count as positional; the empty one is refused after the
        // loop with a message of its own. Once "--" has been seen, every word lands here, so a
        // SOURCE whose name starts with a dash can be given as "-- -card out".
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            // Returns before the combination checks, so help is given even beside options that
            // would clash. A fault in an earlier word is still reported first.
            result.mode = CarveMode::help;
            return result;
        } else if (arg == "--json") {
            result.json = true;
        } else if (arg == "--list-types") {
            listTypes = true;
        } else if (arg == "--list-drives") {
            listDrives = true;
        } else if (arg == "--retries" || arg == "--bad-area-seconds") {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return std::nullopt;
            }
            const std::string& value = args[++i];
            if (arg == "--retries") {
                result.retries = parseReadRetries(value);
                // Tests whether a count is present, not whether it is zero, so a parsed 0 passes
                // as a valid value.
                if (!result.retries) {
                    error = "--retries needs a count from 0 to 100: \"" + value + "\"";
                    return std::nullopt;
                }
            } else {
                result.badAreaSeconds = parseBadAreaSeconds(value);
                if (!result.badAreaSeconds) {
                    error = "--bad-area-seconds needs a number of seconds above 0: \"" + value + "\"";
                    return std::nullopt;
                }
            }
        } else if (arg == "--image" || arg == "--map") {
            // An empty name has to be refused here, because after the loop an empty result.image
            // means that --image was not given.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = arg + " needs a file name";
                return std::nullopt;
            }
            if (arg == "--image")
                result.image = args[++i];
            else
                result.map = args[++i];
        } else if (arg == "--db" || arg == "--types" || arg == "--ends" || arg == "--writers") {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return std::nullopt;
            }
            // The next word is the value even when it starts with a dash: "--db --json" names a
            // database called "--json" and leaves json false. Advancing i keeps the loop from
            // reading that word again as an option.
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
                // Only a single digit is accepted, so "02" and "10" fail on their length before
                // any digit is compared. The comparison with '0' + kMostWriters holds only while
                // that limit is at most 9. The conversion below then needs no overflow check: '3'
                // - '0' is 3.
                if (value.size() != 1 || value[0] < '1' || value[0] > '0' + kMostWriters) {
                    error = "--writers takes a number from 1 to " + std::to_string(kMostWriters) + ", not \"" + value +
                            "\"";
                    return std::nullopt;
                }
                result.writers = value[0] - '0';
            } else {
                result.types = splitTypes(value, error);
                // splitTypes has already set error. The names are not compared with a database
                // here, so an unknown one passes.
                if (!result.types) return std::nullopt;
            }
        } else {
            error = "unknown option " + arg;
            return std::nullopt;
        }
    }

    // --map alone counts as imaging too, so that it meets the message below instead of being
    // dropped silently in a carve.
    const bool imaging = !result.image.empty() || result.map;
    if (listDrives) {
        // The optional fields are tested for presence, so even "--retries 0" counts as given. As
        // this block comes before the one for --list-types, giving both options yields this
        // message.
        if (imaging || listTypes || result.database || result.types || result.json || result.writers ||
            result.retries || result.badAreaSeconds || !positional.empty()) {
            error = "--list-drives takes no other arguments";
            return std::nullopt;
        }
        result.mode = CarveMode::listDrives;
        return result;
    }
    if (listTypes) {
        // database is left out of this test on purpose: --db may choose the file whose types are
        // listed.
        if (imaging || result.types || result.json || result.writers || result.retries || result.badAreaSeconds ||
            !positional.empty()) {
            error = "--list-types takes only --db";
            return std::nullopt;
        }
        result.mode = CarveMode::listTypes;
        return result;
    }
    if (imaging) {
        if (result.image.empty()) {
            error = "--map goes with --image";
            return std::nullopt;
        }
        if (result.database || result.types || result.json || result.writers) {
            error = "--image copies SOURCE and carves nothing: --db, --types, --json and --writers do not go with it";
            return std::nullopt;
        }
        // The count is tested first, so positional[0] is read only when it exists. With no word or
        // one empty word the message asks for SOURCE; with two or more it points at the surplus
        // OUTDIR.
        if (positional.size() != 1 || positional[0].empty()) {
            error = positional.size() > 1 ? "--image takes SOURCE alone (no OUTDIR)" : "SOURCE is needed";
            return std::nullopt;
        }
        result.mode = CarveMode::image;
        // outdir stays empty in this mode, so a caller has to look at mode before using it.
        result.source = positional[0];
        return result;
    }
    if (positional.size() != 2) {
        error = positional.size() < 2 ? "SOURCE and OUTDIR are needed" : "too many arguments";
        return std::nullopt;
    }
    // Empty words were counted as positional in the loop, so a pair such as "card" and "" passes
    // the count above and has to be caught here.
    if (positional[0].empty() || positional[1].empty()) {
        error = "SOURCE and OUTDIR must not be empty";
        return std::nullopt;
    }
    // mode is not set on this path: it still holds its initial value, carve.
    result.source = positional[0];
    result.outdir = positional[1];
    return result;
}
