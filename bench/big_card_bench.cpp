// A card of 6,000 files through the real controller and its window (offscreen): the scan, a
// preview page step, sorting the table and a search filter, timed as a user meets them.
//   big_card_bench --make-card card.img     writes the card: photos of the fixtures and the
//                                           sample card, each copy made distinct by a comment
//                                           segment, and an H.264 MOV clip every hundredth file
//   big_card_bench card.img                 prints: big_card files scan_ms page_step_ms sort_ms filter_ms
// The same source builds against trees from before the pages got forms of their own.
#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "controller_fixture.h"
#include "results/ui/previewPages.h"
#include "scan/ui/scanJob.h"

#if __has_include("results/ui/previewPageView.h")
#include "results/ui/previewPageView.h"
#include "ui_previewPageView.h"
#include "ui_scanOptionsPageView.h"
#include "ui_scanPageView.h"
#define PAGE_FORMS 1
#endif

namespace {

#if PAGE_FORMS
QComboBox* drivesPopup(controller& c) { return c.scanOptionsPage().drivesPopup; }
QLineEdit* destinationField(controller& c) { return c.scanOptionsPage().destFolderField; }
void setStage(controller& c, int stage) { c.goToStage(stage); }
int stageOf(const controller& c) { return c.currentStage(); }
QTableView* table(controller& c) { return c.scanPage().fileFoundTable; }
QLineEdit* searchField(controller& c) { return c.scanPage().searchField; }
QPushButton* nextPageButton(controller& c) { return c.previewView().form().nextPageBtn; }
#else
QComboBox* drivesPopup(controller& c) { return c.drivesPopup; }
QLineEdit* destinationField(controller& c) { return c.destFolderField; }
void setStage(controller& c, int stage) { c.stage = stage; }
int stageOf(const controller& c) { return c.stage; }
QTableView* table(controller& c) { return c.fileFoundTable; }
QLineEdit* searchField(controller& c) { return c.searchField; }
QPushButton* nextPageButton(controller& c) { return c.nextPageBtn; }
#endif

// The window's state: behind the tests' probe where the controller keeps it private.
#if __has_include("controller_probe.h")
QMainWindow* windowOf(controller& c) { return c.window(); }
VolumeList& volumesOf(controller& c) { return probe(c).volumes(); }
QStackedWidget* tabsOf(controller& c) { return probe(c).tabs(); }
scanJob* jobOf(controller& c) { return probe(c).job(); }
QPushButton* nextButtonOf(controller& c) { return probe(c).nextButton(); }
foundFileList& tableDataOf(controller& c) { return probe(c).tableData(); }
previewPages* previewsOf(controller& c) { return probe(c).previews(); }
#else
QMainWindow* windowOf(controller& c) { return windowOf(c); }
VolumeList& volumesOf(controller& c) { return volumesOf(c); }
QStackedWidget* tabsOf(controller& c) { return c.tabs; }
scanJob* jobOf(controller& c) { return jobOf(c); }
QPushButton* nextButtonOf(controller& c) { return c.nextButton; }
foundFileList& tableDataOf(controller& c) { return c.tableData; }
previewPages* previewsOf(controller& c) { return c.previews.get(); }
#endif

constexpr int kFiles = 6000;
constexpr int kPageSteps = 5;

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The photo with a comment segment after its first application segment, so that every copy
// differs and still opens as its camera wrote it.
std::string distinctPhoto(const std::string& jpeg, int number) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(jpeg[at]); };
    const bool application = byte(2) == 0xFF && (byte(3) & 0xF0) == 0xE0;
    const std::size_t firstSegmentEnd = application ? 4 + ((byte(4) << 8) | byte(5)) : 2;
    const std::string text = "bench card photo " + std::to_string(number);
    const std::size_t length = text.size() + 2;
    std::string segment = {'\xFF', '\xFE', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
    return jpeg.substr(0, firstSegmentEnd) + segment + text + jpeg.substr(firstSegmentEnd);
}

