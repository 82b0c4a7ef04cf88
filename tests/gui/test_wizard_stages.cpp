// The wizard's stage machine: buttons and step indicators per stage, the check before a
// scan, Back, the delayed transfer and the new cycle.
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "controller_fixture.h"
#include "devices/ui/drivesPopupController.h"
#include "failing_card.h"
#include "platform/home_path.h"
#include "results/destination.h"
#include "results/ui/transferPage.h"
#include "scan/found_file_record.h"
#include "scan/ui/scanJob.h"
#include "screenshot.h"
#include "support/choose_drive.h"
#include "ui_scanOptionsPageView.h"
#include "views/stepView.h"

using testSupport::chooseDrive;

namespace {

// Reads the five indicators in page order. The values the tests expect are 2 for a stage already
// passed, 1 for the current one and 0 for one still ahead, so stage 2 reads {2, 2, 1, 0, 0}.
std::vector<int> steps(controller& c) {
    return {probe(c).aStage()->getPassed(), probe(c).bStage()->getPassed(), probe(c).cStage()->getPassed(),
            probe(c).dStage()->getPassed(), probe(c).eStage()->getPassed()};
}

// Makes an image of the given size in the test's own folder. The stream is opened and closed first
// because resize_file needs a file that already exists; growing the file then adds a hole, so even
// a size of gigabytes takes almost no disk space.
fs::path zeroImage(const QTemporaryDir& dir, const std::string& name, std::uintmax_t size) {
    fs::path path = fs::path(dir.path().toStdString()) / name;
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);  // sparse: reads as zeros
    return path;
}

// Whether the drive opens for reading: the check before a scan tells a drive by what it opens.
bool opens(const std::string& device) {
    // An empty name, which deviceNodeOf gives when it finds no device, counts as not opening.
    // O_NONBLOCK keeps the open from waiting on a device that is not ready.
    const int fd = device.empty() ? -1 : open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// The device node of the block device that holds path, or empty when it has none.
std::string deviceNodeOf(const fs::path& path) {
    // Goes from the file to its file system's device number and from there to the kernel's uevent
    // entry. For device 8:1 it reads /sys/dev/block/8:1/uevent, and a line DEVNAME=sda1 gives
    // /dev/sda1. The path has to exist, since stat is what supplies the number.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    std::ifstream uevent("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) +
                         "/uevent");
    // A file system without a block device, such as tmpfs, has no entry under /sys/dev/block. The
    // stream then fails to open, the loop body never runs and the result is empty, which the
    // callers turn into a skip.
    for (std::string line; std::getline(uevent, line);)
        if (line.starts_with("DEVNAME=")) return "/dev/" + line.substr(8);
    return {};
}

// Adds a row to the results table only; no file is made in the store, so a test that needs one
// writes it itself. Numbers follow the row count: the first record gets 1, the next 2.
void addRecord(controller& c, const std::string& name) {
    FoundFileRecord r;
    r.number = static_cast<int>(probe(c).tableData().count()) + 1;
    r.filename = name;
    r.extension = "JPG";
    probe(c).tableData().append(r);
}

}  // namespace

// Each test function builds its own ControllerFixture, so no stage, table row or chosen type
// carries over. Many tests jump to a stage with goToStage and set the page's tab or the scan flag
// through probe(c), instead of walking through the wizard. Alerts do not block: they stay open
// until drainAlerts or answerAlert deals with them.
class WizardStagesTest : public QObject {
    Q_OBJECT
private slots:
    // One row per stage. The last stage is the exception in the indicators: it shows itself as 2
    // and not as 1, because nothing follows it. It is also the only row whose Next button reads
    // "finish", and stage 0 is the only one without Back.
    void buttonsAndStepsPerStage_data() {
        QTest::addColumn<int>("stage");
        QTest::addColumn<std::vector<int>>("indicators");
        QTest::addColumn<std::string>("nextKey");
        QTest::addColumn<bool>("backEnabled");
        QTest::newRow("0") << 0 << std::vector<int>{1, 0, 0, 0, 0} << std::string("next") << false;
        QTest::newRow("1") << 1 << std::vector<int>{2, 1, 0, 0, 0} << std::string("next") << true;
        QTest::newRow("2") << 2 << std::vector<int>{2, 2, 1, 0, 0} << std::string("next") << true;
        QTest::newRow("3") << 3 << std::vector<int>{2, 2, 2, 1, 0} << std::string("next") << true;
        QTest::newRow("4") << 4 << std::vector<int>{2, 2, 2, 2, 2} << std::string("finish") << true;
    }
    void buttonsAndStepsPerStage() {
        QFETCH(int, stage);
        QFETCH(std::vector<int>, indicators);
        QFETCH(std::string, nextKey);
        QFETCH(bool, backEnabled);
        ControllerFixture f;
        controller& c = *f.ctrl;
        // Disabled first, so that finding the button enabled below proves manageButtons switched
        // it on and did not merely leave it alone.
        probe(c).nextButton()->setEnabled(false);
        c.goToStage(stage);
        c.manageButtons();
        QCOMPARE(steps(c), indicators);
        QCOMPARE(probe(c).nextButton()->text().toStdString(), loc(nextKey.c_str()));
        QVERIFY(probe(c).nextButton()->isEnabled());
        QCOMPARE(probe(c).backButton()->isEnabled(), backEnabled);

        // While a scan runs, Next keeps its state.
        probe(c).nextButton()->setEnabled(false);
        // The flag alone stands for a running scan here; no job is started. With it set,
        // manageButtons has to leave the disabled Next as it is, where the same call enabled it a
        // moment ago.
        probe(c).action() = true;
        c.manageButtons();
        QVERIFY(!probe(c).nextButton()->isEnabled());
        // No scan stands behind the flag, so it is cleared by hand before the fixture is
        // destroyed.
        probe(c).action() = false;
    }

