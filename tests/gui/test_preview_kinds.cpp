// What cameras and phones write, previewed through the real controller: a card image with
// one file of each previewable kind is scanned, and each slot shows the file's picture
// (compared by pixels with the file decoded here), a clip its frame from one second in
// with its duration, an audio clip the placeholder with its duration. A file that makes
// the preview helper abort or hang gets the placeholder, and the next file still shows.
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "controller_probe.h"
#include "platform/localized.h"
#include "platform/process.h"
#include "results/preview_client.h"
#include "results/ui/previewPageView.h"
#include "results/ui/previewPages.h"
#include "results/ui/previewPicture.h"
#include "scan/ui/scanJob.h"
#include "support/packed_card.h"
#include "ui_previewPageView.h"
#include "ui_scanOptionsPageView.h"
#include "views/myImageView.h"
#include "wizard/app_settings.h"
#include "wizard/controller.h"

namespace fs = std::filesystem;
using namespace testSupport;

namespace {

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path fixture(const std::string& name) { return fs::path(KELVARION_FIXTURES_DIR) / name; }

QImage resourceImage(const char* name) { return QImage(QString(KELVARION_RESOURCES_DIR) + "/" + name); }

// Mean difference per colour channel (0..255) over the rows [0, rows) of two pictures
// of one size.
double meanDifference(const QImage& a, const QImage& b, int rows) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * rows * x.width());
}

}  // namespace

