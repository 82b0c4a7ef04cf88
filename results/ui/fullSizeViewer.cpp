#include "results/ui/fullSizeViewer.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/card_text.h"
#include "results/ui/previewPicture.h"
#include "views/myImageView.h"

namespace fs = std::filesystem;

namespace {

// A resize is answered once the user has stopped dragging.
constexpr int kResizeSettleMs = 250;
// A window this much larger than the box the picture was asked for asks for it again.
constexpr double kLargerEnough = 1.1;
// The part of the screen the window takes when it opens.
constexpr double kScreenPart = 0.8;

// A window title reads "[*]" as the place of the modified mark: a card's name keeps it.
QString plainTitle(const std::string& cardText) {
    return QString::fromStdString(platform::neutralisedCardText(cardText))
        .replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

}  // namespace

fullSizeViewer::fullSizeViewer(const foundFileList& tableData, std::function<std::vector<std::size_t>()> viewOrder,
                               fs::path store, fs::path resources, fs::path previewHelper, QWidget* parent)
    : QWidget(parent, Qt::Window),
      tableData(tableData),
      viewOrder(std::move(viewOrder)),
      store(std::move(store)),
      resources(std::move(resources)),
      helper(std::move(previewHelper)),
      view(new myImageView(this)) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(32, 32, 32));
    setPalette(dark);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    view->setImageScaling(myImageView::kFitWithin);
    duration = new QLabel(view);
    duration->setTextFormat(Qt::PlainText);
    duration->setStyleSheet(
        QStringLiteral("QLabel { color: white; background: rgba(0, 0, 0, 170); padding: 2px 6px; }"));
    duration->hide();
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        resize(screen->availableGeometry().size() * kScreenPart);
    resizeSettled.setSingleShot(true);
    resizeSettled.setInterval(kResizeSettleMs);
    connect(&resizeSettled, &QTimer::timeout, this, &fullSizeViewer::askAgainIfLarger);
}

fullSizeViewer::~fullSizeViewer() { stopDecoding(); }

void fullSizeViewer::stopDecoding() {
    // A file that hangs the helper must not hold the window until the helper's time-out.
    helper.interrupt();
    if (decoder.joinable()) decoder.join();
}

QImage fullSizeViewer::picture() const { return view->image(); }

QString fullSizeViewer::durationShown() const { return duration->isVisible() ? duration->text() : QString(); }

void fullSizeViewer::placeDuration() {
    duration->adjustSize();
    constexpr int kMargin = 8;
    duration->move(view->width() - duration->width() - kMargin, view->height() - duration->height() - kMargin);
}

QSize fullSizeViewer::viewBox() const {
    return (view->size() * view->devicePixelRatioF()).boundedTo(QSize(kPreviewMaxSide, kPreviewMaxSide));
}

void fullSizeViewer::showRecord(std::size_t index) {
    if (index >= tableData.count()) return;
    shown = index;
    const std::vector<std::size_t> order = viewOrder ? viewOrder() : std::vector<std::size_t>{};
    const auto place = std::find(order.begin(), order.end(), index);
    QString title = plainTitle(tableData.at(index).filename);
    if (place != order.end()) title += QStringLiteral(" (%1/%2)").arg(place - order.begin() + 1).arg(order.size());
    setWindowTitle(title);
    show();
    raise();
    activateWindow();
    layout()->activate();
    view->setImage({});
    duration->hide();
    requestPicture();
}

void fullSizeViewer::step(int delta) {
    const std::vector<std::size_t> order = viewOrder ? viewOrder() : std::vector<std::size_t>{};
    const auto place = std::find(order.begin(), order.end(), shown);
    // A file that the filter hides since the viewer opened has no neighbours in the view.
    if (place == order.end()) return;
    const auto at = static_cast<long>(place - order.begin());
    const long to = std::clamp(at + delta, 0L, static_cast<long>(order.size()) - 1);
    if (to != at) showRecord(order[static_cast<std::size_t>(to)]);
}

void fullSizeViewer::requestPicture() {
    stopDecoding();
    const FoundFileRecord record = tableData.at(shown);
    askedBox = viewBox();
    const int number = ++asked;
    // The decoder hands its picture to the main thread: it never touches a widget.
    decoder = std::thread([this, record, number, box = askedBox] {
        QImage decoded = previewPictureFor(helper, store, resources, record, box, false);
        QMetaObject::invokeMethod(
            this,
            [this, number, decoded = std::move(decoded)] {
                if (number != asked) return;  // a file stepped past
                view->setImage(decoded);
                const QString length = decoded.text(kPictureDurationKey);
                view->setToolTip(length);
                duration->setText(length);
                duration->setVisible(!length.isEmpty());
                placeDuration();
                answered = number;
                emit pictureShown();
                askAgainIfLarger();
            },
            Qt::QueuedConnection);
    });
}

void fullSizeViewer::askAgainIfLarger() {
    if (!pictureReady() || !isVisible()) return;
    const QImage now = view->image();
    // A picture smaller than its box is the file's whole picture already (so is a placeholder).
    const bool cut = now.width() >= askedBox.width() || now.height() >= askedBox.height();
    const QSize box = viewBox();
    const bool larger =
        box.width() > askedBox.width() * kLargerEnough || box.height() > askedBox.height() * kLargerEnough;
    if (cut && larger) requestPicture();
}

void fullSizeViewer::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Left: step(-1); break;
        case Qt::Key_Right: step(1); break;
        case Qt::Key_Escape: close(); break;
        default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void fullSizeViewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeDuration();
    resizeSettled.start();
}
