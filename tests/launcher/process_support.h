#pragma once
// Helpers for tests that run the programs as real processes in a scratch folder.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace launcher_tests {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder, removed at the end. Its path holds
// neither "Applications" nor "EMTPY".
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Writes an executable POSIX shell script.
void writeScript(const fs::path& file, const std::string& body);
std::string readFile(const fs::path& file);
std::vector<std::string> readLines(const fs::path& file);
// Waits (up to 20 seconds) until file exists; false when it never did.
bool waitForFile(const fs::path& file);

// The environment changes for one run: `set` gives variables their values, `unset`
// removes variables.
struct Environment {
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;
};

struct ProcessRun {
    int exitStatus = -1;  // -1 when it did not exit normally
    double seconds = 0;   // how long it ran
};

// Runs argv with the test's environment changed by env, standard output and error
// written to the given files, and waits for it.
ProcessRun runProcess(const std::vector<std::string>& argv, const Environment& env, const fs::path& stdoutFile,
                      const fs::path& stderrFile);

}  // namespace launcher_tests
