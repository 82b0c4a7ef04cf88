#pragma once
// Runs an outside program by its argument vector (never through a shell) and
// captures its standard output. Standard input and standard error are inherited.
#include <string>
#include <vector>

namespace platform {

struct ProcessOutput {
    bool started = false;         // false: the program could not be started (output empty)
    bool exitedNormally = false;  // false when it was ended by a signal
    int exitStatus = -1;          // its exit code when it exited normally
    std::string output;           // everything it wrote to standard output

    // Started, exited by itself and reported success.
    bool succeeded() const { return started && exitedNormally && exitStatus == 0; }
};

// argv[0] is looked up in PATH when it holds no '/'. Waits for the program to end.
// An empty argv is not started.
ProcessOutput runProgram(const std::vector<std::string>& argv);

}  // namespace platform
