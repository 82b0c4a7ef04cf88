#pragma once
// The carver's words on standard error for what went wrong, each line after its name.
#include <string>

// "kelvarion-carve: message".
void tell(const std::string& message);
// "kelvarion-carve: warning: message".
void warn(const std::string& message);
// Tells message (and the usage after it when asked) and gives the exit status of bad input.
int badInput(const std::string& message, bool withUsage = false);
// Why the source of a scan or an imaging run is refused: it could not be opened for reading (the
// device layer has said why on the line before).
std::string unreadableSource(const std::string& source);