class TestPreviewKinds : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<controller> c;

    // Scans the card with the given types and enters the preview stage.
    void scanToPreview(const fs::path& image, const fs::path& helper, const std::vector<std::string>& types) {
        const fs::path root = dir.path().toStdString();
        const fs::path store = root / ("store-" + image.stem().string());
        AppSettings settings = appSettingsFrom(nullptr, image.c_str(), KELVARION_RESOURCES_DIR, store);
        settings.previewHelper = helper;
        c = std::make_unique<controller>(settings);
        c->window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c->window()));
        c->setTypes(types);
        probe(*c).nextButton()->click();
        QComboBox* popup = c->scanOptionsPage().drivesPopup;
        for (int i = 0; i < popup->count(); ++i) {
            const int tag = popup->itemData(i).toInt();
            if (tag >= 0 && static_cast<std::size_t>(tag) < probe(*c).volumes().size() &&
                probe(*c).volumes()[tag].path == image.string()) {
                popup->setCurrentIndex(i);
            }
        }
        const fs::path destination = root / ("saved-" + image.stem().string());
        fs::create_directories(destination);
        c->scanOptionsPage().destFolderField->setText(QString::fromStdString(destination.string()));
        QSignalSpy ended(probe(*c).job(), &scanJob::ended);
        probe(*c).nextButton()->click();
        QCOMPARE(c->currentStage(), 2);
        QVERIFY(ended.count() > 0 || ended.wait(60000));
        for (int i = 0; i < 10 && c->currentAlert(); ++i) c->currentAlert()->defaultButton()->click();
        probe(*c).nextButton()->click();
        QCOMPARE(c->currentStage(), 3);
    }

    void showPage(int menuIndex) {
        c->previewView().form().recoveredFilesPopup->setCurrentIndex(menuIndex);
        QCoreApplication::sendPostedEvents();
        c->previewView().form().previewBtn->click();
        QVERIFY(QTest::qWaitFor([&] { return probe(*c).previews()->picturesReady(); }, 30000));
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        platform::loadStringTable(fs::path(KELVARION_RESOURCES_DIR) / "Localizable.strings");
    }

    void everyKindShowsItsPicture() {
        const std::vector<std::string> photos = {"jpg/ia-Canon_40D.jpg",       "tif/ia-Arbitro_MM_lzw.tif",
                                                 "preview/made-canon40d.png",  "preview/made-canon40d.gif",
                                                 "preview/made-canon40d.webp", "preview/made-canon40d.heic"};
        const std::vector<std::string> clips = {
            "avi/ff-mjpeg_320x240_3s_noaudio.avi", "mov/ff-h264_aac_640x480_4s.mov",
            "preview/made-testsrc_160x120_2s.mp4", "preview/made-testsrc_176x144_2s.3gp",
            "preview/made-testsrc_160x120_2s.mkv", "preview/made-sine_440hz_2s.wav"};
        std::vector<std::string> contents;
        for (const auto& name : photos) contents.push_back(bytesOf(fixture(name)));
        for (const auto& name : clips) contents.push_back(bytesOf(fixture(name)));
        const fs::path image = fs::path(dir.path().toStdString()) / "kinds.img";
        writePackedCard(image, contents);
        scanToPreview(image, fs::path(KELVARION_MACOS_DIR) / "KelvarionPreview",
                      {"JPG", "TIF", "PNG", "GIF", "WEBP", "HEIC", "AVI", "MOV", "MP4", "3GP", "MKV", "WAV"});
        QCOMPARE(probe(*c).tableData().count(), photos.size() + clips.size());

        // Photos: the file's own picture at the slot's size (the HEIC was made from the JPEG).
        showPage(1);
        for (int s = 0; s < 6; ++s) {
            const QImage shown = c->previewView().pictureSlots()[s]->image();
            const std::string source = s == 5 ? photos[0] : photos[s];
            const QImage expected = QImage(QString::fromStdString(fixture(source).string()))
                                        .scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            QVERIFY2(!shown.isNull() && shown.size() != resourceImage("CannotPreview3.tif").size(), photos[s].c_str());
            const double difference = meanDifference(shown, expected, shown.height());
            QVERIFY2(difference < 12, qPrintable(QString("%1: differs by %2").arg(photos[s].c_str()).arg(difference)));
            QVERIFY(c->previewView().pictureSlots()[s]->toolTip().isEmpty());
        }

        // Clips: the frame at one second, as ffmpeg takes it, with the duration written on
        // the picture's bottom right (left out of the comparison) and in the tool tip.
        showPage(2);
        const std::vector<QString> durations = {"0:03", "0:04", "0:02", "0:02", "0:02", "0:02"};
        for (int s = 0; s < 5; ++s) {
            const QImage shown = c->previewView().pictureSlots()[s]->image();
            QVERIFY2(!shown.isNull(), clips[s].c_str());
            const fs::path frame = fs::path(dir.path().toStdString()) / ("frame" + std::to_string(s) + ".png");
            const auto made = platform::runProgram(
                {"ffmpeg", "-v", "error", "-y", "-ss", "1", "-i", fixture(clips[s]).string(), "-frames:v", "1", "-vf",
                 "scale=" + std::to_string(shown.width()) + ":" + std::to_string(shown.height()) + ":flags=area",
                 frame.string()});
            QVERIFY2(made.succeeded(), "ffmpeg could not take the reference frame");
            const double difference =
                meanDifference(shown, QImage(QString::fromStdString(frame.string())), shown.height() * 3 / 5);
            QVERIFY2(difference < 12, qPrintable(QString("%1: differs by %2").arg(clips[s].c_str()).arg(difference)));
            QCOMPARE(c->previewView().pictureSlots()[s]->toolTip(), durations[s]);
        }
        // The audio clip: the first placeholder with its duration written on it.
        const QImage audio = c->previewView().pictureSlots()[5]->image();
        const QImage placeholder = resourceImage("CannotPreview1.tif");
        QCOMPARE(audio.size(), placeholder.size());
        QVERIFY(audio.convertToFormat(QImage::Format_RGB32) != placeholder.convertToFormat(QImage::Format_RGB32));
        QCOMPARE(meanDifference(audio, placeholder, audio.height() / 2), 0.0);
        QCOMPARE(c->previewView().pictureSlots()[5]->toolTip(), durations[5]);
    }

    void aFileThatKillsOrHangsTheHelperGetsThePlaceholder() {
        const std::string photo = bytesOf(fixture("jpg/ia-Canon_40D.jpg"));
        // Whole JPEGs that the carver finds (a JFIF segment first) with the test helper's
        // request in a comment segment among their first bytes.
        const auto withRequest = [&](const std::string& request) {
            const std::string jfif("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
            const std::string comment = std::string("\xFF\xFE", 2) + char(0) + char(request.size() + 2) + request;
            return jfif + comment + photo.substr(2);
        };
        const fs::path image = fs::path(dir.path().toStdString()) / "faults.img";
        writePackedCard(image, {withRequest("KELVARION-TEST-ABORT"), photo, withRequest("KELVARION-TEST-HANG"), photo});
        scanToPreview(image, fs::path(KELVARION_TESTS_BINARY_DIR) / "KelvarionPreviewTesting", {"JPG"});
        QCOMPARE(probe(*c).tableData().count(), 4u);
        showPage(1);
        const QImage undecodable = resourceImage("CannotPreview3.tif");
        for (int s : {0, 2}) QCOMPARE(c->previewView().pictureSlots()[s]->image(), undecodable);
        for (int s : {1, 3}) {
            const QImage shown = c->previewView().pictureSlots()[s]->image();
            QVERIFY(!shown.isNull() && shown != undecodable);
            QCOMPARE(shown.size(), QSize(100, 68).scaled(shown.size(), Qt::KeepAspectRatio));
        }
    }

    // What a clip's caption says for a duration the helper reports, up to the largest it
    // can report.
    void durationsReadAsClockTimes() {
        const std::pair<std::int64_t, QString> cases[] = {
            {-1, ""},
            {0, "0:00"},
            {499, "0:00"},
            {500, "0:01"},
            {59'499, "0:59"},
            {59'500, "1:00"},
            {3'599'499, "59:59"},
            {3'599'500, "1:00:00"},
            {36'000'000, "10:00:00"},
            {std::numeric_limits<std::int64_t>::max(), "2562047788015:12:56"},
        };
        for (const auto& [durationMs, text] : cases) QCOMPARE(durationText(durationMs), text);
    }

    void cleanup() { c.reset(); }
};

QTEST_MAIN(TestPreviewKinds)
#include "test_preview_kinds.moc"
