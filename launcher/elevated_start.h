#pragma once
// Starts the main executable with administrator rights through the elevation command
// and watches it for the launcher's wait.
//
// pkexec asks for the rights and, once granted, becomes the program; it ends with 126
// when the user dismissed the password dialog and 127 when the rights were refused.
// The command is started by a watcher process, a child of the launcher that stays the
// program's parent until the program ends: pkexec's caller must outlive the password
// dialog, however long the user takes, and the XWayland grant is withdrawn only when
// the program is gone. The launcher itself ends after the wait.
#include <string>

namespace launcher {

struct ElevatedStart {
    enum class Outcome {
        started,        // running at the end of the wait, or ran and ended by itself
        notAuthorised,  // the command ended with 126 or 127 during the wait; status holds it
        failed,         // the command could not be started; status holds the errno value
    };
    Outcome outcome = Outcome::started;
    int status = 0;
};

// Runs  <elevateCommand> <mainExecutable> noadmincheck  and returns after waitSeconds,
// or as soon as the start is known to have failed. With withdrawGrant, the watcher
// withdraws the XWayland grant for root when the command ends.
ElevatedStart startElevated(const std::string& elevateCommand, const std::string& mainExecutable, double waitSeconds,
                            bool withdrawGrant);

}  // namespace launcher
