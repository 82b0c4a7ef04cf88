#include "results/ui/transferPage.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>

#include "platform/desktop_open.h"
#include "platform/home_path.h"
#include "platform/invoking_user.h"
#include "platform/localized.h"
#include "platform/user_access.h"
#include "results/destination.h"
#include "results/ui/previewPageView.h"
#include "results/ui/saveFinishPageView.h"
#include "ui_saveFinishPageView.h"
#include "views/userPlaces.h"

namespace fs = std::filesystem;

namespace {

// The reasons shown in the final message; the rest are counted only.
constexpr std::size_t kReasonsShown = 3;

// How often the bar follows the transfer.
constexpr int kPollMs = 40;

}  // namespace

transferPage::transferPage(const ResultsWidgets& widgets, foundFileList& tableData, AlertFn runAlert,
                           std::string& destFolder, fs::path store, platform::FileOwner owner, QObject* parent)
    : QObject(parent),
      w(widgets),
      page(widgets.saveFinishPage->form()),
      tableData(tableData),
      runAlert(std::move(runAlert)),
      destFolder(destFolder),
      store(std::move(store)),
      owner(owner) {
    // Beside the page's message, shown only when files were left behind.
    QWidget* panel = page.recoveredFilesStore->parentWidget();
    if (auto* layout = panel ? qobject_cast<QBoxLayout*>(panel->layout()) : nullptr) {
        moveRestBtn = new QPushButton(QString::fromStdString(platform::localized("move_the_rest")), panel);
        moveRestBtn->hide();
        layout->insertWidget(layout->indexOf(page.recoveredFilesStore) + 1, moveRestBtn, 0, Qt::AlignLeft);
        connect(moveRestBtn, &QPushButton::clicked, this, [this] { chooseFolderForTheRest(); });
    }
    // Under the bar, shown only while the application waits for the transfer to quit.
    if (QWidget* barPanel = page.transferProgress->parentWidget()) {
        if (auto* layout = qobject_cast<QBoxLayout*>(barPanel->layout())) {
            stopBtn = new QPushButton(QString::fromStdString(platform::localized("cancel_transfer")), barPanel);
            stopBtn->hide();
            layout->insertWidget(layout->indexOf(page.transferProgress) + 1, stopBtn, 0, Qt::AlignRight);
            connect(stopBtn, &QPushButton::clicked, this, [this] {
                stopTransfer();
                stopBtn->setEnabled(false);
            });
        }
    }
    // On the page where the files to keep are chosen, beside their count: the transfer starts
    // as the last page opens.
    if (w.previewPage) {
        cardNamesBox = new QCheckBox(QString::fromStdString(platform::localized("name_as_on_card")));
        w.previewPage->placeBesideChosenCount(cardNamesBox);
    }
}

transferPage::~transferPage() { waitForTransfer(); }

void transferPage::setCompleted(bool flag) {
    done = flag;
    if (flag) return;
    saved = {};
    if (moveRestBtn) moveRestBtn->hide();
    removeEmptyMadeFolders();
}

void transferPage::rememberMadeFolders(const std::vector<fs::path>& folders) {
    madeFolders.insert(madeFolders.end(), folders.begin(), folders.end());
}

void transferPage::removeEmptyMadeFolders() {
    // Not under a transfer that may still be moving files into one of them.
    if (running()) return;
    platform::removeEmptyFoldersAsUser(platform::invokingUser(), madeFolders);
    madeFolders.clear();
}

void transferPage::useCheckedDestination(CheckedDestination checked) {
    checkedDestination = std::make_shared<const CheckedDestination>(std::move(checked));
}

void transferPage::transferFiles() {
    if (running()) return;
    w.backButton->setEnabled(false);
    saved = {};
    startMoving(tableData, w.destFolderField->text().toStdString());
}

