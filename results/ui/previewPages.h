#pragma once
// The preview pages: six found files at a time in picture slots with their check boxes,
// chosen in the page menu and loaded by the Preview button.
#include <QImage>
#include <QSize>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "results/found_file_list.h"
#include "results/ui/fileSelection.h"
#include "results/ui/resultsWidgets.h"

namespace results {

// Largest file that is decoded for a preview: one byte less than 30 MiB.
constexpr std::uintmax_t kPreviewSizeLimit = 31457279;

// Largest picture that is decoded for a preview, in pixels: above the largest camera
// photos (about 100 megapixels); a header that claims more is refused unread.
constexpr std::int64_t kPreviewPixelLimit = 120'000'000;

// The picture in file decoded at no more than box (aspect kept, never enlarged), by the
// decoder's own reduced decoding where it has one; a null image when it does not decode
// or claims more than kPreviewPixelLimit pixels (tooLarge is then set).
QImage decodePreview(const std::filesystem::path& file, QSize box, bool& tooLarge);

// Lets the image reader decode the pictures of modern cameras (its default refuses
// images that need more than 128 MB). The application calls it once at start.
void raiseImageAllocationLimit();

class previewPages {
public:
    // store: the temporary store that holds the carved files; resources: the folder of the
    // placeholder pictures "CannotPreview1.tif" (not previewable), "...2.tif" (too large),
    // "...3.tif" (does not decode).
    previewPages(const ResultsWidgets& widgets, foundFileList& tableData, fileSelection& selection,
                 AlertFn runAlert, std::filesystem::path store, std::filesystem::path resources);
    // Waits for the decoding of a page still under way.
    ~previewPages();
    previewPages(const previewPages&) = delete;
    previewPages& operator=(const previewPages&) = delete;

    // On entering the preview stage: hides the slots, rebuilds the page menu and the count.
    void setupPreviewTab();
    // Action of the Preview button: shows the page chosen in the page menu at once and
    // decodes its pictures on a thread of their own, each at its slot's size; a slot gets
    // its picture when it is ready. Another page forgets the pictures of the last one.
    void previewPressed();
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
        int slot;                      // 1..6
        FoundFileRecord record;
        QSize box;                     // the slot's size in device pixels
    };
    QImage pictureFor(const FoundFileRecord& record, QSize box) const;
    QImage placeholder(int which) const;
    void hideSlots();
    void stopDecoding();
    void decodeInBackground(std::vector<SlotJob> jobs);
    void showReadyPictures();

    ResultsWidgets w;
    foundFileList& tableData;
    fileSelection& selection;
    AlertFn runAlert;
    std::filesystem::path store;
    std::filesystem::path resources;
    int shownTag = -1;
    int slotsFilled = 0;
    int redrawsSeen = 0;
    int delivered = 0;
    // The decoding thread puts each picture in ready; a timer of the main thread moves
    // them into their slots. Another page stops the thread and forgets what it left.
    std::thread decoder;
    std::atomic<bool> stopRequested{false};
    std::mutex readyMutex;
    std::vector<std::pair<int, QImage>> ready;   // slot (1..6), picture
    std::unique_ptr<QTimer> poll;
};

}  // namespace results
