#pragma once
// Runs the window program: the Qt application, the main window and its controller,
// until the user quits. Returns the exit status.
int runApplication(int argc, char** argv);
