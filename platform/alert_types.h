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
    kAlertUnmovedQuit = 6,     // OK: quit although chosen files are still in the store
    kAlertUnmovedNewScan = 8,  // OK: start the scan although it empties the store
    kAlertImagingResume = 9,   // OK: go on with the image and map that are there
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

// Where OK destroys something (chosen files that could not be moved), Enter answers Cancel.
constexpr bool alertCancelIsDefault(int type) { return type == kAlertUnmovedQuit || type == kAlertUnmovedNewScan; }

// How a room asks for an alert: the message (plain text: nothing in it is interpreted) and its type.
using AlertFn = std::function<void(const std::string& message, AlertType type)>;
