// The last stage: moving the chosen files, the message at the end, the folder picker and
// the button that shows the destination.
#include <QFileDialog>
#include <QtTest>

#include <fstream>

#include "platform/desktop_open.h"
#include "results/ui/transferPage.h"
#include "test_results_window.h"

namespace fs = std::filesystem;
using results::transferPage;

namespace {

struct TransferFixture {
    QTemporaryDir storeDir, destinationDir;
    fs::path store{storeDir.path().toStdString()};
    fs::path destination{destinationDir.path().toStdString()};
    ResultsTestWindow t;
    foundFileList list;
    std::string destFolder = "the controller's destination";
    transferPage page{t.w, list, t.alert, destFolder, store, results::FileOwner{}};

    TransferFixture() {
        t.w.destFolderField->setText(QString::fromStdString(destination.string()));
        t.w.backButton->setEnabled(true);
        t.w.nextButton->setEnabled(false);
    }
};

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

class TestTransferPage : public QObject {
    Q_OBJECT
private slots:
    void movesExactlyTheChosenFilesUnchanged() {
        TransferFixture f;
        f.list = carvedFiles(f.store, {"jpg/ia-Canon_40D.jpg", "tif/ia-Arbitro_MM_lzw.tif", "mov/ff-h264_aac_640x480_4s.mov"});
        f.list.setRecoverByName("File0002.TIF", 0);
        const QByteArray mov = fileBytes(f.store / "File0003.MOV");
        f.page.transferFiles();
        QTRY_VERIFY(f.page.completed());

        QCOMPARE(namesIn(f.destination), (std::vector<std::string>{"File0001.JPG", "File0003.MOV"}));
        QCOMPARE(fileBytes(f.destination / "File0001.JPG"), fileBytes(fixture("jpg/ia-Canon_40D.jpg")));
        QCOMPARE(fileBytes(f.destination / "File0003.MOV"), mov);
        QCOMPARE(namesIn(f.store), std::vector<std::string>{"File0002.TIF"});
        QCOMPARE(f.t.w.transferProgress->maximum(), 2);
        QCOMPARE(f.t.w.transferProgress->value(), 2);
        QCOMPARE(f.t.w.recoveredFilesStore->text(), "recovered_files_saved 2\nrecovered_files_save " + QString::fromStdString(f.destination.string()));
        QVERIFY(!f.t.w.backButton->isEnabled());
        QVERIFY(f.t.w.nextButton->isEnabled());
        QVERIFY(f.page.completed());
        QCOMPARE(f.t.alerts, (std::vector<std::pair<std::string, int>>{{"saving_done", 0}}));
        QVERIFY(!f.page.holdsUnmovedChosenFiles());
    }

    void nothingChosenStillSaysDone() {
        TransferFixture f;
        f.list = carvedFiles(f.store, {"jpg/ia-Canon_40D.jpg"});
        f.list.setRecoverAll(0);
        f.t.w.transferProgress->setRange(0, 9);
        f.page.transferFiles();
        QTRY_VERIFY(f.page.completed());
        QCOMPARE(f.t.w.transferProgress->value(), 0);
        QVERIFY(f.t.w.transferProgress->maximum() > 0);  // an empty bar, not a busy one
        QVERIFY(namesIn(f.destination).empty());
        QVERIFY(f.page.completed());
        QCOMPARE(f.t.alerts, (std::vector<std::pair<std::string, int>>{{"saving_done", 0}}));
    }