    void stepsIgnoreAStageOutOfRange() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        c.goToStage(2);
        c.manageSteps();
        // 5 and -1 are the nearest values on either side of the valid range 0 to 4. The indicators
        // have to keep the picture of stage 2, the last valid one, and must not be read or written
        // past their ends.
        for (int bad : {5, -1}) {
            c.goToStage(bad);
            c.manageSteps();
            QCOMPARE(steps(c), (std::vector<int>{2, 2, 1, 0, 0}));
        }
    }

    void nextDoesNothingWhileAScanRuns() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        c.goToStage(2);
        // Stage number and shown tab are set separately, so that both have a known value to be
        // compared with after nextStage.
        probe(c).tabs()->setCurrentIndex(2);
        probe(c).nextButton()->setEnabled(false);
        probe(c).action() = true;
        c.nextStage();
        QCOMPARE(c.currentStage(), 2);
        QCOMPARE(probe(c).tabs()->currentIndex(), 2);
        QVERIFY(!c.currentAlert());
        QVERIFY(!probe(c).nextButton()->isEnabled());
        probe(c).action() = false;
    }

    // The scan is asked what the options page shows: the chosen drive and its title, the
    // types' summary and records, the destination as typed; no drive chosen gives none.
    void theScanRequestIsWhatTheOptionsPageShows() {
        QTemporaryDir images;
        const fs::path image = zeroImage(images, "card.img", 512 * 64);
        ControllerFixture f({image.string()});
        controller& c = *f.ctrl;
        // Asked before a drive is chosen: the request can be made at that point too, and its empty
        // path is what tells that no drive is set.
        QCOMPARE(c.scanRequest().volume.path, std::string());
        QVERIFY(chooseDrive(c, image.string()));
        c.setTypes({"MOV", "JPG"});
        // The request has to carry this text with its "~" unexpanded; turning it into a real
        // folder is left to a later step.
        c.scanOptionsPage().destFolderField->setText("~/Pictures/saved");
        const ScanRequest request = c.scanRequest();
        QCOMPARE(request.volume.path, image.string());
        QCOMPARE(request.driveTitle, c.scanOptionsPage().drivesPopup->currentText().toStdString());
        QVERIFY(request.driveTitle.find("card.img") != std::string::npos);
        // The summary keeps the order in which the types were given, MOV before JPG, and joins
        // them with a bare comma.
        QCOMPARE(request.typesTitle, std::string("MOV,JPG"));
        QCOMPARE(request.destination, std::string("~/Pictures/saved"));
        // Checked before the loop below, which would pass without testing anything on an empty
        // list.
        QVERIFY(!request.types.empty());
        QCOMPARE(request.types, probe(c).choosenFileTypes());
        for (const FormatRecord& record : request.types)
            QVERIFY(record.extension == "MOV" || record.extension == "JPG");
    }

    void noDriveAndNoDestinationGiveBothAlerts() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        // The first click only leads from the welcome page to the options page and checks nothing.
        // The second click, on the options page, runs the check before a scan.
        probe(c).nextButton()->click();
        QCOMPARE(c.currentStage(), 1);
        QCOMPARE(probe(c).tabs()->currentIndex(), 1);
        QVERIFY(probe(c).backButton()->isEnabled());
        // The field comes filled in with a default folder, so it has to be emptied to get the
        // second alert.
        c.scanOptionsPage().destFolderField->clear();
        probe(c).nextButton()->click();
        // Both faults are reported from one click, the drive first. A check that stopped at the
        // first fault would give only one alert.
        QCOMPARE(drainAlerts(c), (std::vector<std::string>{loc("choose_drive_please"), loc("dest_name_empty")}));
        QCOMPARE(c.currentStage(), 1);
        QCOMPARE(probe(c).tabs()->currentIndex(), 1);
        QCOMPARE(steps(c), (std::vector<int>{2, 1, 0, 0, 0}));
    }

    // The destination is still made when the drive is missing; only the drive is refused.
    void noDriveWithAGoodDestination() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        // The destination field is left at its prefilled folder, so the missing drive is the only
        // thing to refuse.
        c.goToStage(1);
        c.nextStage();
        QCOMPARE(drainAlerts(c), std::vector<std::string>{loc("choose_drive_please")});
        QCOMPARE(c.currentStage(), 1);
        QVERIFY(fs::is_directory(c.scanOptionsPage().destFolderField->text().toStdString()));
    }

    void unusableDestination() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        const fs::path blocker = fs::path(f.dir.path().toStdString()) / "blocker";
        std::ofstream(blocker) << "a file";
        // Two ways to meet a file where a folder is needed: as the parent of the destination and
        // as the destination itself. Both have to end in the same ENOTDIR report.
        for (const fs::path& dest : {blocker / "sub", blocker}) {
            c.goToStage(1);
            c.scanOptionsPage().destFolderField->setText(QString::fromStdString(dest.string()));
            c.nextStage();
            // The alert is put together from a text, the quoted path, a second text, the system's
            // message and its number. On Linux the end reads "Not a directory (20)".
            const std::string expected = loc("ignoring_cache") + " \"" + dest.string() + "\" " +
                                         loc("ignoring_cache2") + " " + std::strerror(ENOTDIR) + " (" +
                                         std::to_string(ENOTDIR) + ")";
            QCOMPARE(drainAlerts(c), (std::vector<std::string>{loc("choose_drive_please"), expected}));
            QCOMPARE(c.currentStage(), 1);
        }
        // The user's file must survive the attempt; it may not be replaced by a folder.
        QVERIFY(fs::is_regular_file(blocker));
    }

    // Run for the user nobody (as pkexec would), the wizard refuses a folder that nobody
    // cannot enter (here behind root's closed folder, also through a link), makes nothing
    // where nobody may not make a folder, and makes the missing folders in one of nobody's
    // own as nobody.
    void aDestinationTheInvokingUserCannotUseIsRefused() {
        if (geteuid() != 0) QSKIP("needs root to act as another user");
        const passwd* nobody = getpwnam("nobody");
        if (!nobody) QSKIP("no user nobody");
        QTemporaryDir images;
        const fs::path image = zeroImage(images, "card.img", 4096);
        ControllerFixture f({image.string()});
        controller& c = *f.ctrl;
        char name[] = "/tmp/kelvarion-dest-XXXXXX";
        const fs::path open = mkdtemp(name);
        // mkdtemp makes the folder with mode 0700, which only root could enter. It is opened up so
        // that nobody can pass through it; otherwise the folder "own" would be refused as well and
        // the test could not tell the cases apart.
        chmod(open.c_str(), 0755);
        // Gone and forgotten whatever the outcome.
        const std::shared_ptr<void> cleanUp(nullptr, [&open](void*) {
            // A shared_ptr made with a deleter runs it even for a null pointer, so this also
            // happens when a failed check returns early. The variable belongs to the whole
            // process: left set, it would make the tests that follow act for nobody too.
            qunsetenv("PKEXEC_UID");
            std::error_code ignored;
            fs::remove_all(open, ignored);
        });
        const fs::path closed = open / "closed", own = open / "own";
        fs::create_directories(closed / "inside");
        // The outer folder is closed while the inner one is open to all. The inner folder's own
        // mode would therefore allow writing, and only a check of the whole way to it finds the
        // refusal.
        chmod(closed.c_str(), 0700);
        chmod((closed / "inside").c_str(), 0777);
        fs::create_directory_symlink(closed / "inside", open / "link");
        fs::create_directories(own);
        QCOMPARE(chown(own.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        // pkexec passes the id of the user who called it in this variable, as a decimal number.
        qputenv("PKEXEC_UID", QByteArray::number(nobody->pw_uid));

        // Folders that exist but cannot be reached get a message of their own, which names the
        // user. The second path is a link in an open folder, so it is the link's target that has
        // to be judged.
        for (const fs::path& dest : {closed / "inside", open / "link"}) {
            c.goToStage(1);
            QVERIFY(chooseDrive(c, image.string()));
            c.scanOptionsPage().destFolderField->setText(QString::fromStdString(dest.string()));
            c.nextStage();
            const std::string expected = loc("ignoring_cache") + " \"" + dest.string() + "\" " + loc("dest_no_access") +
                                         " nobody. " + loc("dest_no_access2") + " " + std::strerror(EACCES) + " (" +
                                         std::to_string(EACCES) + ")";
            QCOMPARE(drainAlerts(c), std::vector<std::string>{expected});
            QCOMPARE(c.currentStage(), 1);
        }
        // Folders that would have to be made first get the general message with EACCES instead.
        // The third one has a parent with mode 0777, yet it fails too, because the way there leads
        // through the closed folder. The drive stays chosen from the loop above, so no second
        // alert is expected.
        for (const fs::path& dest : {closed / "new", closed / "new" / "deeper", closed / "inside" / "new"}) {
            c.goToStage(1);
            c.scanOptionsPage().destFolderField->setText(QString::fromStdString(dest.string()));
            c.nextStage();
            const std::string expected = loc("ignoring_cache") + " \"" + dest.string() + "\" " +
                                         loc("ignoring_cache2") + " " + std::strerror(EACCES) + " (" +
                                         std::to_string(EACCES) + ")";
            QCOMPARE(drainAlerts(c), std::vector<std::string>{expected});
            QCOMPARE(c.currentStage(), 1);
        }
        // The test runs as root, which could have made these folders, so their absence shows that
        // the attempt was made with nobody's rights.
        QVERIFY(!fs::exists(closed / "new"));
        QVERIFY(fs::is_empty(closed / "inside"));

        const fs::path made = own / "new" / "folder";
        c.scanOptionsPage().destFolderField->setText(QString::fromStdString(made.string()));
        c.nextStage();
        QCOMPARE(c.currentStage(), 2);
        // Both new levels are looked at, not just the last one: a parent made as root would leave
        // the user with a folder they cannot manage.
        for (const fs::path& folder : {own / "new", made}) {
            struct stat status {};
            QCOMPARE(stat(folder.c_str(), &status), 0);
            QCOMPARE(status.st_uid, nobody->pw_uid);
        }
        // This destination was accepted, so a real scan is running. It has to end before the
        // clean-up removes the folder it may write to.
        QTRY_VERIFY_WITH_TIMEOUT(!probe(c).job()->isRunning(), 10000);
        drainAlerts(c);
    }

    void destinationOnTheScannedDriveIsRefused() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        const fs::path dest = fs::path(f.dir.path().toStdString()) / "saved";
        const std::string device = deviceNodeOf(f.dir.path().toStdString());
        if (!opens(device)) QSKIP("the temporary folder lies on no block device that opens here");
        DriveList list;
        // The popup is filled by hand: a prompt, a heading and one drive. The number in each item
        // is its place in list.volumes, or -1 where it stands for no drive, so popup row 2 leads
        // to volume 0.
        list.items = {{"prompt", -1, true, false}, {"heading", -1, false, true}, {"  disk", 0, true, false}};
        list.volumes = {{"disk", device}};
        renderDriveList(c.scanOptionsPage().drivesPopup, list);
        // renderDriveList is given only the popup and the list, so the controller's own volumes
        // are set to match; the chosen row would otherwise point into a different list.
        probe(c).volumes() = list.volumes;
        c.scanOptionsPage().drivesPopup->setCurrentIndex(2);
        c.scanOptionsPage().destFolderField->setText(QString::fromStdString(dest.string()));
        // Neither answer may lead past this warning: with OK as with Cancel the wizard stays on
        // the options page and no scan starts.
        for (const char* answer : {"OK", "Cancel"}) {
            c.goToStage(1);
            probe(c).tabs()->setCurrentIndex(1);
            c.nextStage();
            QMessageBox* box = c.currentAlert();
            QVERIFY(box);
            QCOMPARE(box->text().toStdString(), loc("dest_warning"));
            QVERIFY(alertButton(box, "Cancel"));
            QVERIFY(answerAlert(c, answer));
            QVERIFY(!c.currentAlert());
            QCOMPARE(c.currentStage(), 1);
            QCOMPARE(probe(c).tabs()->currentIndex(), 1);
            QVERIFY(!probe(c).action());
        }
    }

    // The destination is elsewhere, but the temporary store lies on the drive to be scanned.
    void aTemporaryStoreOnTheScannedDriveIsRefused() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        // The device is taken from the store's parent, since the store folder itself need not
        // exist yet and stat would then fail.
        const std::string device = deviceNodeOf(f.store.parent_path());
        if (!opens(device)) QSKIP("the temporary folder lies on no block device that opens here");
        // /dev/shm is a file system in memory without a block device, so the destination cannot be
        // on the scanned drive and only the store can be the reason for the refusal.
        QTemporaryDir elsewhere("/dev/shm/kelvarion-dest-XXXXXX");
        if (!elsewhere.isValid()) QSKIP("no /dev/shm here");
        DriveList list;
        list.items = {{"prompt", -1, true, false}, {"heading", -1, false, true}, {"  disk", 0, true, false}};
        list.volumes = {{"disk", device}};
        renderDriveList(c.scanOptionsPage().drivesPopup, list);
        probe(c).volumes() = list.volumes;
        c.scanOptionsPage().drivesPopup->setCurrentIndex(2);
        c.scanOptionsPage().destFolderField->setText(elsewhere.path());
        c.goToStage(1);
        probe(c).tabs()->setCurrentIndex(1);
        c.nextStage();
        // The alert names the folder that holds the store, not the store itself.
        QCOMPARE(drainAlerts(c),
                 (std::vector<std::string>{loc("store_on_source") + " " + f.store.parent_path().string()}));
        QCOMPARE(c.currentStage(), 1);
        QVERIFY(!probe(c).action());
    }

    // A destination inside a file system on a loop device is refused whatever name the chosen
    // drive has: the device under another spelling, a link, a second node, or its image
    // through a hard link or a bind mount.
    void aDestinationOnTheScannedDriveIsRefusedUnderEveryNameOfTheDrive() {
        if (geteuid() != 0) QSKIP("needs root for a loop device and mounts");
        QTemporaryDir scratch;
        const fs::path base(scratch.path().toStdString());
        const fs::path image = zeroImage(scratch, "ext4.img", 16 << 20);
        // Runs a program for up to 60 seconds and gives its trimmed output, or nothing if it did
        // not start, timed out, crashed or returned an error. A success without output still gives
        // a value, an empty string, so "!tool(...)" asks about success and not about output.
        auto tool = [](const QString& program, const QStringList& args) {
            QProcess process;
            process.start(program, args);
            const bool ran = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
                             process.exitCode() == 0;
            return ran ? std::optional<std::string>(process.readAllStandardOutput().trimmed().toStdString())
                       : std::nullopt;
        };
        if (!tool("mkfs.ext4", {"-q", "-F", QString::fromStdString(image.string())})) QSKIP("mkfs.ext4 failed");
        const std::string loop =
            tool("losetup", {"-f", "--show", QString::fromStdString(image.string())}).value_or(std::string());
        // A failed losetup arrives here as an empty string and is caught by the same test. The
        // clean-up does not exist yet at this point, so it never tries to detach a device that was
        // not set up.
        if (loop.rfind("/dev/loop", 0) != 0) QSKIP("no loop device here");
        const fs::path mountPoint = base / "mnt", view = base / "view";
        fs::create_directories(mountPoint);
        fs::create_directories(view);
        bool mounted = mount(loop.c_str(), mountPoint.c_str(), "ext4", 0, nullptr) == 0;
        // The bind mount shows the scratch folder a second time under "view", which gives the
        // image another path to the very same file.
        bool bound = mounted && mount(base.c_str(), view.c_str(), nullptr, MS_BIND, nullptr) == 0;
        // Made before the skip below, so a half-finished set-up is undone too. It is declared
        // after the scratch folder and therefore runs first: the mounts are gone before that
        // folder is deleted.
        struct Cleanup {
            std::function<void()> run;
            ~Cleanup() { run(); }
        } cleanup{[&] {
            // The order matters: the bind mount goes first, then the ext4 mount, and the loop
            // device is detached last, when no file system uses it any more.
            if (bound) umount(view.c_str());
            if (mounted) umount(mountPoint.c_str());
            tool("losetup", {"-d", QString::fromStdString(loop)});
        }};
        if (!bound) QSKIP("mount failed");
        struct stat device {};
        QCOMPARE(stat(loop.c_str(), &device), 0);
        fs::create_symlink(loop, base / "card-link");
        // st_rdev is the number of the device that the node stands for, while st_dev would be the
        // file system the node lies in. The new node thus opens the same loop device under an
        // unrelated name.
        QCOMPARE(mknod((base / "card-node").c_str(), S_IFBLK | 0600, device.st_rdev), 0);
        fs::create_hard_link(image, base / "hard.img");
        const fs::path before = fs::current_path();
        fs::current_path("/");  // for dev/loopN
        struct Back {
            fs::path to;
            ~Back() { fs::current_path(to); }
        } back{before};

        ControllerFixture f;
        controller& c = *f.ctrl;
        const fs::path dest = mountPoint / "saved";
        // For /dev/loop0 the spelled variants are //dev/loop0, /dev/../dev/loop0 and the relative
        // dev/loop0. None of the later names can be matched to the mount's source by comparing
        // text; the check has to find out which device or file each one leads to.
        for (const std::string& source :
             {loop, image.string(), (base / "card-link").string(), "/" + loop, "/dev/.." + loop, loop.substr(1),
              (base / "card-node").string(), (base / "hard.img").string(), (view / "ext4.img").string()}) {
            DriveList list;
            list.items = {{"prompt", -1, true, false}, {"heading", -1, false, true}, {"  card", 0, true, false}};
            list.volumes = {{"card", source}};
            renderDriveList(c.scanOptionsPage().drivesPopup, list);
            probe(c).volumes() = list.volumes;
            c.scanOptionsPage().drivesPopup->setCurrentIndex(2);
            c.scanOptionsPage().destFolderField->setText(QString::fromStdString(dest.string()));
            c.goToStage(1);
            probe(c).tabs()->setCurrentIndex(1);
            c.nextStage();
            QMessageBox* box = c.currentAlert();
            QVERIFY2(box, source.c_str());
            QCOMPARE(box->text().toStdString(), loc("dest_warning"));
            QVERIFY(answerAlert(c, "Cancel"));
            QCOMPARE(c.currentStage(), 1);
            QVERIFY(!probe(c).action());
            // Making the folder would already write to the card and could destroy what is to be
            // recovered, so the refusal has to come before the folder is made, unlike the case
            // where only the drive is missing.
            QVERIFY2(!fs::exists(dest), "the destination folder was made on the card");
        }

        // The destination elsewhere, the temporary store in the file system on the card.
        const fs::path store = mountPoint / "tmp" / "Kelvarion.test";
        fs::create_directories(store);
        // The store's place is given when a controller is built, so this case needs a second one.
        // It is declared after the clean-up object and is thus destroyed while the card is still
        // mounted.
        controller onCard(appSettingsFrom(nullptr, nullptr, KELVARION_RESOURCES_DIR, store));
        DriveList list;
        list.items = {{"prompt", -1, true, false}, {"heading", -1, false, true}, {"  card", 0, true, false}};
        list.volumes = {{"card", (base / "card-link").string()}};
        renderDriveList(onCard.scanOptionsPage().drivesPopup, list);
        probe(onCard).volumes() = list.volumes;
        onCard.scanOptionsPage().drivesPopup->setCurrentIndex(2);
        onCard.scanOptionsPage().destFolderField->setText(
            QString::fromStdString((fs::path(f.dir.path().toStdString()) / "saved").string()));
        onCard.goToStage(1);
        probe(onCard).tabs()->setCurrentIndex(1);
        onCard.nextStage();
        QCOMPARE(drainAlerts(onCard),
                 (std::vector<std::string>{loc("store_on_source") + " " + store.parent_path().string()}));
        QCOMPARE(onCard.currentStage(), 1);
    }

    // An NTFS image mounted with ntfs-3g (FUSE: its source is the image file), scanned into its
    // own mount: refused as on the card, nothing made there, the image unchanged. A folder in a
    // FUSE file system whose source names nothing (the failing card's) cannot be told: refused
    // with that reason.
    void aDestinationInAFuseMountIsJudgedByWhatHoldsIt() {
        if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) QSKIP("needs root and /dev/fuse to mount");
        QTemporaryDir scratch;
        const fs::path base(scratch.path().toStdString());
        const fs::path image = zeroImage(scratch, "nt.img", 16 << 20), mountPoint = base / "mnt";
        fs::create_directories(mountPoint);
        QProcess mkntfs;
        mkntfs.start("mkntfs", {"-q", "-F", "-f", QString::fromStdString(image.string())});
        if (!mkntfs.waitForFinished(60000) || mkntfs.exitCode() != 0) QSKIP("needs mkntfs (ntfs-3g)");
        // execute gives the program's exit code, or a negative number if it could not start or
        // crashed, so comparing with 0 covers all of these.
        if (QProcess::execute(
                "ntfs-3g", {QString::fromStdString(image.string()), QString::fromStdString(mountPoint.string())}) != 0)
            QSKIP("ntfs-3g did not mount");
        struct Unmount {
            fs::path at;
            // MNT_DETACH takes the mount out of the folder tree at once even if something still
            // uses it, so the scratch folder can be removed afterwards.
            ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
        } unmount{mountPoint};
        const auto bytes = [](const fs::path& file) {
            std::ifstream in(file, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        // What the mount itself has written is flushed first, so that a difference found later
        // comes from the attempt and not from delayed writes. The same is done before the second
        // reading, so that a write made by the attempt shows up.
        sync();
        const std::string before = bytes(image);

        ControllerFixture f({image.string()});
        controller& c = *f.ctrl;
        QVERIFY(chooseDrive(c, image.string()));
        const fs::path dest = mountPoint / "saved";
        c.scanOptionsPage().destFolderField->setText(QString::fromStdString(dest.string()));
        c.goToStage(1);
        c.nextStage();
        QCOMPARE(drainAlerts(c), std::vector<std::string>{loc("dest_warning")});
        QCOMPARE(c.currentStage(), 1);
        QVERIFY(!fs::exists(dest));
        sync();
        QVERIFY2(bytes(image) == before, "the image was written");

        // Brings up a second FUSE file system whose source does not lead to any device or file.
        // Where that cannot be done, the rest is skipped with the reason it gives.
        FailingCard fuse(base / "fuse", image, {});
        if (fuse.skipReason()) QSKIP(fuse.skipReason()->c_str());
        const fs::path unknown = fuse.device().parent_path() / "saved";
        c.scanOptionsPage().destFolderField->setText(QString::fromStdString(unknown.string()));
        // The stage is still 1 and the image is still the chosen drive, so only the destination
        // differs from the attempt before.
        c.nextStage();
        QVERIFY(c.currentAlert());
        snapshot(c.currentAlert(), "destination-cannot-tell");
        QCOMPARE(drainAlerts(c), std::vector<std::string>{loc("dest_cannot_tell") + " \"" + unknown.string() + "\" " +
                                                          loc("dest_cannot_tell2")});
        QCOMPARE(c.currentStage(), 1);
    }

    // ~/Pictures/Saved/2024 below a home without Pictures: made level by level, and the scan starts.
    void missingParentsAreCreatedAndTheScanStarts() {
        QTemporaryDir images;
        const fs::path image = zeroImage(images, "card.img", 1 << 20);
        ControllerFixture f({image.string()});
        controller& c = *f.ctrl;
        QVERIFY(chooseDrive(c, image.string()));
        c.scanOptionsPage().destFolderField->setText("~/Pictures/Saved/2024");
        c.goToStage(1);
        c.nextStage();
        QCOMPARE(c.currentStage(), 2);
        QCOMPARE(probe(c).tabs()->currentIndex(), 2);
        // The "~" has to become the fixture's home folder, not the home of whoever runs the test.
        QVERIFY(fs::is_directory(f.home / "Pictures/Saved/2024"));
        // Waits for both, as the end of the job and the alert need not come at the same moment.
        // The image is 1 MiB of zeros, so the scan ends by itself and finds nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!probe(c).job()->isRunning() && c.currentAlert(), 10000);
        QCOMPARE(drainAlerts(c), std::vector<std::string>{loc("no_files_detected")});
        QVERIFY(!probe(c).action());
        QVERIFY(probe(c).backButton()->isEnabled());
    }

    void backGoesToTheScanPageFromFourAndThree() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        // Back from the last page skips the preview: 4 leads to 2 and so does 3. No picture may
        // stay previewed, which is what the tag -1 stands for.
        for (int from : {4, 3}) {
            c.goToStage(from);
            probe(c).tabs()->setCurrentIndex(from);
            c.prevStage();
            QCOMPARE(c.currentStage(), 2);
            QCOMPARE(probe(c).tabs()->currentIndex(), 2);
            QCOMPARE(c.previewedTag(), -1);
            QCOMPARE(steps(c), (std::vector<int>{2, 2, 1, 0, 0}));
        }
        // From the scan page Back goes one stage at a time, 2 to 1 to 0. One more press at 0 has
        // to stay there and not reach -1.
        c.prevStage();
        c.prevStage();
        QCOMPARE(c.currentStage(), 0);
        c.prevStage();
        QCOMPARE(c.currentStage(), 0);
        QVERIFY(!probe(c).backButton()->isEnabled());
    }

    void transferStartsAfterTheLastPageIsShown() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        c.goToStage(3);
        c.nextStage();
        QCOMPARE(c.currentStage(), 4);
        QCOMPARE(probe(c).tabs()->currentIndex(), 4);
        QCOMPARE(probe(c).nextButton()->text().toStdString(), loc("finish"));
        QVERIFY(!c.completed());  // not at once
        // The transfer is started from the event loop, so it can only begin once the test waits
        // here. That lets the last page appear before the files are moved.
        QTRY_VERIFY_WITH_TIMEOUT(c.completed(), 3000);
        QCOMPARE(drainAlerts(c), std::vector<std::string>{loc("saving_done")});
        // After a finished transfer the only way on is a new cycle.
        QVERIFY(!probe(c).backButton()->isEnabled());
    }

    void backBeforeTheDelayCancelsTheTransfer() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        c.goToStage(3);
        c.nextStage();
        c.prevStage();
        // The wait has to outlast the delay before a transfer; with a shorter one the checks below
        // would pass without showing that Back cancelled anything.
        QTest::qWait(500);
        QVERIFY(!c.completed());
        QVERIFY(!c.currentAlert());
    }

    // Finish pressed before the transfer has started waits for it (a double click on Next
    // at the preview stage), and a second entry within the delay transfers once.
    void theTransferRunsOnceAndBeforeANewCycle() {
        ControllerFixture f;
        controller& c = *f.ctrl;
        c.goToStage(3);
        c.nextStage();
        // This second press arrives at stage 4 while the transfer is still pending. Taken as
        // Finish, it would start a new cycle and drop the files, so the stage has to stay 4 until
        // the transfer is complete.
        c.nextStage();
        QCOMPARE(c.currentStage(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(c.completed(), 3000);
        QCOMPARE(drainAlerts(c), std::vector<std::string>{loc("saving_done")});
        c.nextStage();
        QCOMPARE(c.currentStage(), 0);

        c.goToStage(3);
        c.nextStage();
        // Back leads to stage 2, so two presses of Next are needed to enter stage 4 again.
        c.prevStage();
        c.nextStage();
        c.nextStage();
        QCOMPARE(c.currentStage(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(c.completed(), 3000);
        // A start left over from the first entry would fire in this time and add a second
        // "saving_done", which the comparison below would catch.
        QTest::qWait(400);
        QCOMPARE(drainAlerts(c), std::vector<std::string>{loc("saving_done")});
    }

    void nextAtTheLastStageStartsANewCycle() {
        QTemporaryDir images;
        const fs::path image = zeroImage(images, "card.img", 4096);
        ControllerFixture f({image.string()});
        controller& c = *f.ctrl;
        // Taken before the test changes the types, to compare with after the new cycle.
        const FormatList defaults = probe(c).choosenFileTypes();
        addRecord(c, "File0001.JPG");
        c.setTypes({"CR2"});
        QVERIFY(chooseDrive(c, image.string()));
        c.scanOptionsPage().destFolderField->setText("/elsewhere");
        c.goToStage(4);
        c.nextStage();
        QCOMPARE(c.currentStage(), 0);
        QCOMPARE(probe(c).tabs()->currentIndex(), 0);
        QCOMPARE(steps(c), (std::vector<int>{1, 0, 0, 0, 0}));
        QCOMPARE(probe(c).nextButton()->text().toStdString(), loc("next"));
        QCOMPARE(probe(c).tableData().count(), std::size_t{0});
        QCOMPARE(probe(c).choosenFileTypes(), defaults);
        QCOMPARE(c.scanOptionsPage().fileTypesEditField->text(),
                 QString("JPG,AVI,MOV,TIF"));  // not the last cycle's CR2
        // Row 0 is the prompt, so no drive is chosen, though the list itself is kept.
        QCOMPARE(c.scanOptionsPage().drivesPopup->currentIndex(), 0);
        QVERIFY(chooseDrive(c, image.string()));  // the image is still listed
        QVERIFY(c.scanOptionsPage().destFolderField->text().startsWith(
            QString::fromStdString(f.home.string() + "/Documents/Kelvarion/")));
        // The field and the controller's own value are reset together; a difference would show one
        // folder and use another.
        QCOMPARE(probe(c).destFolder(), c.scanOptionsPage().destFolderField->text().toStdString());
        QVERIFY(!c.completed());
    }

    // A new scan empties the store: chosen files left there by a failed move are not lost unasked.
    void aScanDoesNotEmptyUnmovedFilesUnasked() {
        QTemporaryDir images;
        const fs::path image = zeroImage(images, "card.img", 4096);
        ControllerFixture f({image.string()});
        controller& c = *f.ctrl;
        const fs::path dest = fs::path(f.dir.path().toStdString()) / "dest";
        fs::create_directories(dest);
        // The same name in the destination and in the store makes the move of this file fail, so
        // it stays behind in the store.
        std::ofstream(dest / "File0001.JPG") << "already there";
        fs::create_directories(f.store);
        std::ofstream(f.store / "File0001.JPG") << "carved";
        addRecord(c, "File0001.JPG");
        c.scanOptionsPage().destFolderField->setText(QString::fromStdString(dest.string()));
        // The test goes straight to stage 4 without the check before a scan, so the destination is
        // handed to the transfer here.
        holdAsChecked(*probe(c).transfer(), dest);
        c.goToStage(4);
        c.transferFiles();
        QTRY_VERIFY(c.completed());
        drainAlerts(c);
        // The transfer counts as completed although a file was left behind; this separate answer
        // is what the next scan has to ask for before it empties the store.
        QVERIFY(probe(c).transfer()->holdsUnmovedChosenFiles());

        c.goToStage(1);
        QVERIFY(chooseDrive(c, image.string()));
        c.nextStage();
        QCOMPARE(c.currentStage(), 1);
        QVERIFY(c.currentAlert());
        QVERIFY(c.currentAlert()->text().contains(QString::fromStdString(f.store.string())));
        QVERIFY(answerAlert(c, "Cancel"));
        QCOMPARE(c.currentStage(), 1);
        QVERIFY(fs::exists(f.store / "File0001.JPG"));

        // Cancel settles nothing for later: the next attempt asks again, and only the button that
        // deletes the files lets the scan start.
        c.nextStage();
        QVERIFY(answerAlert(c, QString::fromStdString(loc("delete_them"))));
        QCOMPARE(c.currentStage(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!probe(c).job()->isRunning(), 10000);
        drainAlerts(c);
    }

    // Ending the program during a scan (here a paused one) stops the scan and waits for
    // its thread before the store is removed.
    void terminationStopsARunningScanFirst() {
        QTemporaryDir images;
        // 8 GiB of zeros, large enough that the scan is still running when it is paused below. The
        // 8 is widened first, since the shift would overflow a 32-bit int.
        const fs::path image = zeroImage(images, "big.img", std::uintmax_t{8} << 30);
        ControllerFixture f({image.string()});
        controller& c = *f.ctrl;
        QVERIFY(chooseDrive(c, image.string()));
        c.scanOptionsPage().destFolderField->setText(
            QString::fromStdString((fs::path(f.dir.path().toStdString()) / "d").string()));
        c.goToStage(1);
        c.nextStage();
        QCOMPARE(c.currentStage(), 2);
        QVERIFY(probe(c).job()->isRunning());
        // The same call pauses and resumes; with a scan running it pauses.
        c.resumeRecovering();  // pause
        QVERIFY(probe(c).sleeping());
        c.applicationWillTerminate();
        // Checked at once and without waiting: when the call returns, the thread has to be over. A
        // paused thread would not end by itself, and one still running could write into the store
        // while it is being removed.
        QVERIFY(!probe(c).job()->isRunning());
        QVERIFY(!probe(c).action());
        QVERIFY(!fs::exists(f.store));
    }
};

QTEST_MAIN(WizardStagesTest)
#include "test_wizard_stages.moc"