void transferPage::startMoving(foundFileList chosen, const std::string& destination) {
    // Next would start a new cycle under the worker's feet, Back leave the page: both wait for the end.
    w.nextButton->setEnabled(false);
    w.backButton->setEnabled(false);
    if (moveRestBtn) moveRestBtn->setEnabled(false);
    const int count = static_cast<int>(chosen.selectedCount());
    // A Qt bar whose range is 0..0 turns into an endless busy animation; with nothing
    // chosen the bar stays empty instead.
    page.transferProgress->setRange(0, std::max(count, 1));
    page.transferProgress->setValue(0);
    savedIn = destination;
    page.recoveredFilesStore->setText(
        QString::fromStdString(platform::localized("recovered_files_save") + " " + destination));

    handled = 0;
    finished = false;
    stopRequested = false;
    TransferNaming naming;
    naming.asOnCard = cardNamesBox && cardNamesBox->isChecked();
    naming.user = platform::invokingUser();
    worker = std::thread([this, chosen = std::move(chosen), target = checkedDestination, naming] {
        // Checked again on the held folder itself, just before anything is moved into it.
        const std::optional<std::string> problem =
            target ? destinationProblem(*target, platform::invokingUser())
                   : std::optional<std::string>(platform::localized("dest_not_checked"));
        if (problem) {
            workerOutcome = refuseChosenFiles(chosen, store, *problem);
            handled = workerOutcome.chosen;
        } else {
            workerOutcome = transferChosenFiles(
                chosen, store, target->folder.fd(), owner, [this](std::size_t count, std::size_t) { handled = count; },
                naming, &stopRequested);
        }
        finished = true;
    });
    // The main thread looks at the worker's counters: the worker never calls into the window.
    if (!poll) {
        poll = new QTimer(this);
        poll->setInterval(kPollMs);
        connect(poll, &QTimer::timeout, this, [this] {
            page.transferProgress->setValue(static_cast<int>(handled));
            if (finished) transferDone();
        });
    }
    poll->start();
}

void transferPage::waitForTransfer() {
    if (!worker.joinable()) return;
    worker.join();
    // Taken over at once: the store must not be removed while its files are unaccounted for.
    outcome = std::move(workerOutcome);
    saved.add(savedIn, outcome.moved.size());
}

void transferPage::transferDone() {
    poll->stop();
    if (!worker.joinable()) return;  // already taken over by waitForTransfer
    waitForTransfer();
    page.transferProgress->setValue(static_cast<int>(handled));
    done = true;
    w.nextButton->setEnabled(true);
    showCounts();
    // Chosen files left in the store, or gone from it, are files the user does not have.
    const bool filesWithheld = !outcome.failed.empty() || !outcome.missing.empty();
    runAlert(finalMessage(), filesWithheld ? kAlertDataFailure : kAlertMessage);
    emit transferEnded();
}

void transferPage::showCounts() {
    std::string text = savedPlacesText(saved, savedIn);
    const std::size_t unmoved = unmovedChosenFiles().size();
    if (unmoved > 0)
        text += "\n" + platform::localized("recovered_files_not_saved") + " " + std::to_string(unmoved) + "\n" +
                platform::localized("saving_not_moved_where") + " \"" + store.string() + "\"";
    page.recoveredFilesStore->setText(QString::fromStdString(text));
    if (moveRestBtn) {
        moveRestBtn->setVisible(unmoved > 0);
        moveRestBtn->setEnabled(true);
    }
}

void transferPage::chooseFolderForTheRest(std::function<void(bool)> started) {
    openFolderPicker([this, started = std::move(started)](const QStringList& chosen, int returnCode) {
        const bool moving = returnCode == 1 && !chosen.isEmpty() && moveTheRestTo(chosen.first());
        if (started) started(moving);
    });
}

bool transferPage::moveTheRestTo(const QString& folder) {
    // After this cycle's transfer, only what it left in the store is still to move.
    if (running() || (done && !holdsUnmovedChosenFiles())) return false;
    const QString before = w.destFolderField->text();
    w.destFolderField->setText(folder);
    if (destinationCheck && !destinationCheck()) {
        w.destFolderField->setText(before);
        return false;
    }
    destFolder = folder.toStdString();
    const std::vector<TransferFailure> unmoved = unmovedChosenFiles();
    if (unmoved.empty()) {
        startMoving(tableData, folder.toStdString());
        return true;
    }
    foundFileList rest;
    for (const TransferFailure& failure : unmoved) {
        FoundFileRecord record;
        record.filename = failure.filename;
        record.recover = 1;
        rest.append(record);
    }
    startMoving(std::move(rest), folder.toStdString());
    return true;
}