    void aTakenNameIsToldAndTheFileKept() {
        TransferFixture f;
        f.list = carvedFiles(f.store, {"jpg/ia-Canon_40D.jpg", "jpg/ia-Kodak_CX7530.jpg", "tif/ia-Arbitro_MM_lzw.tif"});
        writeBytes(f.destination / "File0002.JPG", "the user's own file");
        f.page.transferFiles();
        QTRY_VERIFY(f.page.completed());

        QCOMPARE(fileBytes(f.destination / "File0002.JPG"), QByteArray("the user's own file"));
        QCOMPARE(fileBytes(f.store / "File0002.JPG"), fileBytes(fixture("jpg/ia-Kodak_CX7530.jpg")));
        QCOMPARE(f.t.w.transferProgress->value(), 3);
        QCOMPARE(f.t.w.transferProgress->maximum(), 3);
        QCOMPARE(f.t.alerts.size(), 1u);
        const std::string& message = f.t.alerts[0].first;
        QVERIFY2(message.find("saving_not_moved 1\n") == 0, message.c_str());
        QVERIFY2(message.find("\"" + f.store.string() + "\"") != std::string::npos, message.c_str());
        QVERIFY2(message.find("File0002.JPG: File exists") != std::string::npos, message.c_str());
        QVERIFY(f.page.completed());

        // The state that the termination and the next scan ask before the store goes.
        QVERIFY(f.page.holdsUnmovedChosenFiles());
        QCOMPARE(f.page.unmovedChosenFiles().size(), 1u);
        QVERIFY(f.page.unmovedFilesQuestion().find("unmoved_files_question 1") == 0);
        fs::remove(f.store / "File0002.JPG");  // saved elsewhere by the user
        QVERIFY(!f.page.holdsUnmovedChosenFiles());
    }

    void aChosenFileGoneFromTheStoreIsCounted() {
        TransferFixture f;
        f.list = carvedFiles(f.store, {"jpg/ia-Canon_40D.jpg", "jpg/ia-Kodak_CX7530.jpg"});
        fs::remove(f.store / "File0001.JPG");
        f.page.transferFiles();
        QTRY_VERIFY(f.page.completed());
        QCOMPARE(namesIn(f.destination), std::vector<std::string>{"File0002.JPG"});
        QCOMPARE(f.t.w.transferProgress->value(), 2);
        QCOMPARE(f.t.alerts, (std::vector<std::pair<std::string, int>>{{"saving_missing 1", 0}}));
        QVERIFY(!f.page.holdsUnmovedChosenFiles());
    }

    void thePickerIsASheetAndCancelChangesNothing() {
        TransferFixture f;
        f.t.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.t.window));
        const QString before = f.t.w.destFolderField->text();

        f.page.changeDestinationFolder();
        auto* picker = f.t.window.findChild<QFileDialog*>();
        QVERIFY(picker);
        QVERIFY(picker->isVisible());
        QCOMPARE(picker->windowModality(), Qt::WindowModal);
        QCOMPARE(picker->fileMode(), QFileDialog::Directory);
        picker->reject();
        QCOMPARE(f.t.w.destFolderField->text(), before);
        QCOMPARE(f.destFolder, std::string("the controller's destination"));
        QTRY_VERIFY(!f.t.window.findChild<QFileDialog*>());

        QTemporaryDir chosen;
        f.page.changeDestinationFolder();
        picker = f.t.window.findChild<QFileDialog*>();
        QVERIFY(picker);
        picker->setDirectory(QFileInfo(chosen.path()).absolutePath());
        picker->selectFile(chosen.path());
        QMetaObject::invokeMethod(picker, "accept");
        QCOMPARE(f.t.w.destFolderField->text(), chosen.path());
        QCOMPARE(f.destFolder, chosen.path().toStdString());
    }

    void openTheResultShowsTheDestinationFolder() {
        TransferFixture f;
        QTemporaryDir dir;
        const QString recorder = dir.filePath("recorder.sh"), recorded = dir.filePath("recorded");
        {
            std::ofstream script(recorder.toStdString());
            script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << recorded.toStdString() << ".part' && mv '"
                   << recorded.toStdString() << ".part' '" << recorded.toStdString() << "'\n";
        }
        QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const auto previous = platform::desktopOpenCommand();
        platform::setDesktopOpenCommand({recorder.toStdString()});
        f.page.openRecoveredFilesFolder();
        platform::setDesktopOpenCommand(previous);
        QTRY_VERIFY(QFile::exists(recorded));
        QCOMPARE(QString::fromUtf8(fileBytes(recorded.toStdString())), QString::fromStdString(f.destination.string()));
    }
};

QTEST_MAIN(TestTransferPage)
#include "test_transfer_page.moc"
