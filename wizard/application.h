#pragma once
class controller;
class terminationWatch;

// Runs the window program: the Qt application, the main window and its controller,
// until the user quits. Returns the exit status (128 + the signal's number when a signal
// ended it).
int runApplication(int argc, char** argv);

// How the program's ends that do not come through Quit reach the controller: a signal
// through terminateOnSignal, an exit() inside Qt through applicationWillTerminate.
void watchTermination(terminationWatch& watch, controller& appController);
