// The preview pages: the page menu, loading six files into the slots, the placeholders
// and the busy indicator.
#include <QImageReader>
#include <QImageWriter>
#include <QtTest>

#include <signal.h>

#include "../core/held_requests.h"
#include "results/ui/fileSelection.h"
#include "results/ui/previewPages.h"
#include "test_results_window.h"
#include "views/imageRedrawCenter.h"

namespace fs = std::filesystem;

namespace {

// Seven entries against six slots to a page, so a test that cycles through them by index gives
// neighbouring pages different pictures in the same slot: record 0 takes entry 0, record 6 entry
// 6, record 7 entry 0 again.
const std::vector<std::string> kPictures = {"jpg/ia-Canon_40D.jpg",
                                            "tif/ia-Arbitro_MM_lzw.tif",
                                            "jpg/ia-Kodak_CX7530.jpg",
                                            "jpg/ia-exif-org-olympus-d320l.jpg",
                                            "tif/ia-Picoawards_II_lzw.tif",
                                            "jpg/ia-Samsung_Digimax_i50_MP3.jpg",
                                            "jpg/ia-Fujifilm_FinePix_E500.jpg"};

// Decodes the untouched fixture in the test process, without the preview helper, so an expected
// size doesn't depend on the code under test.
QImage decoded(const std::string& source) { return QImage(QString::fromStdString(fixture(source))); }

// A store and a folder of placeholder pictures of three sizes, told apart by their size.
struct PreviewFixture {
    // Declaration order matters: the paths are initialised from the temporary folders, and the
    // pages from nearly everything above them. Destruction runs the other way, so the pages go
    // first and the folders are removed last.
    QTemporaryDir storeDir, resourcesDir;
    fs::path store{storeDir.path().toStdString()};
    fs::path resources{resourcesDir.path().toStdString()};
    ResultsTestWindow t;
    foundFileList list;
    fileSelection selection{*t.preview, list};
    previewPages pages;

    // By default the tests run the real helper, with as many processes as the program would choose
    // here. A test that needs a known number, or a helper that obeys requests in the file, passes
    // its own.
    explicit PreviewFixture(const fs::path& helper = fs::path(KELVARION_MACOS_DIR) / "KelvarionPreview",
                            std::size_t helpers = previewHelpersForThisMachine())
        : pages(*t.preview, list, selection, t.alert, store, resources, helper, helpers) {
        // Placeholder 1 is 11 x 7, placeholder 2 is 12 x 7 and placeholder 3 is 13 x 7, so the
        // size of a slot's image tells which one was used. They are written after the pages object
        // is built and before a test presses Preview.
        for (int which = 1; which <= 3; ++which) {
            QImage picture(10 + which, 7, QImage::Format_RGB32);
            picture.fill(Qt::red);
            picture.save(
                QString::fromStdString((resources / ("CannotPreview" + std::to_string(which) + ".tif")).string()),
                "TIFF");
        }
        // The redraw centre is shared by the whole process and outlives this fixture. Naming the
        // window as context drops the connection when the window goes, so a later test's redraws
        // can't reach these pages through a dangling pointer.
        QObject::connect(imageRedrawCenter::instance(), &imageRedrawCenter::imageRedraw, &t.window,
                         [this](QObject*) { pages.imageRedrawReact(); });
    }

    // Assigns into the existing list object, because the selection and the pages were both
    // constructed with that object.
    void fill(const std::vector<std::string>& sources) { list = carvedFiles(store, sources); }

    // Index 0 is the prompt and index n is page n, whose first record is 6 * (n - 1). This only
    // moves the menu; nothing is loaded until Preview is pressed.
    void choose(int menuIndex) { t.p.recoveredFilesPopup->setCurrentIndex(menuIndex); }

    // Preview pressed, and the pictures decoded into their slots.
    bool press() {
        // The press returns before the pictures are there, so the wait keeps the event loop
        // running for them. It gives false after 20 seconds, which is why callers wrap it in
        // QVERIFY. Tests that look at the state straight after the press call previewPressed()
        // themselves.
        pages.previewPressed();
        return QTest::qWaitFor([this] { return pages.picturesReady(); }, 20000);
    }

    // The size a picture of natural size gets in slot s (1..6): fitted, never enlarged.
    QSize fitted(QSize natural, int s) const {
        // The box is measured in device pixels, so the result also holds on a high-density screen.
        // In a box of 200 x 150, for example, 6000 x 4000 becomes 200 x 133, while 100 x 68 stays
        // as it is.
        const QSize box = t.imageSlots[s - 1]->size() * t.imageSlots[s - 1]->devicePixelRatioF();
        return natural.width() > box.width() || natural.height() > box.height()
                   ? natural.scaled(box, Qt::KeepAspectRatio)
                   : natural;
    }

