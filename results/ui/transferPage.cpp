#include "results/ui/transferPage.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <sys/stat.h>

#include <algorithm>

#include "platform/desktop_open.h"
#include "platform/home_path.h"
#include "platform/localized.h"

namespace results {

namespace fs = std::filesystem;

namespace {

// The reasons shown in the final message; the rest are counted only.
constexpr std::size_t kReasonsShown = 3;

}  // namespace

transferPage::transferPage(const ResultsWidgets& widgets, foundFileList& tableData, AlertFn runAlert,
                           std::string& destFolder, fs::path store, FileOwner owner, QObject* parent)
    : QObject(parent), w(widgets), tableData(tableData), runAlert(std::move(runAlert)), destFolder(destFolder),
      store(std::move(store)), owner(owner) {}

void transferPage::transferFiles() {
    w.backButton->setEnabled(false);
    w.nextButton->setEnabled(true);

    const int chosen = static_cast<int>(tableData.selectedCount());
    // A Qt bar whose range is 0..0 turns into an endless busy animation; with nothing
    // chosen the bar stays empty instead.
    w.transferProgress->setRange(0, std::max(chosen, 1));
    w.transferProgress->setValue(0);
    const std::string destination = w.destFolderField->text().toStdString();
    w.recoveredFilesStore->setText(
        QString::fromStdString(platform::localized("recovered_files_save") + " " + destination));

    outcome = transferChosenFiles(tableData, store, platform::expandHome(destination),
                                  owner, [this](std::size_t handled, std::size_t) {
                                      w.transferProgress->setValue(static_cast<int>(handled));
                                  });
    done = true;
    runAlert(finalMessage(), 0);
}

std::string transferPage::finalMessage() const {
    if (outcome.failed.empty() && outcome.missing.empty()) return platform::localized("saving_done");
    std::string message;
    if (!outcome.failed.empty()) {
        message = platform::localized("saving_not_moved") + " " + std::to_string(outcome.failed.size()) + "\n" +
                  platform::localized("saving_not_moved_where") + " \"" + store.string() + "\"";
        const std::size_t shown = std::min(outcome.failed.size(), kReasonsShown);
        for (std::size_t i = 0; i < shown; ++i)
            message += "\n" + outcome.failed[i].filename + ": " + outcome.failed[i].reason;
        if (outcome.failed.size() > shown) message += "\n...";
    }
    if (!outcome.missing.empty()) {
        if (!message.empty()) message += "\n";
        message += platform::localized("saving_missing") + " " + std::to_string(outcome.missing.size());
    }
    return message;
}

void transferPage::changeDestinationFolder() {
    // Qt's own dialog: an elevated program has no session portal to show a native one.
    auto* picker = new QFileDialog(w.mainWindow);
    picker->setFileMode(QFileDialog::Directory);
    picker->setOption(QFileDialog::ShowDirsOnly);
    picker->setOption(QFileDialog::DontUseNativeDialog);
    picker->setWindowModality(Qt::WindowModal);
    connect(picker, &QFileDialog::finished, this, [this, picker](int result) {
        openPanelDidEnd(picker->selectedFiles(), result == QDialog::Accepted ? 1 : 0);
        picker->deleteLater();
    });
    picker->open();
}

void transferPage::openPanelDidEnd(const QStringList& chosen, int returnCode) {
    if (returnCode != 1 || chosen.isEmpty()) return;
    destFolder = chosen.first().toStdString();
    w.destFolderField->setText(chosen.first());
}

void transferPage::openRecoveredFilesFolder() {
    const std::string text = w.destFolderField->text().toStdString();
    platform::openInDesktop(platform::expandHome(text));
}

std::vector<TransferFailure> transferPage::unmovedChosenFiles() const {
    std::vector<TransferFailure> still;
    for (const TransferFailure& failure : outcome.failed) {
        struct stat status {};
        if (::lstat((store / failure.filename).c_str(), &status) == 0) still.push_back(failure);
    }
    return still;
}

bool transferPage::holdsUnmovedChosenFiles() const { return !unmovedChosenFiles().empty(); }

std::string transferPage::unmovedFilesQuestion() const {
    return platform::localized("unmoved_files_question") + " " + std::to_string(unmovedChosenFiles().size()) + "\n\"" +
           store.string() + "\"\n" + platform::localized("unmoved_files_question2");
}

}  // namespace results
