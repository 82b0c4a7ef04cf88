/*
 * Cuts the table's view into pages and shows one page's pictures, names and check boxes at a time.
 * setupPreviewTab takes a snapshot of the view's order and fills the page menu; previewPressed
 * fills the slots for the chosen page and starts a decoder thread. That thread puts finished
 * pictures into a list guarded by readyMutex, and a timer on the main thread moves them into the
 * slots. Before a page is replaced, stopDecoding ends the old work, so that no late picture lands
 * in a new page's slot.
 */
#include "results/ui/previewPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSizePolicy>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <string>

#include "platform/card_text.h"
#include "platform/localized.h"
#include "results/ui/previewPageView.h"
#include "ui_previewPageView.h"
#include "views/myImageView.h"

namespace fs = std::filesystem;

namespace {

// How often the slots take the pictures decoded so far.
constexpr int kPollMs = 30;

QString text(const char* key) { return QString::fromStdString(platform::localized(key)); }

QString cardText(const std::string& value) { return QString::fromStdString(platform::neutralisedCardText(value)); }

}  // namespace

previewPages::previewPages(const previewPageView& page, foundFileList& tableData, fileSelection& selection,
                           AlertFn runAlert, fs::path store, fs::path resources, const fs::path& previewHelper,
                           std::size_t previewHelpers)
    : w(page.form()),
      tableData(tableData),
      selection(selection),
      runAlert(std::move(runAlert)),
      store(std::move(store)),
      resources(std::move(resources)),
      helpers(previewHelper, previewHelpers) {
    // A page of fewer files leaves its empty slots' room: the others keep their size.
    for (int tag = kFirstTag; tag <= kLastTag; ++tag)
        if (QWidget* view = viewWithTag(w.previewsBox, tag)) {
            QSizePolicy policy = view->sizePolicy();
            policy.setRetainSizeWhenHidden(true);
            view->setSizePolicy(policy);
        }
    // The page buttons step from the page the menu has chosen.
    menuChosen = QObject::connect(w.recoveredFilesPopup, &QComboBox::currentIndexChanged, w.recoveredFilesPopup,
                                  [this] { showWhereThePagesAre(); });
}

previewPages::~previewPages() {
    // The form may outlive the pages.
    QObject::disconnect(menuChosen);
    // The decoder thread uses this object's members, so it must have ended before they are
    // destroyed.
    stopDecoding();
}

// The order matters: the interrupt cuts the work short, the join waits for the thread, and only
// then may the helpers resume for the next page. Once the thread has ended nothing can add to the
// ready list, so clearing it last leaves no old picture behind.
void previewPages::stopDecoding() {
    // A file that hangs a helper must not hold the window until the helper's time-out.
    helpers.interrupt();
    if (decoder.joinable()) decoder.join();
    helpers.resume();
    if (poll) poll->stop();
    // Pictures of the page before are not shown.
    std::lock_guard lock(readyMutex);
    ready.clear();
}

void previewPages::hideSlots() {
    for (int tag = kFirstTag; tag <= kLastTag; ++tag)
        if (QWidget* view = viewWithTag(w.previewsBox, tag)) {
            view->hide();
            // A hidden box keeps no record, so it cannot stand for a file of an earlier page.
            setBoxRecord(view, std::nullopt);
        }
}

void previewPages::setupPreviewTab() {
    stopDecoding();
    hideSlots();
    for (int s = 1; s <= kPageSize; ++s)
        if (auto* slot = qobject_cast<myImageView*>(viewWithTag(w.previewsBox, pictureTag(s)))) slot->setImage({});
    // No page is on screen now, so previewPressed will draw even the page that was shown before.
    shownTag = -1;

    w.totalFilesRecoveredTextField->setText(
        QStringLiteral("%1 %2 %3")
            .arg(text("total"), QString::number(tableData.count()), text("total_recovered_files")));

    // The pages keep this order until the next setup, even if the table is sorted or filtered
    // meanwhile. Without a viewOrder they follow the list itself.
    pageOrder.clear();
    if (viewOrder)
        pageOrder = viewOrder();
    else
        for (std::size_t i = 0; i < tableData.count(); ++i) pageOrder.push_back(i);
    // A tag is a place in the view: the page's first record there.
    const int count = static_cast<int>(pageOrder.size());
    QComboBox* menu = w.recoveredFilesPopup;
    menu->clear();
    menu->addItem(text("choose_files"), -1);
    // With six files to a page and 14 records, first takes 0, 6 and 12, and last takes 5, 11 and
    // 13.
    for (int first = 0; first < count; first += kPageSize) {
        const int last = std::min(first + kPageSize - 1, count - 1);
        menu->addItem(QStringLiteral("%1 - %2").arg(cardText(tableData.at(pageOrder[first]).filename),
                                                    cardText(tableData.at(pageOrder[last]).filename)),
                      first);
    }
    menu->setCurrentIndex(0);
    // The selection must work on the same records as the pages, and must have them before it
    // counts.
    selection.setShownRecords(pageOrder);
    selection.updateSelectionStatus();
    showWhereThePagesAre();
}

// With no page shown, shownTag is -1 and the loop ends at once, giving an empty result. The last
// page stops at the end of pageOrder.
std::vector<std::size_t> previewPages::shownRecords() const {
    std::vector<std::size_t> rows;
    for (int i = shownTag; i >= 0 && i < std::min(shownTag + kPageSize, static_cast<int>(pageOrder.size())); ++i)
        rows.push_back(pageOrder[static_cast<std::size_t>(i)]);
    return rows;
}

