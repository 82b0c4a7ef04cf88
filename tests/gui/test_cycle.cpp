// A whole recovery cycle through the real controller on a disk image of real JPEGs, TIFFs
// and a MOV: scan, preview of two pages, selection, transfer with a file that cannot be
// moved, and the next cycle.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <map>

#include "platform/localized.h"
#include "results/ui/previewPages.h"
#include "scan/ui/scanJob.h"
#include "views/myImageView.h"
#include "views/resourceImage.h"
#include "wizard/app_settings.h"
#include "wizard/controller.h"

#include "controller_probe.h"
#include "results/ui/previewPageView.h"
#include "screenshot.h"
#include "support/choose_drive.h"
#include "support/packed_card.h"
#include "ui_previewPageView.h"
#include "ui_saveFinishPageView.h"
#include "ui_scanOptionsPageView.h"

namespace fs = std::filesystem;
using namespace testSupport;

namespace {

// The card: a zeroed lead-in, then each file from a sector boundary. Record 7 is a JPEG
// without its end-of-image marker, its scan data running on in zeros, so that its carved file
// is 31457280 bytes, one byte past the preview limit.
const std::vector<std::string> kCard = {"jpg/ia-Canon_40D.jpg",
                                        "tif/ia-Arbitro_MM_lzw.tif",
                                        "mov/ff-h264_aac_640x480_4s.mov",
                                        "jpg/ia-Kodak_CX7530.jpg",
                                        "tif/ia-Picoawards_II_lzw.tif",
                                        "jpg/ia-Samsung_Digimax_i50_MP3.jpg",
                                        "jpg/ia-Fujifilm_FinePix_E500.jpg",
                                        "jpg/ia-exif-org-olympus-d320l.jpg"};
constexpr std::size_t kTooLarge = kPreviewSizeLimit + 1;

fs::path makeCard(const fs::path& dir) {
    const fs::path image = dir / "card.img";
    std::vector<std::string> contents;
    for (const std::string& name : kCard) contents.push_back(bytesOfFile(fs::path(KELVARION_FIXTURES_DIR) / name));
    contents[6].resize(contents[6].size() - 2);
    contents[6].resize(kTooLarge, '\0');
    writePackedCard(image, contents, {.unpadded = {6}});
    return image;
}

std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = bytesOfFile(entry.path());
    return files;
}

QImage resourceImage(const char* name) { return QImage(QString(KELVARION_RESOURCES_DIR) + "/" + name); }

}  // namespace

class TestCycle : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    fs::path store;
    std::unique_ptr<controller> c;

    void chooseCard(const fs::path& image) {
        if (!chooseDrive(*c, image)) QFAIL("the card image is not in the drive pop-up");
    }

    void scanCard(const fs::path& image, const fs::path& destination) {
        chooseCard(image);
        c->scanOptionsPage().destFolderField->setText(QString::fromStdString(destination.string()));
        QSignalSpy ended(probe(*c).job(), &scanJob::ended);
        probe(*c).nextButton()->click();
        QCOMPARE(c->currentStage(), 2);
        QVERIFY(ended.count() > 0 || ended.wait(60000));
        answerAlerts();
    }

    // Answers every alert shown with its default button ("OK").
    void answerAlerts() {
        for (int i = 0; i < 10 && c->currentAlert(); ++i) {
            c->currentAlert()->defaultButton()->click();
            QCoreApplication::processEvents();
        }
    }

    int selected() const { return c->previewView().form().selectedStatusTextField->text().toInt(); }

