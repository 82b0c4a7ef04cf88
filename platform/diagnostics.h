#pragma once
// The three diagnostic channels of the program: plain lines on standard output,
// error lines on standard error, and the platform log. Each message goes to one.
// The window program keeps them apart; the command-line carver sends all three to
// standard error so that its standard output holds only results.
#include <string_view>

namespace platform {

class Diagnostics {
public:
    virtual ~Diagnostics() = default;
    // Written as given: no line end is added.
    virtual void out(std::string_view text) = 0;
    virtual void err(std::string_view text) = 0;
    // One log line; the channel adds time stamp, program name and line end.
    virtual void log(std::string_view line) = 0;
};

// stdout / stderr / platform log (stderr line "YYYY-MM-DD HH:MM:SS.mmm Kelvarion[pid] msg" plus syslog).
Diagnostics& systemDiagnostics();
// Everything to standard error (the command-line carver).
Diagnostics& stderrDiagnostics();

}  // namespace platform
