#pragma once
// The preview pages: six found files at a time in picture slots with their check boxes,
// chosen in the page menu and loaded by the Preview button.
#include <QImage>
#include <QSize>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "results/found_file_list.h"
#include "results/preview_page.h"
#include "results/preview_pool.h"
#include "results/ui/fileSelection.h"
#include "results/ui/previewPicture.h"
#include "results/ui/resultsWidgets.h"

class previewPageView;
namespace Ui {
class previewPageView;
}

class previewPages {
public:
    // store: the temporary store that holds the carved files; resources: the folder of the
    // placeholder pictures "CannotPreview1.tif" (not previewable), "...2.tif" (too large),
    // "...3.tif" (does not decode); previewHelper: the program KelvarionPreview, which
    // decodes every file (see results/preview_client.h); previewHelpers of them decode a
    // page side by side (results/preview_pool.h).
    previewPages(const previewPageView& page, foundFileList& tableData, fileSelection& selection, AlertFn runAlert,
                 std::filesystem::path store, std::filesystem::path resources,
                 const std::filesystem::path& previewHelper,
                 std::size_t previewHelpers = previewHelpersForThisMachine());
    // Waits for the decoding of a page still under way.
    ~previewPages();
    previewPages(const previewPages&) = delete;
    previewPages& operator=(const previewPages&) = delete;

    // The list indexes of the records in the table's order and filter (every record in the
    // list's order when not set). The pages are cut from it at each set-up.
    void setViewOrder(std::function<std::vector<std::size_t>()> order) { viewOrder = std::move(order); }
    // On entering the preview stage: hides the slots, rebuilds the page menu and the count,
    // and hands the view's records to the selection (its Select All and Deselect All).
    void setupPreviewTab();
    // The list indexes of the records on the page on screen; none when no page is shown.
    std::vector<std::size_t> shownRecords() const;
    // Action of the Preview button: shows the page chosen in the page menu at once and
    // has its pictures decoded by the preview helpers, side by side, each at
    // its slot's size; a slot gets its picture when it is ready, a clip's with its
    // duration written on it. Another page forgets the pictures of the last one.
    void previewPressed();
    // Shows the first page, when there is one (the preview stage opens on it).
    void showFirstPage();
    // Shows the page delta pages after the one chosen in the menu (the one on screen when the
    // menu shows its prompt; before it when delta is negative), held within the first and the
    // last page; the menu follows. The page buttons are disabled where they would not move,
    // and "Page N of M" beside them names the page on screen.
    void stepPage(int delta);
    // The pictures of the shown page are all in their slots.
    bool picturesReady() const { return delivered == slotsFilled; }
    // For every "imageRedraw" of a slot (connect it to the views' imageRedraw signal):
    // stops the busy indicator once every filled slot has been drawn.
    void imageRedrawReact();

    int previewedTag() const { return shownTag; }
    // -1 when the wizard steps back or a new cycle begins.
    void setPreviewedTag(int tag) { shownTag = tag; }
    int noToRedraw() const { return slotsFilled; }
    int noImageRedraw() const { return redrawsSeen; }

private:
    struct SlotJob {
        int slot;  // 1..kPageSize
        FoundFileRecord record;
        QSize box;  // the slot's size in device pixels
    };
    void hideSlots();
    // The menu index that the page buttons step from; 0 when neither a page is chosen nor shown.
    int steppedFrom() const;
    void showWhereThePagesAre();
    void stopDecoding();
    void decodeInBackground(std::vector<SlotJob> jobs);
    void showReadyPictures();

    const Ui::previewPageView& w;  // the preview page's form
    foundFileList& tableData;
    fileSelection& selection;
    AlertFn runAlert;
    std::filesystem::path store;
    std::filesystem::path resources;
    PreviewPool helpers;
    std::function<std::vector<std::size_t>()> viewOrder;
    std::vector<std::size_t> pageOrder;  // the view's order at the last set-up
    int shownTag = -1;
    int slotsFilled = 0;
    int redrawsSeen = 0;
    int delivered = 0;
    // The decoding thread (with the pool's) puts each picture in ready; a timer of the main
    // thread moves them into their slots. Another page stops it and forgets what it left.
    std::thread decoder;
    std::mutex readyMutex;
    std::vector<std::pair<int, QImage>> ready;  // slot (1..kPageSize), picture
    std::unique_ptr<QTimer> poll;
    QMetaObject::Connection menuChosen;  // the page menu's choice, to the page buttons
};