private slots:
    void wholeCycle() {
        QVERIFY(dir.isValid());
        // The window as a user sees it: the shipped texts and pictures.
        platform::loadStringTable(fs::path(KELVARION_RESOURCES_DIR) / "Localizable.strings");
        setImageFolder(KELVARION_RESOURCES_DIR);
        const fs::path root = dir.path().toStdString();
        const fs::path image = makeCard(root);
        const fs::path destination = root / "Saved", secondDestination = root / "Saved again";
        store = root / "tmp" / "Kelvarion";
        fs::create_directories(destination);
        fs::create_directories(store.parent_path());
        // A name that is taken at the destination: that file cannot be moved.
        std::ofstream(destination / "File0004.JPG") << "the user's own picture";

        AppSettings settings = appSettingsFrom(nullptr, image.c_str(), KELVARION_RESOURCES_DIR, store);
        c = std::make_unique<controller>(settings);
        c->window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c->window()));

        probe(*c).nextButton()->click();
        QCOMPARE(c->currentStage(), 1);
        scanCard(image, destination);
        QCOMPARE(probe(*c).tableData().count(), kCard.size());
        snapshot(c->window(), "scan-page");
        QCOMPARE(fs::file_size(store / "File0007.JPG"), kTooLarge);
        const auto carved = contentsOf(store);

        // Preview: two pages.
        probe(*c).nextButton()->click();
        QCOMPARE(c->currentStage(), 3);
        QComboBox* pages = c->previewView().form().recoveredFilesPopup;
        QCOMPARE(pages->count(), 3);
        QCOMPARE(pages->itemText(2), QString("File0007.JPG - File0008.JPG"));
        QCOMPARE(c->previewView().form().totalStatusTextField->text(), QString("8"));
        QCOMPARE(selected(), 8);

        pages->setCurrentIndex(1);
        QCoreApplication::sendPostedEvents();  // the page's layout settles before a click can reach it
        c->previewView().form().previewBtn->click();
        QCOMPARE(c->previewedTag(), 0);
        QVERIFY(QTest::qWaitFor([&] { return probe(*c).previews()->picturesReady(); }, 20000));
        // Each picture decoded at its slot's size, never larger than the picture.
        for (int s : {0, 1}) {
            const QSize natural =
                QImageReader(QString::fromStdString((store / (s == 0 ? "File0001.JPG" : "File0002.TIF")).string()))
                    .size();
            const QSize box =
                c->previewView().pictureSlots()[s]->size() * c->previewView().pictureSlots()[s]->devicePixelRatioF();
            const QSize shown = c->previewView().pictureSlots()[s]->image().size();
            QVERIFY2(!shown.isEmpty() && shown.width() <= std::max(box.width(), 1) &&
                         shown.height() <= std::max(box.height(), 1),
                     qPrintable(QString("shown %1x%2 in a box of %3x%4")
                                    .arg(shown.width())
                                    .arg(shown.height())
                                    .arg(box.width())
                                    .arg(box.height())));
            QVERIFY(shown.width() <= natural.width() && shown.height() <= natural.height());
        }
        // The MOV: a frame of the clip, not a placeholder.
        const QImage clip = c->previewView().pictureSlots()[2]->image();
        QVERIFY(!clip.isNull() && clip != resourceImage("CannotPreview1.tif") &&
                clip != resourceImage("CannotPreview3.tif"));
        c->previewView().checkBoxes()[1]->click();  // untick File0002.TIF
        QCOMPARE(probe(*c).tableData().at(1).recover, 0);
        QCOMPARE(selected(), 7);
        snapshot(c->window(), "preview-page");

        pages->setCurrentIndex(2);
        c->previewView().form().previewBtn->click();
        QCOMPARE(c->previewedTag(), 6);
        QVERIFY(QTest::qWaitFor([&] { return probe(*c).previews()->picturesReady(); }, 20000));
        QCOMPARE(c->previewView().pictureSlots()[0]->image(), resourceImage("CannotPreview2.tif"));  // 31457280 bytes
        QVERIFY(!c->previewView().pictureSlots()[1]->image().isNull());
        QVERIFY(c->previewView().pictureSlots()[2]->isHidden());
        c->previewView().form().deselectBtn->click();
        QCOMPARE(selected(), 5);
        QVERIFY(!c->previewView().checkBoxes()[0]->isChecked() && !c->previewView().checkBoxes()[1]->isChecked());

        // Back to the first page: the untick is kept in the record and shown again.
        pages->setCurrentIndex(1);
        c->previewView().form().previewBtn->click();
        QVERIFY(!c->previewView().checkBoxes()[1]->isChecked());
        QVERIFY(c->previewView().checkBoxes()[0]->isChecked());
        QCOMPARE(c->previewView().form().totalStatusTextField->text(), QString("8"));

        // Transfer.
        probe(*c).nextButton()->click();
        QCOMPARE(c->currentStage(), 4);
        QVERIFY(!c->completed());  // it waits for the page to be drawn
        QTRY_VERIFY_WITH_TIMEOUT(c->completed(), 10000);
        QCOMPARE(c->saveFinishPage().transferProgress->maximum(), 5);
        QCOMPARE(c->saveFinishPage().transferProgress->value(), 5);
        QVERIFY(!probe(*c).backButton()->isEnabled());
        QVERIFY(probe(*c).nextButton()->isEnabled());

        const std::vector<std::string> moved = {"File0001.JPG", "File0003.MOV", "File0005.TIF", "File0006.JPG"};
        auto saved = contentsOf(destination);
        QCOMPARE(saved.size(), moved.size() + 1);
        for (const auto& name : moved) QVERIFY2(saved[name] == carved.at(name), name.c_str());
        QCOMPARE(saved["File0004.JPG"], std::string("the user's own picture"));
        auto left = contentsOf(store);
        QCOMPARE(left.size(), 4u);  // not chosen: 2, 7, 8; could not be moved: 4
        QVERIFY(left["File0004.JPG"] == carved.at("File0004.JPG"));

        QVERIFY(c->currentAlert());
        const std::string message = c->currentAlert()->text().toStdString();
        QVERIFY2(message.find(platform::localized("saving_not_moved") + " 1") == 0, message.c_str());
        QCOMPARE(c->currentAlert()->icon(), QMessageBox::Critical);  // a chosen file the user does not have
        QVERIFY2(message.find(store.string()) != std::string::npos, message.c_str());
        QVERIFY2(message.find("File0004.JPG") != std::string::npos, message.c_str());
        answerAlerts();
        snapshot(c->window(), "transfer-page");

        // Next starts a new cycle.
        probe(*c).nextButton()->click();
        QCOMPARE(c->currentStage(), 0);
        QCOMPARE(probe(*c).tableData().count(), 0u);
        QVERIFY(!c->completed());
        QCOMPARE(c->previewedTag(), -1);

        // The store still holds a chosen file: the next scan asks before it empties it.
        probe(*c).nextButton()->click();
        chooseCard(image);
        fs::create_directories(secondDestination);
        c->scanOptionsPage().destFolderField->setText(QString::fromStdString(secondDestination.string()));
        probe(*c).nextButton()->click();
        QCOMPARE(c->currentStage(), 1);
        QVERIFY(c->currentAlert());
        QVERIFY(c->currentAlert()->text().toStdString().find(platform::localized("unmoved_files_question")) == 0);
        QVERIFY(fs::exists(store / "File0004.JPG"));
        QSignalSpy ended(probe(*c).job(), &scanJob::ended);
        // Enter moves the files to a folder; deleting them is a deliberate choice.
        QCOMPARE(c->currentAlert()->defaultButton()->text().toStdString(), platform::localized("move_them"));
        for (QAbstractButton* button : c->currentAlert()->buttons())
            if (button->text().toStdString() == platform::localized("delete_them")) button->click();
        QCOMPARE(c->currentStage(), 2);
        QVERIFY(ended.count() > 0 || ended.wait(60000));
        answerAlerts();
        QCOMPARE(probe(*c).tableData().count(), kCard.size());
        QCOMPARE(contentsOf(store), carved);
    }

    void cleanupTestCase() { c.reset(); }
};

QTEST_MAIN(TestCycle)
#include "test_cycle.moc"
