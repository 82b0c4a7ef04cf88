// The alert types decide the buttons: a message has OK alone, a question OK and Cancel, and
// where OK would lose the user's files Enter answers Cancel.
#include <gtest/gtest.h>

#include "platform/alert_types.h"

TEST(AlertTypes, ButtonsByType) {
    struct Case {
        AlertType type;
        bool cancel;
        bool cancelIsDefault;
    };
    for (const Case& c :
         {Case{kAlertMessage, false, false}, Case{kAlertWarning, true, false}, Case{kAlertScanStopped, false, false},
          Case{kAlertQuit, true, false}, Case{kAlertUnmovedQuit, true, true}, Case{kAlertUnmovedNewScan, true, true},
          Case{kAlertImagingResume, true, false}}) {
        EXPECT_EQ(alertHasCancel(c.type), c.cancel) << "type " << int(c.type);
        EXPECT_EQ(alertCancelIsDefault(c.type), c.cancelIsDefault) << "type " << int(c.type);
        // Cancel can be the default only where there is one.
        EXPECT_TRUE(alertHasCancel(c.type) || !alertCancelIsDefault(c.type)) << "type " << int(c.type);
    }
}
