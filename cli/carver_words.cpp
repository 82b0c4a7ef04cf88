/*
 * Puts the program's name before each message on standard error; warnings and refusals go through
 * tell, so the prefix is written in one place.
 */
#include "cli/carver_words.h"

#include <iostream>

#include "cli/carve_arguments.h"
#include "cli/exit_status.h"

void tell(const std::string& message) { std::cerr << "kelvarion-carve: " << message << "\n"; }

void warn(const std::string& message) { tell("warning: " + message); }

int badInput(const std::string& message, bool withUsage) {
    tell(message);
    if (withUsage) std::cerr << carveUsage();
    return kExitBadInput;
}

std::string unreadableSource(const std::string& source) { return "cannot read SOURCE " + source; }
