#pragma once
// Every page of a recovery, walked through the real controller, checked for fitting the
// window's width at whatever size the window has: the page does not scroll sideways (its
// content is no wider than the scroll area's view), the buttons at its right-hand end are
// within what is shown, the wizard's buttons are in the window, and a label too long for its
// room holds its whole text in its tool tip. The recovery is one with long texts: every file
// type chosen, a card image and a destination folder of long names.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QtTest>

#include <functional>

#include "catalogue/ui/fileTypesDialogDelegate.h"
#include "imaging/ui/imagingPageView.h"
#include "results/ui/previewPageView.h"
#include "scanned_card.h"
#include "screenshot.h"
#include "support/choose_drive.h"
#include "ui_imagingPageView.h"
#include "ui_previewPageView.h"
#include "ui_saveFinishPageView.h"
#include "ui_scanPageView.h"

namespace pageFit {

// A folder name longer than any page is wide, without a space to wrap at.
inline const std::string kLongName = "Holiday_photos_of_the_whole_family_from_the_old_camera_summer_2026";

// A label or box whose text may be cut, with a text its tool tip must then hold.
using longText = std::pair<QWidget*, QString>;

// What each page must keep in view: the buttons by their object names, and its long texts.
struct pageCase {
    QString page;  // the page's object name in the stack
    QStringList buttons;
    std::function<std::vector<longText>(controller&)> longTexts;
};

inline QWidget* named(controller& c, const char* name) { return c.window()->findChild<QWidget*>(name); }

// The widgets of the page shown whose right-hand edge lies beyond the view, for the message
// of a failed check.
inline QString beyondTheView(QWidget* page, int viewWidth) {
    QStringList names;
    for (QWidget* child : page->findChildren<QWidget*>())
        if (child->isVisible() && child->mapTo(page, QPoint(child->width(), 0)).x() > viewWidth)
            names << child->objectName() + "(" + child->metaObject()->className() + ")";
    return names.join(", ");
}

// Checks the page shown against its case; where names the window's size in the messages.
// Counts in cut the long texts that had to be cut.
inline void checkPage(controller& c, const pageCase& test, const QString& where, int& cut) {
    QMainWindow* window = c.window();
    auto* scroll = window->findChild<QScrollArea*>("pageScroll");
    QVERIFY(scroll);
    QWidget* page = probe(c).tabs()->currentWidget();
    QCOMPARE(page->objectName(), test.page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    const QString at = test.page + " at " + where;

    const QWidget* view = scroll->viewport();
    QTRY_VERIFY2(scroll->horizontalScrollBar()->maximum() == 0,
                 qPrintable(at + ": beyond the view " + beyondTheView(page, view->width())));
    QVERIFY2(!scroll->horizontalScrollBar()->isVisible(), qPrintable(at));
    QVERIFY2(scroll->widget()->width() <= view->width(), qPrintable(at));
    QVERIFY2(page->width() <= view->width(), qPrintable(at));
    snapshot(window, "layout-" + where + "-" + test.page);

    const QRect shown(view->mapTo(window, QPoint(0, 0)), view->size());
    for (const QString& name : test.buttons) {
        const auto* button = page->findChild<QAbstractButton*>(name);
        QVERIFY2(button && button->isVisible(), qPrintable(at + ": " + name));
        const QRect r(button->mapTo(window, QPoint(0, 0)), button->size());
        QVERIFY2(r.left() >= shown.left() && r.right() <= shown.right(),
                 qPrintable(at + ": " + name + " lies sideways beyond the view"));
    }
    for (QAbstractButton* button : {probe(c).closeButton(), probe(c).backButton(), probe(c).nextButton()}) {
        const QRect r(button->mapTo(window, QPoint(0, 0)), button->size());
        QVERIFY2(button->isVisible() && window->rect().contains(r), qPrintable(at + ": " + button->objectName()));
    }
    if (test.longTexts)
        for (const auto& [holder, whole] : test.longTexts(c)) {
            QVERIFY2(holder && holder->isVisible(), qPrintable(at + ": " + whole));
            const QString what = at + ": " + holder->objectName();
            QVERIFY2(holder->mapTo(page, QPoint(holder->width(), 0)).x() <= view->width(), qPrintable(what));
            // Cut where it has less room than the text alone needs: the tool tip has it all.
            if (holder->fontMetrics().horizontalAdvance(whole) <= holder->width()) continue;
            ++cut;
            QVERIFY2(holder->toolTip().contains(whole),
                     qPrintable(what + " tip \"" + holder->toolTip() + "\" lacks " + whole));
        }
}

// The pages in the order a recovery shows them, each with what it must keep in view.
inline std::vector<pageCase> pageCases() {
    return {
        {"welcomePage", {}, {}},
        {"scanOptionsPage",
         {"drivesRefreshBtn", "addDiskImageBtn", "fileTypesBtn", "destFolderBtn", "imagePathBtn"},
         [](controller& c) -> std::vector<longText> {
             return {{named(c, "imageFirstBox"), QString::fromStdString(loc("image_first"))},
                     {named(c, "fileTypesEditField"), c.scanOptionsPage().fileTypesEditField->text()},
                     {named(c, "drivesPopup"), QString::fromStdString(kLongName)}};
         }},
        {"imagingPage",
         {"imagingStopBtn"},
         [](controller& c) -> std::vector<longText> {
             return {{named(c, "imagingDriveTextField"), QString::fromStdString(kLongName)},
                     {named(c, "imagingTargetTextField"), QString::fromStdString(kLongName + ".img")}};
         }},
        {"scanPage",
         {"resumeBtn", "stopBtn"},
         [](controller& c) -> std::vector<longText> {
             // The drive's name and every chosen type.
             return {{named(c, "driveTextField"), QString::fromStdString(kLongName)},
                     {named(c, "driveTextField"), c.scanOptionsPage().fileTypesEditField->text()}};
         }},
        {"previewPage",
         {"previewBtn", "prevPageBtn", "nextPageBtn", "selectBtn", "deselectBtn", "selectAllBtn", "deselectAllBtn"},
         {}},
        {"saveFinishPage",
         {"openRecoveredBtn"},
         [](controller& c) -> std::vector<longText> {
             return {{named(c, "recoveredFilesStore"), QString::fromStdString(kLongName + "_saved")}};
         }},
    };
}

// Walks a recovery of a small card with every type chosen, checking each page as it comes up;
// where names the window's size in the messages and the pictures' names.
inline void everyPageFits(controller& c, const fixtureCard& card, const QString& where) {
    const std::vector<pageCase> cases = pageCases();
    int cut = 0;
    const auto check = [&](int index) { checkPage(c, cases[static_cast<std::size_t>(index)], where, cut); };

    check(0);
    if (QTest::currentTestFailed()) return;
    probe(c).nextButton()->click();
    drainAlerts(c);
    // Every type, as the dialog's Check All on each of its pages chooses them.
    fileTypesDialogDelegate& types = c.fileTypesDelegate();
    c.scanOptionsPage().fileTypesBtn->click();
    for (int tab = 0; tab < types.tabs()->count(); ++tab) {
        types.tabs()->setCurrentIndex(tab);
        types.checkAll();
    }
    QVERIFY(types.typesWindow()->close());
    QVERIFY(c.scanOptionsPage().fileTypesEditField->text().count(',') > 20);
    QVERIFY(testSupport::chooseDrive(c, card.image));
    c.scanOptionsPage().destFolderField->setText(QString::fromStdString(card.destination.string()));
    check(1);
    if (QTest::currentTestFailed()) return;

    // The imaging page as the job fills it for a card of that name.
    auto* imaging = c.window()->findChild<imagingPageView*>("imagingPage");
    probe(c).tabs()->setCurrentWidget(imaging);
    imaging->form().imagingDriveTextField->setText(QString::fromStdString(loc("drive") + ": " + kLongName));
    imaging->form().imagingTargetTextField->setText(
        QString::fromStdString(loc("imaging_into") + " " + card.image.string()));
    imaging->form().imagingStatusTextField->setText(QString::fromStdString(loc("imaging_pass") + " 1: 42 %"));
    imaging->form().imagingLeftTextField->setText(QString::fromStdString(loc("imaging_time_unknown")));
    check(2);
    if (QTest::currentTestFailed()) return;

    QVERIFY(scanThroughController(c, card.image, card.destination));
    check(3);
    if (QTest::currentTestFailed()) return;

    probe(c).nextButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return probe(c).previews()->picturesReady(); }, 20000));
    drainAlerts(c);
    check(4);
    if (QTest::currentTestFailed()) return;

    probe(c).nextButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return c.completed(); }, 20000));
    drainAlerts(c);
    check(5);
    // Every type's name does not fit a page this narrow: the tool tips were looked at.
    QVERIFY2(cut > 0, qPrintable(where));
}

// A card of four photos under a folder of a long name, saved into another.
inline fixtureCard longNamedCard(const fs::path& folder) {
    const fs::path inside = folder / kLongName;
    fs::create_directories(inside);
    fixtureCard card = makeFixtureCard(inside, {"jpg/ia-Canon_40D.jpg", "jpg/ia-Kodak_CX7530.jpg",
                                                "tif/ia-Arbitro_MM_lzw.tif", "jpg/ia-Fujifilm_FinePix_E500.jpg"});
    const fs::path image = inside / (kLongName + ".img");
    fs::rename(card.image, image);
    card.image = image;
    card.destination = inside / (kLongName + "_saved");
    fs::create_directories(card.destination);
    return card;
}

}  // namespace pageFit
