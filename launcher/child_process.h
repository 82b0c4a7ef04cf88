#pragma once
// Starting programs by their argument vector (never through a shell).
#include <sys/types.h>

#include <string>
#include <vector>

namespace launcher {

// Starts argv (argv[0] looked up in PATH when it holds no '/'). Returns 0 and sets pid,
// or the errno value of the failure. With quietOutput the program's standard output
// goes to /dev/null.
int startProgram(const std::vector<std::string>& argv, pid_t& pid, bool quietOutput = false);

// Waits for pid to end; returns its wait status, or -1 when it cannot be waited for.
int waitForProgram(pid_t pid);

// Starts argv and waits for it. Returns false when it could not be started.
bool runProgram(const std::vector<std::string>& argv, bool quietOutput = false);

// Starts argv, collects its standard output into output and waits for it. True when it
// ran and exited with status 0.
bool readProgramOutput(const std::vector<std::string>& argv, std::string& output);

}  // namespace launcher
