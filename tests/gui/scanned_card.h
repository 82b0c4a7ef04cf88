#pragma once
// A card image made of given files and its scan through the real controller, for the
// window tests that need carved files as a user's scan leaves them.
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "controller_fixture.h"
#include "scan/ui/scanJob.h"
#include "support/packed_card.h"
#include "ui_scanOptionsPageView.h"

// A zeroed lead-in, then each file from a sector boundary.
inline fs::path makeCard(const fs::path& image, const std::vector<std::string>& files) {
    std::vector<std::string> contents;
    for (const std::string& file : files) contents.push_back(testSupport::bytesOfFile(file));
    testSupport::writePackedCard(image, contents);
    return image;
}

// A card of the named fixtures in folder, and an empty destination folder beside it.
struct fixtureCard {
    fs::path image;
    fs::path destination;
};
inline fixtureCard makeFixtureCard(const fs::path& folder, const std::vector<std::string>& fixtures) {
    std::vector<std::string> files;
    for (const std::string& name : fixtures) files.push_back(std::string(KELVARION_FIXTURES_DIR) + "/" + name);
    const fixtureCard card{makeCard(folder / "card.img", files), folder / "saved"};
    fs::create_directories(card.destination);
    return card;
}

// Chooses the listed disk image, starts the scan from the options page with Next and
// waits for its end; answers the end-of-scan alert. False when a step did not happen.
inline bool scanThroughController(controller& c, const fs::path& image, const fs::path& destination) {
    int row = -1;
    for (int i = 0; i < c.scanOptionsPage().drivesPopup->count(); ++i) {
        const int tag = c.scanOptionsPage().drivesPopup->itemData(i).toInt();
        if (tag >= 0 && static_cast<std::size_t>(tag) < probe(c).volumes().size() &&
            probe(c).volumes()[tag].path == image.string())
            row = i;
    }
    if (row < 0) return false;
    c.scanOptionsPage().drivesPopup->setCurrentIndex(row);
    c.scanOptionsPage().destFolderField->setText(QString::fromStdString(destination.string()));
    c.goToStage(1);
    probe(c).tabs()->setCurrentIndex(1);
    QSignalSpy ended(probe(c).job(), &scanJob::ended);
    probe(c).nextButton()->click();
    if (c.currentStage() != 2) return false;
    if (ended.count() == 0 && !ended.wait(60000)) return false;
    drainAlerts(c);
    return true;
}

// A card of the named fixtures, listed as a disk image in a controller whose window is shown:
// scanned() scans it to its end, as a user's scan leaves the results pages.
struct scannedFixtureCard {
    explicit scannedFixtureCard(const std::vector<std::string>& fixtures)
        : card(makeFixtureCard(dir.path().toStdString(), fixtures)), fixture({card.image.string()}) {}

    controller& c() { return *fixture.ctrl; }
    // False when the window did not show or the scan did not run to its end.
    bool scanned() {
        c().window()->show();
        return QTest::qWaitForWindowExposed(c().window()) && scanThroughController(c(), card.image, card.destination);
    }

    QTemporaryDir dir;
    fixtureCard card;
    ControllerFixture fixture;
};