int makeCard(const std::string& image) {
    const std::string fixtures = KELVARION_FIXTURES_DIR;
    const std::string sample = KELVARION_SAMPLE_DIR;  // the photos of the sample card
    std::vector<std::string> photos;
    for (const std::string& path :
         {fixtures + "/jpg/ia-Canon_40D.jpg", fixtures + "/jpg/ia-Kodak_CX7530.jpg",
          fixtures + "/jpg/ia-Fujifilm_FinePix_E500.jpg", fixtures + "/jpg/ia-exif-org-olympus-d320l.jpg",
          fixtures + "/jpg/ia-Samsung_Digimax_i50_MP3.jpg", fixtures + "/jpg/gx-geodegrees_as_string.jpg",
          sample + "/ia-exif-org-kodak-dc240.jpg", sample + "/ia-exif-org-olympus-c960.jpg",
          sample + "/ia-exif-org-sony-powershota5.jpg"})
        photos.push_back(bytesOf(path));
    // A clip of a type the window scans by default, whose frames are not JPEG pictures, so
    // that every tree finds it as one file.
    const std::string clip = bytesOf(fixtures + "/mov/ff-h264_aac_640x480_4s.mov");
    std::ofstream out(image, std::ios::binary);
    out << std::string(512 * 8, '\0');
    for (int i = 0; i < kFiles; ++i) {
        std::string bytes = i % 100 == 99 ? clip : distinctPhoto(photos[i % photos.size()], i);
        bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
        out << bytes;
    }
    out << std::string(512 * 8, '\0');
    return out ? 0 : 1;
}

int fail(const char* what) {
    std::fprintf(stderr, "big_card_bench: %s\n", what);
    return 1;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::usleep(200);
    }
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int measure(const std::string& image) {
    ControllerFixture fixture({image});
    controller& c = *fixture.ctrl;
    windowOf(c)->show();
    if (!QTest::qWaitForWindowExposed(windowOf(c))) return fail("the window did not show");

    int row = -1;
    for (int i = 0; i < drivesPopup(c)->count(); ++i) {
        const int tag = drivesPopup(c)->itemData(i).toInt();
        if (tag >= 0 && static_cast<std::size_t>(tag) < volumesOf(c).size() && volumesOf(c)[tag].path == image) row = i;
    }
    if (row < 0) return fail("the card is not in the drive list");
    drivesPopup(c)->setCurrentIndex(row);
    const fs::path destination = fixture.home / "saved";
    fs::create_directories(destination);
    destinationField(c)->setText(QString::fromStdString(destination.string()));
    setStage(c, 1);
    tabsOf(c)->setCurrentIndex(1);

    // The scan: from Next on the options page to the scan's end.
    QSignalSpy ended(jobOf(c), &scanJob::ended);
    QElapsedTimer clock;
    clock.start();
    nextButtonOf(c)->click();
    if (stageOf(c) != 2) return fail("the scan did not start");
    if (!waitFor([&] { return ended.count() > 0; }, 600000)) return fail("the scan did not end");
    const double scanMs = clock.nsecsElapsed() / 1e6;
    drainAlerts(c);
    QCoreApplication::processEvents();
    const int files = static_cast<int>(tableDataOf(c).count());

    // Sorting by size, largest first, until the view is drawn again.
    QTableView* view = table(c);
    clock.restart();
    view->sortByColumn(2, Qt::DescendingOrder);
    QCoreApplication::processEvents();
    view->viewport()->repaint();
    const double sortMs = clock.nsecsElapsed() / 1e6;

    // A search text from the photos' EXIF summaries, until the table shows only the matches.
    const int rowsBefore = view->model()->rowCount();
    clock.restart();
    searchField(c)->setText("canon");
    if (!waitFor([&] { return view->model()->rowCount() != rowsBefore; }, 60000))
        return fail("the search did not filter the table");
    view->viewport()->repaint();
    const double filterMs = clock.nsecsElapsed() / 1e6;

    // Back to the scan's order and every file, then the preview pages.
    searchField(c)->clear();
    view->sortByColumn(0, Qt::AscendingOrder);
    QCoreApplication::processEvents();
    nextButtonOf(c)->click();
    if (stageOf(c) != 3) return fail("the preview did not open");
    if (!waitFor([&] { return previewsOf(c)->picturesReady(); }, 60000)) return fail("the first page was not shown");
    std::vector<double> steps;
    for (int i = 0; i < kPageSteps; ++i) {
        clock.restart();
        nextPageButton(c)->click();
        if (!waitFor([&] { return previewsOf(c)->picturesReady(); }, 60000)) return fail("a page was not shown");
        steps.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("big_card %d %.1f %.1f %.1f %.1f\n", files, scanMs, median(steps), sortMs, filterMs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--make-card") return makeCard(argv[2]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s --make-card CARD | %s CARD\n", argv[0], argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    return measure(fs::absolute(argv[1]).string());
}