void transferPage::showFinishingBeforeQuit(bool finishing) {
    page.saveFinishText->setText(
        QString::fromStdString(platform::localized(finishing ? "finishing_before_quit" : "savefinish_text")));
    if (!stopBtn) return;
    stopBtn->setVisible(finishing);
    stopBtn->setEnabled(finishing);
}

std::string transferPage::finalMessage() const {
    if (outcome.failed.empty() && outcome.missing.empty()) return platform::localized("saving_done");
    // A refused destination has one reason for all.
    std::string message = outcome.refused.empty() ? "" : outcome.refused + "\n";
    if (!outcome.failed.empty()) {
        message += platform::localized("saving_not_moved") + " " + std::to_string(outcome.failed.size()) + "\n" +
                   platform::localized("saving_not_moved_where") + " \"" + store.string() + "\"";
        const std::size_t shown = outcome.refused.empty() ? std::min(outcome.failed.size(), kReasonsShown) : 0;
        for (std::size_t i = 0; i < shown; ++i)
            message += "\n" + outcome.failed[i].filename + ": " + outcome.failed[i].reason;
        if (outcome.refused.empty() && outcome.failed.size() > shown) message += "\n...";
    }
    if (!outcome.missing.empty()) {
        if (!message.empty()) message += "\n";
        message += platform::localized("saving_missing") + " " + std::to_string(outcome.missing.size());
    }
    return message;
}

void transferPage::changeDestinationFolder() {
    openFolderPicker([this](const QStringList& chosen, int returnCode) { openPanelDidEnd(chosen, returnCode); });
}

void transferPage::openFolderPicker(std::function<void(const QStringList&, int)> ended) {
    auto* picker =
        new QFileDialog(w.mainWindow, QString::fromStdString(platform::localized("choose_destination_title")));
    picker->setFileMode(QFileDialog::Directory);
    picker->setOption(QFileDialog::ShowDirsOnly);
    picker->setWindowModality(Qt::WindowModal);
    showUsersPlaces(picker, pickerStartFolder(w.destFolderField->text().toStdString(), platform::invokingUser().home));
    connect(picker, &QFileDialog::finished, this, [picker, ended = std::move(ended)](int result) {
        ended(picker->selectedFiles(), result == QDialog::Accepted ? 1 : 0);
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
    const std::string folder = platform::expandHome(w.destFolderField->text().toStdString());
    if (!platform::openInDesktop(folder))
        runAlert(platform::localized("no_file_manager") + "\n" + folder, kAlertFailure);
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

std::string transferPage::unmovedFilesQuestion(bool newScan) const {
    return platform::localized("unmoved_files_question") + " " + std::to_string(unmovedChosenFiles().size()) + "\n\"" +
           store.string() + "\"\n" +
           platform::localized(newScan ? "unmoved_files_new_scan" : "unmoved_files_question2");
}

bool transferPage::keepUnmovedAside(std::string& told) {
    std::vector<std::string> names;
    for (const TransferFailure& failure : unmovedChosenFiles()) names.push_back(failure.filename);
    // Before this cycle's transfer, every file the scan found is only in the store.
    if (names.empty() && !done)
        for (std::size_t row = 0; row < tableData.count(); ++row) names.push_back(tableData.at(row).filename);
    fs::path folder;
    std::string error;
    const bool kept = setFilesAside(store, names, owner, folder, error);
    if (kept) forgetUnmovedFiles();
    // Those that went aside before a failure are there too.
    const std::string where =
        folder.empty() ? "" : platform::localized("files_kept_in") + "\n\"" + folder.string() + "\"";
    told = kept ? where : platform::localized("files_not_kept") + "\n" + error + (where.empty() ? "" : "\n" + where);
    return kept;
}
