// Stepping through the preview pages through the real controller: the stage opens on the
// first page, the Previous and Next page buttons and Page Up / Page Down step (from the page
// the menu has chosen), the page is named beside them, and a short last page keeps the slots' size.
#include <QApplication>
#include <QCheckBox>
#include <QMainWindow>
#include <QtTest>

#include "platform/localized.h"
#include "results/ui/previewPageView.h"
#include "results/ui/previewPages.h"
#include "scanned_card.h"
#include "screenshot.h"
#include "test_results_window.h"
#include "ui_previewPageView.h"
#include "views/myImageView.h"

namespace {

// Eight photos: a full page and a page of two.
const std::vector<std::string> kPhotos = {"jpg/ia-Canon_40D.jpg",
                                          "tif/ia-Arbitro_MM_lzw.tif",
                                          "jpg/ia-Kodak_CX7530.jpg",
                                          "jpg/ia-exif-org-olympus-d320l.jpg",
                                          "tif/ia-Picoawards_II_lzw.tif",
                                          "jpg/ia-Samsung_Digimax_i50_MP3.jpg",
                                          "jpg/ia-Fujifilm_FinePix_E500.jpg",
                                          "jpg/ia-Canon_40D.jpg"};

// "Page N of M" beside the page buttons, each enabled only where it moves.
bool pagingSays(controller& c, int page, bool previous, bool next) {
    const Ui::previewPageView& p = c.previewView().form();
    const QString said = QString::fromStdString(platform::localized("page_of")).arg(page).arg(2);
    if (p.pageStatusField->text() != said) qWarning() << p.pageStatusField->text() << "is not" << said;
    return p.pageStatusField->text() == said && p.prevPageBtn->isEnabled() == previous &&
           p.nextPageBtn->isEnabled() == next;
}

}  // namespace

class TestPreviewPaging : public QObject {
    Q_OBJECT
private slots:
    void thePreviewOpensOnTheFirstPageAndSteps() {
        scannedFixtureCard card(kPhotos);
        controller& c = card.c();
        QVERIFY(card.scanned());
        // Page Up and Page Down go to the active window.
        c.window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c.window()));
        QCOMPARE(probe(c).tableData().count(), kPhotos.size());

        // Next to the preview: the first page is on screen, nothing to choose first.
        probe(c).nextButton()->click();
        QCOMPARE(c.currentStage(), 3);
        QCOMPARE(c.previewedTag(), 0);
        QCOMPARE(c.previewView().form().recoveredFilesPopup->currentIndex(), 1);
        QCOMPARE(c.previewView().checkBoxes()[0]->text(), QString("File0001.JPG"));
        QVERIFY(pagingSays(c, 1, false, true));
        QVERIFY(QTest::qWaitFor([&] { return probe(c).previews()->picturesReady(); }, 20000));
        QVERIFY(!c.previewView().pictureSlots()[0]->image().isNull());
        QVERIFY(!c.currentAlert());
        QVERIFY(QTest::qWaitFor([&] { return c.previewView().form().spinning->isHidden(); }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QSize fullSlots[2] = {c.previewView().pictureSlots()[0]->size(),
                                    c.previewView().pictureSlots()[1]->size()};

        // Next page: the short last page, its two slots as large as on a full page.
        c.previewView().form().nextPageBtn->click();
        QCOMPARE(c.previewedTag(), 6);
        QCOMPARE(c.previewView().form().recoveredFilesPopup->currentIndex(), 2);
        QCOMPARE(c.previewView().checkBoxes()[0]->text(), QString("File0007.JPG"));
        QVERIFY(pagingSays(c, 2, true, false));
        QVERIFY(c.previewView().pictureSlots()[2]->isHidden());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(c.previewView().pictureSlots()[0]->size(), fullSlots[0]);
        QCOMPARE(c.previewView().pictureSlots()[1]->size(), fullSlots[1]);
        // Held at the last page.
        c.previewView().form().nextPageBtn->click();
        QCOMPARE(c.previewedTag(), 6);
        snapshot(c.window(), "paging-last-page");
        // The page buttons step from the page the menu has chosen, previewed or not.
        c.previewView().form().recoveredFilesPopup->setCurrentIndex(1);
        QVERIFY(c.previewView().form().nextPageBtn->isEnabled() && !c.previewView().form().prevPageBtn->isEnabled());
        c.previewView().form().nextPageBtn->click();
        QCOMPARE(c.previewView().form().recoveredFilesPopup->currentIndex(), 2);
        QVERIFY(pagingSays(c, 2, true, false));

        // The keys, with the focus anywhere on the page.
        c.window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c.window()));
        c.previewView().checkBoxes()[0]->setFocus();
        QTest::keyClick(c.previewView().checkBoxes()[0], Qt::Key_PageUp);
        QCOMPARE(c.previewedTag(), 0);
        QCOMPARE(c.previewView().form().recoveredFilesPopup->currentIndex(), 1);
        QTest::keyClick(c.previewView().checkBoxes()[0], Qt::Key_PageUp);
        QCOMPARE(c.previewedTag(), 0);
        QTest::keyClick(c.previewView().checkBoxes()[0], Qt::Key_PageDown);
        QCOMPARE(c.previewedTag(), 6);
        c.previewView().form().prevPageBtn->click();
        QCOMPARE(c.previewedTag(), 0);
        QCOMPARE(c.previewView().checkBoxes()[1]->text(), QString("File0002.TIF"));

        // Select Page acts on the page the buttons brought up.
        c.previewView().form().deselectAllBtn->click();
        c.previewView().form().nextPageBtn->click();
        c.previewView().form().selectBtn->click();
        QCOMPARE(c.previewView().form().selectedStatusTextField->text(), QString("2"));
        QVERIFY(QTest::qWaitFor([&] { return probe(c).previews()->picturesReady(); }, 20000));
    }
};

QTEST_MAIN(TestPreviewPaging)
#include "test_preview_paging.moc"
