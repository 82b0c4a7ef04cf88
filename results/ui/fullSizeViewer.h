#pragma once
// One found file at the size of a window of its own, fitted to it: opened by a double
// click on a preview slot or a table row. Left and Right step to the file before and
// after it in the table's order and filter, Esc closes it. The picture is decoded by a
// preview helper of its own (results/preview_client.h), with the helper's limits, at the
// window's size: a larger window asks for it again, a smaller one scales it down; a small
// picture is shown at its own size, never enlarged. A clip's duration is a small label in a
// corner, not written on the frame.
#include <QImage>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "results/found_file_list.h"
#include "results/preview_client.h"

class QLabel;
class myImageView;

class fullSizeViewer : public QWidget {
    Q_OBJECT
public:
    // viewOrder: the list indexes of the table's rows in its order, asked at each step.
    fullSizeViewer(const foundFileList& tableData, std::function<std::vector<std::size_t>()> viewOrder,
                   std::filesystem::path store, std::filesystem::path resources, std::filesystem::path previewHelper,
                   QWidget* parent = nullptr);
    // Waits for the decoding under way, which it first cuts short.
    ~fullSizeViewer() override;
    fullSizeViewer(const fullSizeViewer&) = delete;
    fullSizeViewer& operator=(const fullSizeViewer&) = delete;

    // Shows the record at this index of the list and brings the window up.
    void showRecord(std::size_t index);
    // delta files after the one shown in the view's order (before it when negative), held
    // within the first and the last.
    void step(int delta);

    // The picture on screen is the one asked for last.
    bool pictureReady() const { return answered == asked; }
    QImage picture() const;
    // The clip's or recording's duration in the corner; empty for a photo.
    QString durationShown() const;

signals:
    // The picture asked for last is on screen.
    void pictureShown();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The box the picture is asked for: the picture view's size in device pixels.
    QSize viewBox() const;
    void requestPicture();
    void askAgainIfLarger();
    void stopDecoding();

    const foundFileList& tableData;
    std::function<std::vector<std::size_t>()> viewOrder;
    std::filesystem::path store;
    std::filesystem::path resources;
    PreviewClient helper;
    myImageView* view = nullptr;
    QLabel* duration = nullptr;  // a small label in the view's bottom right corner
    void placeDuration();
    std::size_t shown = 0;
    QSize askedBox;
    int asked = 0;     // requests made; each answer names its own
    int answered = 0;  // the request whose picture is on screen
    QTimer resizeSettled;
    std::thread decoder;
};
