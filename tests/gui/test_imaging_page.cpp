// Imaging a failing card from the window before it is scanned: the offer on the scan options
// page for a physical drive, the imaging page with its strip, the image listed, chosen and
// scanned, a stop and the offer to go on, and the refusals that leave nothing behind. The
// card is served by the failing-card file system and listed as a physical drive through the
// drive pop-up's drive source.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <set>

#include "controller_fixture.h"
#include "devices/drive_list.h"
#include "devices/ui/drivesPopupController.h"
#include "failing_card.h"
#include "imaging/imaging_target.h"
#include "imaging/ui/imagingJob.h"
#include "scan/ui/scanJob.h"
#include "screenshot.h"
#include "store/store_room.h"
#include "support/choose_drive.h"
#include "support/packed_card.h"
#include "ui_scanOptionsPageView.h"
#include "views/imagingStrip.h"

using namespace testSupport;

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kCardSectors = 3000;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Two photos near the start, then filler that starts no file, to the card's end: a bad sector
// read as zeros shows in the image.
fs::path writeCard(const fs::path& path) {
    writePackedCard(path,
                    {bytesOfFile(fs::path(KELVARION_FIXTURES_DIR) / "jpg/ia-Canon_40D.jpg"),
                     bytesOfFile(fs::path(KELVARION_FIXTURES_DIR) / "jpg/ia-Fujifilm_FinePix_E500.jpg")},
                    {.sectors = kCardSectors, .filler = 'K'});
    return path;
}

std::string zeroed(std::string bytes, const std::set<std::uint64_t>& sectors) {
    for (std::uint64_t s : sectors)
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(s * kSector), kSector, '\0');
    return bytes;
}

std::set<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
    std::set<std::uint64_t> sectors;
    for (std::uint64_t s = first; s <= last; ++s) sectors.insert(s);
    return sectors;
}

// Lists device as a physical drive, beside the system's drives and the added images.
void listAsPhysicalDrive(controller& c, const fs::path& device) {
    c.drives().setDriveSource([device](const std::vector<std::string>& images) {
        DriveList list = findVolumes(images);
        list.items.push_back({loc(kPhysicalDrivesKey), -1, false, true});
        list.items.push_back({"  failing card", static_cast<int>(list.volumes.size()), true, false});
        list.volumes.push_back({"failing card", device.string(), true});
        return list;
    });
    c.findVolumes();
}

std::string chosenPath(controller& c) {
    const int tag = selectedDriveTag(c.scanOptionsPage().drivesPopup);
    return tag >= 0 && tag < static_cast<int>(probe(c).volumes().size()) ? probe(c).volumes()[tag].path : std::string();
}

template <typename T>
T* widget(controller& c, const char* name) {
    return c.window()->findChild<T*>(name);
}

// The strip as drawn, and the colour of the column that shows a sector of the card.
struct DrawnStrip {
    QImage picture;
    QColor at(std::uint64_t sector) const {
        const int inside = picture.width() - 2;
        const int x = 1 + static_cast<int>(sector * static_cast<std::uint64_t>(inside) / kCardSectors);
        return picture.pixelColor(x, picture.height() / 2);
    }
    // Every column drawn as bad stands for sectors within first..last.
    bool badOnlyWithin(std::uint64_t first, std::uint64_t last) const {
        const int inside = picture.width() - 2;
        for (int x = 1; x <= inside; ++x) {
            if (picture.pixelColor(x, picture.height() / 2) != imagingStrip::colourOf(StripCell::bad)) continue;
            const std::uint64_t from =
                static_cast<std::uint64_t>(x - 1) * kCardSectors / static_cast<std::uint64_t>(inside);
            const std::uint64_t to = static_cast<std::uint64_t>(x) * kCardSectors / static_cast<std::uint64_t>(inside);
            if (to < first || from > last) return false;
        }
        return true;
    }
    bool shows(StripCell cell) const {
        for (int x = 1; x < picture.width() - 1; ++x)
            if (picture.pixelColor(x, picture.height() / 2) == imagingStrip::colourOf(cell)) return true;
        return false;
    }
};

DrawnStrip drawnStrip(controller& c) { return {widget<imagingStrip>(c, "imagingMapStrip")->grab().toImage()}; }

}  // namespace

class ImagingPageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ControllerFixture> f;
    fs::path scratch;
    fs::path saved;  // the destination of the scan

    fs::path openToUser;  // a folder outside the test's own, for the scan's destination

    controller& c() { return *f->ctrl; }

    // As pkexec starts the window for user: the destination of the scan, and the folder the
    // test images into (openToUser/"images"), are then folders of theirs.
    void actForUser(const passwd& user) {
        char name[] = "/tmp/kelvarion-imaging-XXXXXX";
        QVERIFY(mkdtemp(name));
        openToUser = name;
        saved = openToUser / "saved";
        fs::create_directories(saved);
        QCOMPARE(::chmod(openToUser.c_str(), 0755), 0);
        fs::create_directories(openToUser / "images");
        for (const fs::path& folder : {saved, openToUser / "images"})
            QCOMPARE(::chown(folder.c_str(), user.pw_uid, user.pw_gid), 0);
        qputenv("PKEXEC_UID", QByteArray::number(user.pw_uid));
    }

    // On the options page, the card chosen, imaging asked for into image.
    void askForImage(const fs::path& device, const fs::path& image) {
        listAsPhysicalDrive(c(), device);
        QVERIFY(chooseDrive(c(), device, ListedAs::physicalDrive));
        c().goToStage(1);
        probe(c()).tabs()->setCurrentIndex(1);
        c().scanOptionsPage().destFolderField->setText(QString::fromStdString(saved.string()));
        auto* box = widget<QCheckBox>(c(), "imageFirstBox");
        QVERIFY(box->isEnabled());
        box->setChecked(true);
        widget<QLineEdit>(c(), "imagePathField")->setText(QString::fromStdString(image.string()));
    }