    // Must stay in step with the sizes the constructor gives the placeholder files.
    QSize placeholderSize(int which) const { return QSize(10 + which, 7); }

    // Reads six consecutive tags, so firstTag 1 covers tags 1 to 6 and firstTag 7 covers 7 to 12.
    // isHidden() reports a view's own state, so the answer is right even in tests that never show
    // the window, where isVisible() would be false throughout.
    std::vector<bool> shown(int firstTag) const {
        std::vector<bool> out;
        for (int tag = firstTag; tag < firstTag + 6; ++tag)
            out.push_back(!viewWithTag(t.p.previewsBox, tag)->isHidden());
        return out;
    }
};

}  // namespace

// Each test builds its own PreviewFixture, so nothing carries over between them. The usual order
// is to fill the list, call setupPreviewTab() so the menu matches it, choose a page and press.
class TestPreviewPages : public QObject {
    Q_OBJECT
private slots:
    void fourteenRecordsMakeThreePagesAndAShortLastPage() {
        PreviewFixture f;
        std::vector<std::string> sources;
        for (int i = 0; i < 14; ++i) sources.push_back(kPictures[i % kPictures.size()]);
        f.fill(sources);
        f.pages.setupPreviewTab();

        QComboBox* menu = f.t.p.recoveredFilesPopup;
        // Fourteen records make pages of 6, 6 and 2, and the prompt is the fourth entry.
        QCOMPARE(menu->count(), 4);
        QCOMPARE(menu->currentIndex(), 0);
        QCOMPARE(menu->itemText(0), QString("choose_files"));
        QCOMPARE(menu->itemData(0).toInt(), -1);
        // An entry carries the zero-based index of its page's first record, while file names count
        // from one: 12 goes with File0013. The prompt's -1 can't be mistaken for a page.
        QCOMPARE((std::vector<int>{menu->itemData(1).toInt(), menu->itemData(2).toInt(), menu->itemData(3).toInt()}),
                 (std::vector<int>{0, 6, 12}));
        QCOMPARE(menu->itemText(1), QString("File0001.JPG - File0006.JPG"));
        QCOMPARE(menu->itemText(3), QString("File0013.JPG - File0014.JPG"));
        QCOMPARE(f.t.p.totalFilesRecoveredTextField->text(), QString("total 14 total_recovered_files"));
        QCOMPARE(f.t.p.totalStatusTextField->text(), QString("14"));
        QCOMPARE(f.t.p.selectedStatusTextField->text(), QString("14"));
        // Until a page is loaded, both groups of six tagged views stay hidden.
        QCOMPARE(f.shown(1), std::vector<bool>(6, false));
        QCOMPARE(f.shown(7), std::vector<bool>(6, false));

        // The wait for redraws at the end needs slots that are really painted, and a window that
        // was never shown paints nothing.
        f.t.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.t.window));
        f.choose(3);
        QVERIFY(f.press());
        QCOMPARE(f.pages.previewedTag(), 12);
        // Only filled slots are waited for: 14 records less the 12 before this page leaves 2.
        // Counting all six would keep the busy indicator up, as the empty slots are hidden.
        QCOMPARE(f.pages.noToRedraw(), 2);
        QCOMPARE(f.shown(1), (std::vector<bool>{true, true, false, false, false, false}));
        QCOMPARE(f.shown(7), (std::vector<bool>{true, true, false, false, false, false}));
        QCOMPARE(f.t.boxes[0]->text(), QString("File0013.JPG"));
        QCOMPARE(f.t.boxes[1]->text(), QString("File0014.JPG"));
        QCOMPARE(f.t.imageSlots[0]->image().size(), f.fitted(decoded(sources[12]).size(), 1));
        QCOMPARE(f.t.imageSlots[1]->image().size(), f.fitted(decoded(sources[13]).size(), 2));
        QVERIFY(f.t.p.previewBtn->isEnabled());
        // The busy indicator is down once both filled slots have been drawn.
        QVERIFY(QTest::qWaitFor([&] { return f.pages.noImageRedraw() >= 2; }));
        QVERIFY(f.t.p.spinning->isHidden());
        QVERIFY(f.t.alerts.empty());
    }

    // The slots of a page are decoded side by side, by helpers of their own; another page
    // ends every request of the one before, and only its own pictures fill the slots.
    void aPageIsDecodedSideBySideAndAnotherPageEndsIt() {
        // Three helpers for six slots: the first page can occupy all of them and still leave
        // requests waiting.
        PreviewFixture f(fs::path(KELVARION_TESTS_BINARY_DIR) / "KelvarionPreviewTesting", 3);
        std::vector<std::string> sources(12, "jpg/ia-Canon_40D.jpg");
        for (int i = 6; i < 12; ++i) sources[i] = kPictures[static_cast<std::size_t>(i) % kPictures.size()];
        f.fill(sources);
        // Each file is rewritten with its hold request before its gate is locked. The gates last
        // until the test returns, so the first page's requests can't finish by being let through;
        // they have to be ended.
        std::vector<fs::path> held;
        std::vector<std::unique_ptr<FileGate>> gates;
        for (std::size_t i = 0; i < 6; ++i) {
            held.push_back(f.store / f.list.at(i).filename);
            writePhotoSaying(held.back(), fixture(sources[i]), "KELVARION-TEST-HOLD");
            gates.push_back(std::make_unique<FileGate>(held.back()));
            QVERIFY(gates.back()->locked);
        }
        f.pages.setupPreviewTab();
        f.t.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.t.window));
        f.choose(1);
        // Not press(), which would sit out its whole timeout, as the held pictures never arrive.
        f.pages.previewPressed();
        // The result is a set of process ids, so three entries mean three separate helpers at work
        // at once, not one helper taking three files in turn.
        const std::set<pid_t> holding = waitingOn(held, 3);
        QCOMPARE(holding.size(), std::size_t{3});

        f.choose(2);
        QVERIFY(f.press());
        // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
        // has not been reaped still counts as existing, so -1 shows that the helper was stopped
        // and also collected.
        for (const pid_t helper : holding) QCOMPARE(kill(helper, 0), -1);
        // Slot s of the second page holds record 5 + s: slot 1 shows sources[6] and slot 6 shows
        // sources[11].
        for (int s = 1; s <= 6; ++s)
            QCOMPARE(f.t.imageSlots[s - 1]->image().size(), f.fitted(decoded(sources[5 + s]).size(), s));
        QCOMPARE(f.t.boxes[0]->text(), QString("File0007.JPG"));
    }

    // The boundary case: exactly six records must not produce an empty second page. The redraw
    // count and the shown views are checked without waiting, so they must be set during the press
    // itself.
    void sixRecordsMakeOnePage() {
        PreviewFixture f;
        f.fill({kPictures.begin(), kPictures.begin() + 6});
        f.pages.setupPreviewTab();
        QCOMPARE(f.t.p.recoveredFilesPopup->count(), 2);
        QCOMPARE(f.t.p.recoveredFilesPopup->itemData(1).toInt(), 0);
        QCOMPARE(f.t.p.recoveredFilesPopup->itemText(1), QString("File0001.JPG - File0006.JPG"));
        f.choose(1);
        f.pages.previewPressed();
        QCOMPARE(f.pages.noToRedraw(), 6);
        QCOMPARE(f.shown(1), std::vector<bool>(6, true));
    }

    void eachSlotGetsThePictureOrTheRightPlaceholder() {
        PreviewFixture f;
        f.fill({"jpg/ia-Canon_40D.jpg", "mov/ff-h264_aac_640x480_4s.mov", "jpg/ia-Canon_40D.jpg",
                "jpg/ia-Canon_40D.jpg", "jpg/ia-Canon_40D.jpg", "tif/ia-Arbitro_MM_lzw.tif"});
        // A copy, so the records can be edited after the list is cleared and then appended again
        // in the same order.
        auto records = f.list.records();
        // Record 3: lower-case extension; records 4 and 5: padded to the limit and one byte past it.
        f.list.clear();
        // The file itself is still a good JPEG, so the first placeholder expected for it shows
        // that extensions are matched with regard to case.
        records[2].extension = "jpg";
        QByteArray padded = fileBytes(f.store / records[3].filename);
        // Zero bytes after the end of a JPEG don't stop it decoding, so size is the only thing
        // that differs between this file and the next. At exactly the limit the picture is shown;
        // one byte more gives the second placeholder.
        padded.append(QByteArray(kPreviewSizeLimit - padded.size(), '\0'));
        writeBytes(f.store / records[3].filename, padded);
        padded.append('\0');
        writeBytes(f.store / records[4].filename, padded);
        for (const auto& record : records) f.list.append(record);
        f.pages.setupPreviewTab();
        f.choose(1);
        QVERIFY(f.press());

        const QSize canon = decoded("jpg/ia-Canon_40D.jpg").size();
        const std::vector<QSize> expected = {
            f.fitted(canon, 1), f.fitted(QSize(640, 480), 2), f.placeholderSize(1),
            f.fitted(canon, 4), f.placeholderSize(2),         f.fitted(decoded("tif/ia-Arbitro_MM_lzw.tif").size(), 6)};
        for (int s = 0; s < 6; ++s) QCOMPARE(f.t.imageSlots[s]->image().size(), expected[s]);
    }

    // A cut-off file, one with no picture data in it and one that is gone all have an accepted
    // extension and a small size, so they fail only when the helper or the pages try to read them.
    void undecodableOrMissingFilesShowTheThirdPlaceholder() {
        PreviewFixture f;
        f.fill({"jpg/ia-Canon_40D.jpg", "tif/ia-Arbitro_MM_lzw.tif", "jpg/ia-Canon_40D.jpg"});
        QByteArray truncated = fileBytes(f.store / "File0001.JPG").left(200);  // the header segments only
        writeBytes(f.store / "File0001.JPG", truncated);
        writeBytes(f.store / "File0002.TIF", QByteArray(5000, 'x'));
        fs::remove(f.store / "File0003.JPG");
        f.pages.setupPreviewTab();
        f.choose(1);
        QVERIFY(f.press());
        QCOMPARE(f.pages.noToRedraw(), 3);
        for (int s = 0; s < 3; ++s) QCOMPARE(f.t.imageSlots[s]->image().size(), f.placeholderSize(3));
    }

    void aMissingPlaceholderStillFillsTheSlot() {
        PreviewFixture f;
        f.fill({"jpg/ia-Canon_40D.jpg"});
        auto records = f.list.records();
        f.list.clear();
        records[0].extension = "RAF";
        f.list.append(records[0]);
        fs::remove(f.resources / "CannotPreview1.tif");
        f.pages.setupPreviewTab();
        f.choose(1);
        // Has to be set before the press, since the warning comes while the page loads. Qt Test
        // also fails a test whose expected message never appears, so this line checks the warning
        // as well as silencing it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("CannotPreview1.tif is missing"));
        QVERIFY(f.press());
        QVERIFY(!f.t.imageSlots[0]->image().isNull());
    }

    void theShownPageIsNotReloadedButAnotherPageIs() {
        PreviewFixture f;
        std::vector<std::string> sources;
        for (int i = 0; i < 8; ++i) sources.push_back(kPictures[i % kPictures.size()]);
        f.fill(sources);
        f.pages.setupPreviewTab();
        f.choose(1);
        f.pages.previewPressed();
        // Changed on screen only: a reload would show the record's state again.
        f.t.boxes[0]->setChecked(false);
        f.pages.previewPressed();
        QVERIFY(!f.t.boxes[0]->isChecked());
        QCOMPARE(f.list.at(0).recover, 1);

        // Unticked for real, then another page and back: the box shows the record.
        f.t.boxes[1]->click();
        // The click unticks the box on screen, and this call passes that on to the record. The
        // total below therefore falls from 8 to 7, and the box is still unticked after the page is
        // reloaded.
        f.selection.checkedForRecovering(f.t.boxes[1]);
        f.choose(2);
        f.pages.previewPressed();
        QCOMPARE(f.pages.previewedTag(), 6);
        QCOMPARE(f.t.boxes[0]->text(), QString("File0007.JPG"));
        f.choose(1);
        f.pages.previewPressed();
        QVERIFY(f.t.boxes[0]->isChecked());
        QVERIFY(!f.t.boxes[1]->isChecked());
        QCOMPARE(f.t.p.selectedStatusTextField->text(), QString("7"));

        // Set-up again forgets the shown page.
        f.pages.setupPreviewTab();
        QCOMPARE(f.pages.previewedTag(), -1);
        QCOMPARE(f.shown(1), std::vector<bool>(6, false));
    }

    void thePromptAsksForAPage() {
        PreviewFixture f;
        f.fill({"jpg/ia-Canon_40D.jpg"});
        f.pages.setupPreviewTab();
        // The menu still stands on the prompt, so the press gives one alert and loads nothing.
        f.pages.previewPressed();
        QCOMPARE(f.t.alerts, (std::vector<std::pair<std::string, int>>{{"choose_to_preview", 0}}));
        QCOMPARE(f.pages.previewedTag(), -1);
        QCOMPARE(f.shown(1), std::vector<bool>(6, false));
    }

    void anEmptyListHasOnlyThePrompt() {
        PreviewFixture f;
        f.pages.setupPreviewTab();
        QCOMPARE(f.t.p.recoveredFilesPopup->count(), 1);
        QCOMPARE(f.t.p.totalFilesRecoveredTextField->text(), QString("total 0 total_recovered_files"));
        QCOMPARE(f.t.p.totalStatusTextField->text(), QString("0"));
        QCOMPARE(f.t.p.selectedStatusTextField->text(), QString("0"));
        // With no records the prompt is the only entry, so pressing can only bring up the alert.
        f.pages.previewPressed();
        QCOMPARE(f.t.alerts.size(), 1u);
    }

    // A deflate TIFF that claims 16000 x 16000 pixels (a gigabyte decoded) in a small file
    // gets the too-large placeholder without being decoded, while a large JPEG is decoded
    // at its slot's size; the main thread goes on meanwhile.
    void aPictureBombIsRefusedAndLargePicturesAreDecodedSmall() {
        PreviewFixture f;
        f.fill({"jpg/ia-Canon_40D.jpg", "jpg/ia-Canon_40D.jpg"});
        {
            // One bit per pixel keeps the test's own copy at 32 MB, and a single repeated value
            // deflates to very little.
            QImage bomb(16000, 16000, QImage::Format_Mono);
            bomb.fill(0);
            QImageWriter writer(QString::fromStdString((f.store / "File0001.TIF").string()), "tiff");
            writer.setCompression(1);  // deflate
            QVERIFY(writer.write(bomb));
            QImage large(6000, 4000, QImage::Format_RGB32);
            large.fill(Qt::darkGreen);
            QVERIFY(large.save(QString::fromStdString((f.store / "File0002.JPG").string()), "JPEG", 50));
        }
        // Files over the size limit get the same placeholder, so this makes sure that the refusal
        // comes from the claimed dimensions and not from the length of the file.
        QVERIFY(fs::file_size(f.store / "File0001.TIF") < kPreviewSizeLimit);
        auto records = f.list.records();
        f.list.clear();
        records[0].filename = "File0001.TIF";
        records[0].extension = "TIF";
        for (const auto& record : records) f.list.append(record);
        f.t.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.t.window));
        f.pages.setupPreviewTab();
        f.choose(1);
        f.pages.previewPressed();
        // Back from the button before any picture: they arrive through the event loop.
        QVERIFY(f.t.imageSlots[0]->image().isNull() && f.t.imageSlots[1]->image().isNull());
        QVERIFY(f.t.p.previewBtn->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return f.pages.picturesReady(); }, 20000));
        QCOMPARE(f.t.imageSlots[0]->image().size(), f.placeholderSize(2));
        QCOMPARE(f.t.imageSlots[1]->image().size(), f.fitted(QSize(6000, 4000), 2));
        // fitted() would return the natural size if the slot were big enough, so this confirms
        // that the picture really was reduced.
        QVERIFY(f.t.imageSlots[1]->image().width() < 6000);
    }

    // 8000 x 6000, the size of a modern camera's picture, as a PNG (which decodes whole,
    // 192 MB, more than the image reader's default allowance): the helper's limit admits it.
    void aLargePhotoThatDecodesWholeIsShown() {
        PreviewFixture f;
        f.fill({"jpg/ia-Canon_40D.jpg"});
        {
            QImage large(8000, 6000, QImage::Format_RGB32);
            large.fill(Qt::darkGreen);
            QVERIFY(large.save(QString::fromStdString((f.store / "File0001.PNG").string()), "PNG"));
        }
        auto records = f.list.records();
        // The record still names the carved JPEG, so both its file name and its extension are
        // pointed at the PNG.
        f.list.clear();
        records[0].filename = "File0001.PNG";
        records[0].extension = "PNG";
        f.list.append(records[0]);
        f.pages.setupPreviewTab();
        f.choose(1);
        QVERIFY(f.press());
        const QImage shown = f.t.imageSlots[0]->image();
        QCOMPARE(shown.size(), f.fitted(QSize(8000, 6000), 1));
        // PNG is lossless and scaling a single colour leaves it unchanged, so the centre can be
        // compared exactly. It shows that the photo's own content arrived, not just an image of
        // the right size.
        QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::darkGreen));
    }
};

// Supplies main() and runs the private slots as tests. The generated file included after it is
// needed because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestPreviewPages)
#include "test_preview_pages.moc"
