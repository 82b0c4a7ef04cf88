#pragma once
// The temporary store: the folder "Kelvarion" in the user's temporary folder, which holds
// the carved files of the current scan.
#include <filesystem>
#include <string>

constexpr const char* kTempStoreName = "Kelvarion";

// platform::temporaryDirectory() / "Kelvarion".
std::filesystem::path tempStorePath();
// parent / "Kelvarion" (tests and the command-line carver put the store elsewhere).
std::filesystem::path tempStorePath(const std::filesystem::path& parent);

// Removes the store with everything in it. A link in the store's place is removed itself;
// nothing is followed. False with the system's error text when something stays.
bool removeTempStore(const std::filesystem::path& store, std::string& error);

// The store of one scan, held open as a directory descriptor so that every carved file is
// created inside the very folder that was checked.
class tempStore {
public:
    explicit tempStore(std::filesystem::path store = tempStorePath());
    ~tempStore();
    tempStore(const tempStore&) = delete;
    tempStore& operator=(const tempStore&) = delete;

    // Empties the store for a new scan: removes the old one with everything in it and
    // creates it anew with mode 0700. Refuses (false, error text) when it cannot, or
    // when what stands there is not a real directory owned by the effective user.
    bool prepare(std::string& error);
    bool isOpen() const { return dirFd >= 0; }

    // Opens an existing folder as the store, as it stands: nothing in it is removed and its
    // mode stays (the command-line carver's output folder). False with the error text when
    // it is not a folder.
    bool openAsItIs(std::string& error);

    // Creates a new carved file in the store for writing: the descriptor, or -1 with errno
    // set. A name that exists already (a file, a link someone planted) is a failure (EEXIST),
    // never followed or truncated. Only after a successful prepare or openAsItIs.
    int createFile(const std::string& name) const;

    const std::filesystem::path& path() const { return storePath; }
    std::filesystem::path pathOf(const std::string& name) const { return storePath / name; }

private:
    std::filesystem::path storePath;
    int dirFd = -1;
};
