/*
 * Selects a drive in the scan options pop-up by following each item's tag to its volume record and
 * comparing path and kind.
 */
#include "support/choose_drive.h"

#include <QComboBox>

#include "gui/controller_probe.h"
#include "ui_scanOptionsPageView.h"
#include "wizard/controller.h"

namespace testSupport {

bool chooseDrive(controller& c, const std::filesystem::path& path, ListedAs listed) {
    QComboBox* popup = c.scanOptionsPage().drivesPopup;
    for (int row = 0; row < popup->count(); ++row) {
        const int tag = popup->itemData(row, Qt::UserRole).toInt();
        // The tag serves as an index into volumes(), so an item whose tag lies outside that list,
        // such as -1, is passed over.
        if (tag < 0 || tag >= static_cast<int>(probe(c).volumes().size())) continue;
        const VolumeRecord& volume = probe(c).volumes()[tag];
        const bool asListed = listed == ListedAs::either || volume.wholeDisk == (listed == ListedAs::physicalDrive);
        if (volume.path == path.string() && asListed) {
            popup->setCurrentIndex(row);
            return true;
        }
    }
    return false;
}

}  // namespace testSupport
