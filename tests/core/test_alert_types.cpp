// The alert types decide the buttons: a message has OK alone, a question OK and Cancel.
#include <gtest/gtest.h>

#include "platform/alert_types.h"

TEST(AlertTypes, ButtonsByType) {
    struct Case {
        AlertType type;
        bool cancel;
    };
    for (const Case& c : {Case{kAlertMessage, false}, Case{kAlertWarning, true}, Case{kAlertScanStopped, false},
                          Case{kAlertQuit, true}, Case{kAlertUnmovedQuit, true}, Case{kAlertUnmovedNewScan, true},
                          Case{kAlertImagingResume, true}, Case{kAlertQuitTransfer, true}})
        EXPECT_EQ(alertHasCancel(c.type), c.cancel) << "type " << int(c.type);
}
