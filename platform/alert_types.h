#pragma once
// The alerts that the window shows the user: their types, which decide the buttons and what
// follows the answer, and how a room asks for one. No window toolkit here: every room
// raises alerts, the window's alert service shows them.
#include <functional>
#include <string>

enum AlertType : int {
    kAlertMessage = 0,         // OK; nothing follows
    kAlertFailure = 1,         // OK; nothing follows: something the user asked for failed
    kAlertWarning = 2,         // OK, Cancel; nothing follows
    kAlertDataFailure = 4,     // OK; nothing follows: a failure that lost or withheld found files
    kAlertScanStopped = 3,     // OK; summary follows
    kAlertQuit = 5,            // OK quits, Cancel lets a held scan go on
    kAlertUnmovedQuit = 6,     // found files not saved at quit: move, keep or delete them, then quit
    kAlertUnmovedNewScan = 8,  // chosen files not saved at a new scan, which empties the store: the same
    kAlertImagingResume = 9,   // OK: go on with the image and map that are there
    kAlertQuitTransfer = 10,   // quit once the transfer under way has ended
};

// What the questions of found files that were not saved, and of quitting during a transfer,
// are answered with (their buttons say what they do); 0 is Cancel, 1 OK.
enum AlertAnswer : int {
    kAnswerMove = 2,    // the move path: a folder, then the transfer
    kAnswerKeep = 3,    // the files stay in a folder given to the user
    kAnswerDelete = 4,  // the files go
};

// A question has OK and Cancel; a message, a failure (and the stop's notice) have OK alone.
constexpr bool alertHasCancel(int type) {
    return type != kAlertMessage && type != kAlertFailure && type != kAlertDataFailure && type != kAlertScanStopped;
}

// The picture an alert carries: failures say so at a glance.
enum class AlertIcon { Information, Question, Warning, Critical };
constexpr AlertIcon alertIcon(int type) {
    if (type == kAlertDataFailure) return AlertIcon::Critical;
    if (type == kAlertFailure || type == kAlertWarning) return AlertIcon::Warning;
    return alertHasCancel(type) ? AlertIcon::Question : AlertIcon::Information;
}

// How a room asks for an alert: the message (plain text: nothing in it is interpreted) and its type.
using AlertFn = std::function<void(const std::string& message, AlertType type)>;
