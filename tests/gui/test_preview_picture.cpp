// What a preview slot shows for each type, as the type's traits say: the clip types that once
// fell to the placeholder (M4V, MPG) show a frame with their duration like every other clip.
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

#include "results/preview_client.h"
#include "results/ui/previewPicture.h"

namespace fs = std::filesystem;

class TestPreviewPicture : public QObject {
    Q_OBJECT

private slots:
    void everyClipTypeShowsAFrameWithItsDuration() {
        QTemporaryDir store;
        QVERIFY(store.isValid());
        const fs::path storePath = store.path().toStdString();
        PreviewClient helper(fs::path(KELVARION_MACOS_DIR) / "KelvarionPreview");
        const QImage placeholder(QString(KELVARION_RESOURCES_DIR) + "/CannotPreview1.tif");
        QVERIFY(!placeholder.isNull());
        const std::pair<const char*, const char*> clips[] = {
            {"MP4", "made-testsrc_160x120_2s.mp4"},
            {"M4V", "made-testsrc_160x120_2s.m4v"},
            {"MPG", "made-testsrc_160x120_2s.mpg"},
        };
        int number = 0;
        for (const auto& [type, name] : clips) {
            FoundFileRecord record;
            record.number = ++number;
            record.extension = type;
            record.filename = "File000" + std::to_string(number) + "." + type;
            fs::copy_file(fs::path(KELVARION_FIXTURES_DIR) / "preview" / name, storePath / record.filename);
            const QImage shown = previewPictureFor(helper, storePath, KELVARION_RESOURCES_DIR, record, QSize(200, 150));
            QVERIFY2(shown.size() == QSize(160, 120), type);
            QVERIFY2(shown.size() != placeholder.size(), type);
            QCOMPARE(shown.text(kPictureDurationKey), QStringLiteral("0:02"));
        }
    }
};

QTEST_MAIN(TestPreviewPicture)
#include "test_preview_picture.moc"