void previewPages::showFirstPage() {
    // Entry 0 is the prompt, so fewer than two entries means there are no pages.
    if (w.recoveredFilesPopup->count() < 2) return;
    w.recoveredFilesPopup->setCurrentIndex(1);
    previewPressed();
}

void previewPages::stepPage(int delta) {
    QComboBox* menu = w.recoveredFilesPopup;
    if (menu->count() < 2) return;
    // The clamp keeps the step off the prompt and within the last page. A step past either end
    // chooses the same page again, which previewPressed ignores if it is already on screen.
    menu->setCurrentIndex(std::clamp(steppedFrom() + delta, 1, menu->count() - 1));
    previewPressed();
}

// The menu's choice comes first; while the menu is on its prompt, the page on screen counts
// instead. With neither, 0 is returned, so a step forward reaches page 1.
int previewPages::steppedFrom() const {
    const QComboBox* menu = w.recoveredFilesPopup;
    if (menu->currentIndex() >= 1) return menu->currentIndex();
    return shownTag >= 0 ? std::max(menu->findData(shownTag), 0) : 0;
}

void previewPages::showWhereThePagesAre() {
    const int pages = std::max(w.recoveredFilesPopup->count() - 1, 0);
    const int from = steppedFrom();
    w.prevPageBtn->setEnabled(from > 1);
    w.nextPageBtn->setEnabled(from < pages);
    // A tag is a record's place, not a page number: with six files to a page, tag 12 is page 3.
    w.pageStatusField->setText(shownTag >= 0 ? text("page_of").arg(shownTag / kPageSize + 1).arg(pages) : QString());
}

void previewPages::previewPressed() {
    const int tag = chosenPageTag(w.recoveredFilesPopup);
    if (tag < 0) {
        runAlert(platform::localized("choose_to_preview"), kAlertMessage);
        return;
    }
    // Pressing again for the page on screen leaves its pictures and any decoding under way alone.
    if (tag == shownTag) return;

    // The old decoding must end before the counters are reset and the slots are given to other
    // files.
    stopDecoding();
    redrawsSeen = 0;
    delivered = 0;
    w.spinning->show();
    hideSlots();

    const int count = static_cast<int>(pageOrder.size());
    // The last page may be short: with 14 records, six to a page and tag 12, two slots are filled.
    slotsFilled = tag + kPageSize < count ? kPageSize : count - tag;
    std::vector<SlotJob> jobs;
    for (int s = 1; s <= slotsFilled; ++s) {
        const std::size_t index = pageOrder[static_cast<std::size_t>(tag + s - 1)];
        const FoundFileRecord& record = tableData.at(index);
        if (auto* slot = qobject_cast<myImageView*>(viewWithTag(w.previewsBox, pictureTag(s)))) {
            slot->setImage({});
            slot->setToolTip({});
            slot->show();
            jobs.push_back({s, record, {}});
        }
        if (auto* box = qobject_cast<QCheckBox*>(viewWithTag(w.previewsBox, checkBoxTag(s)))) {
            box->show();
            box->setText(cardText(record.filename));
            box->setChecked(record.recover == 1);
            setBoxRecord(box, index);
        }
    }

    // The slots' sizes as the page will show them, shown slots laid out.
    if (QLayout* layout = w.previewsBox->layout()) layout->activate();
    // Measured only after the layout has run, since slots just shown may still have old sizes. The
    // box is in device pixels: a slot of 200 by 150 at a ratio of 2 asks for 400 by 300.
    for (SlotJob& job : jobs) {
        const QWidget* slot = viewWithTag(w.previewsBox, pictureTag(job.slot));
        job.box = slot->size() * slot->devicePixelRatioF();
    }

    // Set before the two updates below, because showWhereThePagesAre reads it for the page number.
    shownTag = tag;
    selection.updateSelectionStatus();
    showWhereThePagesAre();
    decodeInBackground(std::move(jobs));
}

void previewPages::decodeInBackground(std::vector<SlotJob> jobs) {
    decoder = std::thread([this, jobs = std::move(jobs)] {
        helpers.forEach(jobs.size(), [this, &jobs](std::size_t i, PreviewClient& helper) {
            const SlotJob& job = jobs[i];
            // Decoding runs before the lock is taken, so a slow file does not block the main
            // thread when it collects pictures.
            QImage picture = previewPictureFor(helper, store, resources, job.record, job.box);
            std::lock_guard lock(readyMutex);
            ready.push_back({job.slot, std::move(picture)});
        });
    });
    // The main thread takes the pictures: the decoder never calls into the window.
    if (!poll) {
        // The timer is made and connected once, then reused by later pages; connecting it for each
        // page would run the handler several times per tick.
        poll = std::make_unique<QTimer>();
        poll->setInterval(kPollMs);
        QObject::connect(poll.get(), &QTimer::timeout, [this] { showReadyPictures(); });
    }
    poll->start();
}

void previewPages::showReadyPictures() {
    std::vector<std::pair<int, QImage>> taken;
    {
        std::lock_guard lock(readyMutex);
        // The swap empties the shared list in one short step, so the widgets are updated without
        // holding the lock.
        taken.swap(ready);
    }
    for (const auto& [slot, picture] : taken) {
        if (auto* view = qobject_cast<myImageView*>(viewWithTag(w.previewsBox, pictureTag(slot)))) {
            view->setImage(picture);
            view->setToolTip(picture.text(kPictureDurationKey));
        }
        ++delivered;
    }
    if (picturesReady()) poll->stop();
}

// Hides the spinner when the redraws counted since previewPressed reach the number of filled
// slots: on a page of two files, at the second.
void previewPages::imageRedrawReact() {
    ++redrawsSeen;
    if (redrawsSeen == slotsFilled) w.spinning->hide();
}
