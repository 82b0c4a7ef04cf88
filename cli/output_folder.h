#pragma once
// The folder that kelvarion-carve writes the carved files into.
#include <filesystem>
#include <optional>
#include <string>

// Makes outdir ready to take the carved files of a scan of source: creates it when it is
// missing (as mkdir does: the umask and the parent's group apply), refuses it when it holds
// anything (the carver never deletes a user's files), when it is not a folder of the
// effective user or when it lies on the scanned device
// (sourceFd: the open SOURCE). A folder that is there is used as
// it stands: its mode and group stay. The folder's real path (links resolved), or nothing
// with the reason in problem.
std::optional<std::filesystem::path> prepareOutputFolder(const std::filesystem::path& outdir, int sourceFd,
                                                         std::string& problem);
