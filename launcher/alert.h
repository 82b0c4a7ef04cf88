#pragma once
// The launcher's one alert: a critical message with a single OK button, shown until
// the user closes it.
#include <string>

namespace launcher {

// With a command (the alert setting): runs  <command> <headline> <body>  and waits.
// Without: the first desktop dialog program found (zenity, kdialog, xmessage) when a
// display is available, else the text on standard error.
void showAlert(const std::string& command, const std::string& headline, const std::string& body);

}  // namespace launcher
