#pragma once
// The folder that kelvarion-carve writes the carved files into.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/held_folder.h"

// OUTDIR as it was checked: held open from the check on, so that the carved files go into
// that very folder whatever its path names later.
struct OutputFolder {
    std::filesystem::path path;  // its real path at the check (links resolved)
    platform::HeldFolder folder;
};

// Makes outdir ready to take the carved files of a scan of source: creates it when it is
// missing (as mkdir does: the umask and the parent's group apply), refuses it when it holds
// anything (the carver never deletes a user's files), when it is not a folder of the
// effective user, when it lies on the scanned device (sourceFd: the open SOURCE) or when
// that cannot be told. A folder that is there is used as it stands: its mode and group
// stay. A link in outdir is followed once, here; from its real path on, the folder and
// the folders made for it are opened without following any link, so that a folder swapped
// meanwhile is refused rather than followed. Nothing, with the reason in problem, when
// refused.
std::optional<OutputFolder> prepareOutputFolder(const std::filesystem::path& outdir, int sourceFd,
                                                std::string& problem);

// The folder that holds the carved files now, for the summary: where the held folder is
// (after a rename too), else its path at the check.
std::filesystem::path carvedInto(const OutputFolder& outdir);
