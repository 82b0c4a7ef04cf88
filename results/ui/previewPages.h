#pragma once
// The preview pages: six found files at a time in picture slots with their check boxes,
// chosen in the page menu and loaded by the Preview button.
#include <QImage>
#include <cstdint>
#include <filesystem>

#include "results/found_file_list.h"
#include "results/ui/fileSelection.h"
#include "results/ui/resultsWidgets.h"

namespace results {

// Largest file that is decoded for a preview: one byte less than 30 MiB.
constexpr std::uintmax_t kPreviewSizeLimit = 31457279;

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

    // On entering the preview stage: hides the slots, rebuilds the page menu and the count.
    void setupPreviewTab();
    // Action of the Preview button: loads the page chosen in the page menu.
    void previewPressed();
    // For every "imageRedraw" of a slot (connect it to the views' imageRedraw signal):
    // stops the busy indicator once every filled slot has been drawn.
    void imageRedrawReact();

    int previewedTag() const { return shownTag; }
    // -1 when the wizard steps back or a new cycle begins.
    void setPreviewedTag(int tag) { shownTag = tag; }
    int noToRedraw() const { return slotsFilled; }
    int noImageRedraw() const { return redrawsSeen; }

private:
    QImage pictureFor(const FoundFileRecord& record) const;
    QImage placeholder(int which) const;
    void hideSlots();

    ResultsWidgets w;
    foundFileList& tableData;
    fileSelection& selection;
    AlertFn runAlert;
    std::filesystem::path store;
    std::filesystem::path resources;
    int shownTag = -1;
    int slotsFilled = 0;
    int redrawsSeen = 0;
};

}  // namespace results