private slots:
    void init() {
        f = std::make_unique<ControllerFixture>();
        scratch = fs::path(f->dir.path().toStdString()) / "cards";
        saved = fs::path(f->dir.path().toStdString()) / "saved";
        fs::create_directories(scratch);
        fs::create_directories(saved);
        // A sector that fails is not tried again: the tests need not wait for retries.
        qputenv("KELVARION_READ_RETRIES", "0");
    }
    void cleanup() {
        f.reset();
        qunsetenv("KELVARION_READ_RETRIES");
        qunsetenv("PKEXEC_UID");
        std::error_code ignored;
        if (!openToUser.empty()) fs::remove_all(openToUser, ignored);
        openToUser.clear();
    }

    // The offer is for a physical drive only, and its chooser opens in the user's home.
    void theOfferIsForAPhysicalDriveAndChoosesInTheHome() {
        const fs::path card = writeCard(scratch / "card.img");
        listAsPhysicalDrive(c(), card);
        // The same file also as a disk image.
        const auto listed = c().drives().imageChosen(QString::fromStdString(card.string()));
        QVERIFY(listed);
        probe(c()).volumes() = *listed;
        c().scanOptionsPage().drivesPopup->setCurrentIndex(0);
        auto* box = widget<QCheckBox>(c(), "imageFirstBox");
        QVERIFY(!box->isEnabled());  // the prompt
        QVERIFY(chooseDrive(c(), card, ListedAs::physicalDrive));
        QVERIFY(box->isEnabled());
        box->setChecked(true);
        auto* field = widget<QLineEdit>(c(), "imagePathField");
        QVERIFY(field->isEnabled());
        QCOMPARE(fs::path(field->text().toStdString()).parent_path(), f->home);  // a new name in the home
        QVERIFY(!fs::exists(field->text().toStdString()));

        widget<QPushButton>(c(), "imagePathBtn")->click();
        QFileDialog* picker = probe(c()).imaging()->picker();
        QVERIFY(picker);
        QCOMPARE(fs::path(picker->directory().absolutePath().toStdString()), f->home);
        QCOMPARE(picker->acceptMode(), QFileDialog::AcceptSave);
        const fs::path chosen = f->home / "my card.img";
        picker->selectFile(QString::fromStdString(chosen.string()));
        static_cast<QDialog*>(picker)->accept();
        QCOMPARE(field->text().toStdString(), chosen.string());

        // A disk image is a copy already: no offer, and the box lets go.
        QVERIFY(chooseDrive(c(), card, ListedAs::diskImage));
        QVERIFY(!box->isEnabled());
        QVERIFY(!box->isChecked());
        QVERIFY(!probe(c()).imaging()->wanted());
    }

    // The card is imaged from the window: the page shows the bad area in its strip, the image
    // holds the card with the bad sectors zero and belongs to the user, and the wizard goes on
    // to scan the image, which is listed and chosen.
    void aFailingCardIsImagedThenTheImageIsScanned() {
        const fs::path source = writeCard(scratch / "card.img");
        const std::set<std::uint64_t> bad = range(2000, 2299);
        FailingCard card(scratch, source, {"--bad=2000-2299"});
        if (card.skipReason()) QSKIP(card.skipReason()->c_str());
        // Run as root for another user (as pkexec starts the window), the image and map are
        // that user's, in a folder of theirs.
        const passwd* nobody = ::geteuid() == 0 ? getpwnam("nobody") : nullptr;
        const uid_t user = nobody ? nobody->pw_uid : ::getuid();
        if (nobody) actForUser(*nobody);
        const fs::path image = (nobody ? openToUser / "images" : f->home) / "card copy.img";
        askForImage(card.device(), image);

        QSignalSpy imaged(probe(c()).imaging(), &imagingJob::ended);
        QSignalSpy scanned(probe(c()).job(), &scanJob::ended);
        probe(c()).nextButton()->click();
        QCOMPARE(probe(c()).tabs()->currentWidget()->objectName(), QString("imagingPage"));
        QVERIFY(probe(c()).imaging()->isRunning());
        QVERIFY(!probe(c()).nextButton()->isEnabled());
        QVERIFY(!probe(c()).backButton()->isEnabled());
        QVERIFY(imaged.wait(60000));

        // The image is whole, listed and chosen, and its scan has begun.
        QCOMPARE(chosenPath(c()), image.string());
        QCOMPARE(c().currentStage(), 2);
        QVERIFY(scanned.count() > 0 || scanned.wait(60000));
        QCOMPARE(probe(c()).tableData().count(), std::size_t{2});

        const DrawnStrip strip = drawnStrip(c());
        QCOMPARE(strip.at(2150), imagingStrip::colourOf(StripCell::bad));
        QCOMPARE(strip.at(500), imagingStrip::colourOf(StripCell::finished));
        QCOMPARE(strip.at(2900), imagingStrip::colourOf(StripCell::finished));
        QVERIFY(!strip.shows(StripCell::untried));
        QVERIFY(strip.badOnlyWithin(2000, 2299));

        QCOMPARE(readAll(image), zeroed(readAll(source), bad));
        struct stat info {};
        for (const fs::path& file : {image, defaultMapPath(image)}) {
            QCOMPARE(::stat(file.c_str(), &info), 0);
            QCOMPARE(info.st_uid, user);
            QCOMPARE(info.st_mode & 0777, 0600u);
        }
        const std::vector<std::string> told = drainAlerts(c());
        QVERIFY(std::any_of(told.begin(), told.end(), [](const std::string& text) {
            return text.find("300 " + loc("imaging_unread")) != std::string::npos;
        }));
    }

    // Stop keeps the image and its map; the same drive and image again offer to go on, Cancel
    // changes nothing, OK goes on to a whole image as one run gives.
    void aStoppedImageIsOfferedToGoOn() {
        const fs::path source = writeCard(scratch / "card.img");
        const std::set<std::uint64_t> bad = range(300, 599);
        // A bad area first, then a slow rest: the copy is still under way once the area shows.
        FailingCard card(scratch, source, {"--bad=300-599", "--slow=1024-2999", "--delay-ms=200"});
        if (card.skipReason()) QSKIP(card.skipReason()->c_str());
        const fs::path image = f->home / "card copy.img";
        const fs::path map = defaultMapPath(image);
        askForImage(card.device(), image);

        QSignalSpy imaged(probe(c()).imaging(), &imagingJob::ended);
        probe(c()).nextButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(drawnStrip(c()).shows(StripCell::bad), 30000);
        QVERIFY(probe(c()).imaging()->isRunning());
        QVERIFY(drawnStrip(c()).shows(StripCell::untried));
        QVERIFY(drawnStrip(c()).badOnlyWithin(300, 599));
        snapshot(c().window(), "imaging-page");
        widget<QPushButton>(c(), "imagingStopBtn")->click();
        QVERIFY(imaged.wait(30000));

        QCOMPARE(c().currentStage(), 1);
        QCOMPARE(probe(c()).tabs()->currentIndex(), 1);
        QVERIFY(c().currentAlert());
        QVERIFY(c().currentAlert()->text().toStdString().find(loc("imaging_stopped")) != std::string::npos);
        QVERIFY(c().currentAlert()->text().toStdString().find(map.string()) != std::string::npos);
        drainAlerts(c());
        QVERIFY(fs::exists(image));
        const std::string stoppedMap = readAll(map);
        QVERIFY(stoppedMap.find(" ?\n") != std::string::npos);  // still to try

        // The same drive and image again: the question, and Cancel leaves both as they are.
        QVERIFY(chooseDrive(c(), card.device(), ListedAs::physicalDrive));
        widget<QCheckBox>(c(), "imageFirstBox")->setChecked(true);
        QCOMPARE(probe(c()).imaging()->imagePath(), image);
        probe(c()).nextButton()->click();
        QVERIFY(c().currentAlert());
        QVERIFY(c().currentAlert()->text().toStdString().find(loc("imaging_resume")) != std::string::npos);
        QVERIFY(answerAlert(c(), "Cancel"));
        QVERIFY(!probe(c()).imaging()->isRunning());
        QCOMPARE(c().currentStage(), 1);
        QCOMPARE(readAll(map), stoppedMap);

        probe(c()).nextButton()->click();
        QVERIFY(answerAlert(c(), "OK"));
        QVERIFY(probe(c()).imaging()->isRunning());
        QVERIFY(imaged.wait(60000));
        QCOMPARE(chosenPath(c()), image.string());
        QCOMPARE(c().currentStage(), 2);
        QCOMPARE(readAll(image), zeroed(readAll(source), bad));
        const std::string whole = readAll(map);
        QVERIFY(whole.find(" ?\n") == std::string::npos && whole.find(" /\n") == std::string::npos);
        QSignalSpy scanned(probe(c()).job(), &scanJob::ended);
        QVERIFY(!probe(c()).job()->isRunning() || scanned.wait(60000));
    }

    // A card pulled out part-way: told as a failure, the image and its map are kept for another
    // run, and the wizard stays on the options page with nothing scanned.
    void aPulledCardIsToldAsAFailureAndItsImageKept() {
        const fs::path source = writeCard(scratch / "card.img");
        // Pulled after the card's fingerprint (32 sampled sectors) and 12 chunks.
        FailingCard card(scratch, source, {"--unplug-after=44"});
        if (card.skipReason()) QSKIP(card.skipReason()->c_str());
        const fs::path image = f->home / "card copy.img";
        askForImage(card.device(), image);
        QSignalSpy imaged(probe(c()).imaging(), &imagingJob::ended);
        probe(c()).nextButton()->click();
        QVERIFY(imaged.wait(60000));
        QMessageBox* box = c().currentAlert();
        QVERIFY(box);
        QCOMPARE(box->icon(), QMessageBox::Warning);  // the failure type
        QVERIFY(box->text().toStdString().find(loc("imaging_failed")) != std::string::npos);
        QVERIFY(box->text().toStdString().find(defaultMapPath(image).string()) != std::string::npos);
        QCOMPARE(c().currentStage(), 1);
        QCOMPARE(probe(c()).tabs()->currentIndex(), 1);
        QCOMPARE(chosenPath(c()), card.device().string());
        QVERIFY(!probe(c()).job()->isRunning());
        QVERIFY(fs::exists(image));
        QVERIFY(readAll(defaultMapPath(image)).find(" ?\n") != std::string::npos);
    }

    // The disk of the image fills while the copy runs, before the map's first save: the
    // failure says that the map could not be saved, what it still says, and what a new run
    // reads again.
    void aFullDiskIsToldWithWhatTheMapStillSays() {
        if (::geteuid() != 0) QSKIP("needs root to mount a tmpfs");
        const fs::path source = writeCard(scratch / "card.img");
        FailingCard card(scratch, source, {"--slow=0-2999", "--delay-ms=50"});
        if (card.skipReason()) QSKIP(card.skipReason()->c_str());
        const fs::path disk = scratch / "disk";
        fs::create_directories(disk);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) QSKIP("cannot mount a tmpfs");
        const fs::path image = disk / "copy.img";
        askForImage(card.device(), image);
        QSignalSpy imaged(probe(c()).imaging(), &imagingJob::ended);
        probe(c()).nextButton()->click();
        // Part of the card copied, before the map's first save.
        const auto copied = [&] {
            struct stat info {};
            return ::stat(image.c_str(), &info) == 0 && info.st_blocks * 512 >= 256 << 10;
        };
        QTRY_VERIFY_WITH_TIMEOUT(copied(), 30000);
        const int filler = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const std::string block(1 << 16, 'f');
        while (::write(filler, block.data(), block.size()) > 0) {}
        while (::write(filler, block.data(), 1) > 0) {}
        ::close(filler);
        const bool ended = imaged.wait(60000);
        const std::string told = c().currentAlert() ? c().currentAlert()->text().toStdString() : std::string();
        ::umount2(disk.c_str(), MNT_DETACH);
        QVERIFY(ended);
        QVERIFY2(told.find(loc("imaging_failed")) != std::string::npos, told.c_str());
        QVERIFY2(told.find("the map " + defaultMapPath(image).string() + " could not be saved") != std::string::npos,
                 told.c_str());
        QVERIFY2(told.find("it still says 0 sectors copied") != std::string::npos, told.c_str());
        QCOMPARE(c().currentStage(), 1);
    }

    // Refusals are told as failures, on the options page, and leave no image or map behind
    // (nor change a file that was there).
    void aRefusedImageIsToldAndNothingIsMade_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("the drive itself as the image") << "same drive";
        QTest::newRow("too little room for the image") << "no room";
        QTest::newRow("a file of the user's that no map names") << "taken";
        QTest::newRow("a folder its user cannot write") << "not the user's";
    }
    void aRefusedImageIsToldAndNothingIsMade() {
        QFETCH(QString, what);
        // A plain file as the drive: the checks read nothing of it.
        fs::path source = writeCard(scratch / "card.img");
        fs::path image = f->home / "copy.img";
        std::string told;
        if (what == "same drive") {
            image = source;
            told = "lies on the drive being imaged";
        } else if (what == "no room") {
            const auto room = storeRoomOf(f->home);
            QVERIFY(room);
            fs::resize_file(source, (room->availableBytes / kSector + (1 << 21)) * kSector);  // sparse
            told = "choose a place with more room";
        } else if (what == "taken") {
            std::ofstream(image) << "the user's own file";
            told = "no map names it";
        } else {
            // Root's own folder: the window, elevated, could write there; its user could not.
            const passwd* nobody = ::geteuid() == 0 ? getpwnam("nobody") : nullptr;
            if (!nobody) QSKIP("needs root and the user nobody");
            actForUser(*nobody);
            image = f->home / "root only" / "copy.img";
            fs::create_directories(image.parent_path());
            QCOMPARE(::chmod(image.parent_path().c_str(), 0700), 0);
            told = image.parent_path().string() + " " + loc("dest_no_access") + " nobody";
        }
        const bool imageWasThere = what == "taken" || what == "same drive";
        const std::string before = imageWasThere ? readAll(image) : std::string();
        askForImage(source, image);
        probe(c()).nextButton()->click();
        QMessageBox* box = c().currentAlert();
        QVERIFY(box);
        QCOMPARE(box->icon(), QMessageBox::Warning);  // the failure type
        QVERIFY2(box->text().toStdString().find(told) != std::string::npos, qPrintable(box->text()));
        QVERIFY(box->text().toStdString().find(loc("imaging_refused")) != std::string::npos);
        drainAlerts(c());
        QVERIFY(!probe(c()).imaging()->isRunning());
        QCOMPARE(c().currentStage(), 1);
        QCOMPARE(probe(c()).tabs()->currentIndex(), 1);
        QVERIFY(probe(c()).nextButton()->isEnabled());
        QVERIFY(!fs::exists(defaultMapPath(image)));
        if (imageWasThere)
            QCOMPARE(readAll(image), before);
        else
            QVERIFY(!fs::exists(image));
        std::vector<fs::path> left;
        for (const auto& entry : fs::recursive_directory_iterator(f->home)) left.push_back(entry.path());
        const std::vector<fs::path> made = what == "taken"            ? std::vector<fs::path>{image}
                                           : what == "not the user's" ? std::vector<fs::path>{image.parent_path()}
                                                                      : std::vector<fs::path>{};
        QCOMPARE(left, made);
    }
};

QTEST_MAIN(ImagingPageTest)
#include "test_imaging_page.moc"
