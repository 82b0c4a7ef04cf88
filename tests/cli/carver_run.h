#pragma once
// Runs the built kelvarion-carve as a child process.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CarverResult {
    int exitCode = -1;  // the exit status; 128 + n when killed by signal n
    std::string out;
    std::string err;
};

// Lines of a tab-separated output, each split into its fields.
std::vector<std::vector<std::string>> outputRows(const std::string& out);

class CarverProcess {
public:
    // fileSizeLimit: RLIMIT_FSIZE of the child, SIGXFSZ at its default action (ulimit -f).
    // closedOutput: standard output is a pipe whose reading end is closed at once.
    explicit CarverProcess(const std::vector<std::string>& args,
                           std::optional<std::uint64_t> fileSizeLimit = std::nullopt, bool closedOutput = false);
    ~CarverProcess();
    CarverProcess(const CarverProcess&) = delete;
    CarverProcess& operator=(const CarverProcess&) = delete;

    // Waits until standard output holds at least `count` lines; false when it ended first.
    bool waitForLines(std::size_t count);
    void signal(int number);
    pid_t processId() const { return pid; }
    // Reads the rest of the output and waits for the child.
    CarverResult finish();

private:
    bool readSome();

    pid_t pid = -1;
    int outFd = -1;
    std::string errPath;
    std::string out;
};

// Runs to the end.
CarverResult runCarver(const std::vector<std::string>& args);

// Runs a system tool (searched in PATH, no shell) to its end: its standard output, or
// nothing when it could not run or failed.
std::optional<std::string> runTool(const std::vector<std::string>& argv);
