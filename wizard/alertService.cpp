/*
 * Shows message boxes one at a time without blocking the caller. Both run methods either show an
 * alert or queue it, with shown as the busy mark. The box's finished signal leads to answered,
 * which works out the return code, tells the owner through alertDidEnd and then shows the next
 * waiting alert.
 */
#include "wizard/alertService.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QVariant>

#include "platform/alert_types.h"
#include "platform/card_text.h"

namespace {

// The property of a choice's button that holds its return code.
constexpr const char* kReturnCode = "kelvarionReturnCode";

}  // namespace

alertService::alertService(QWidget* window, std::function<void(int, int)> alertDidEnd, QObject* parent)
    : QObject(parent), window(window), alertDidEnd(std::move(alertDidEnd)) {}

alertService::~alertService() {
    // The box is a child of window: if the window went first, the QPointer is null and nothing is
    // deleted twice.
    if (shown) delete shown.data();
}

void alertService::runAlert(const QString& message, int type) {
    if (shown) {
        waiting.push_back({message, type, {}});
        return;
    }
    show({message, type, {}});
}

void alertService::runChoice(const QString& message, int type, std::vector<AlertChoice> choices) {
    Pending alert{message, type, std::move(choices)};
    if (shown) {
        waiting.push_back(std::move(alert));
        return;
    }
    show(alert);
}

void alertService::show(const Pending& alert) {
    auto* box = new QMessageBox(window);
    const bool twoButtons = alertHasCancel(alert.type);
    switch (alertIcon(alert.type)) {
        case AlertIcon::Information: box->setIcon(QMessageBox::Information); break;
        case AlertIcon::Question: box->setIcon(QMessageBox::Question); break;
        case AlertIcon::Warning: box->setIcon(QMessageBox::Warning); break;
        case AlertIcon::Critical: box->setIcon(QMessageBox::Critical); break;
    }
    box->setWindowTitle(QApplication::applicationName());
    box->setTextFormat(Qt::PlainText);
    // Messages name files and folders from the card: shown as they are stored.
    box->setText(QString::fromStdString(platform::neutralisedCardText(alert.message.toStdString())));
    if (!alert.choices.empty()) {
        for (const AlertChoice& choice : alert.choices) {
            QPushButton* button = box->addButton(choice.title, choice.role);
            button->setProperty(kReturnCode, choice.returnCode);
            // Only the first choice finds no default button set, so later ones leave it in place.
            if (!box->defaultButton()) box->setDefaultButton(button);
        }
        box->setEscapeButton(box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
    } else {
        QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box->setDefaultButton(ok);
        // Escape answers OK when it is the sole button; where the type has a Cancel, that button
        // takes Escape over below.
        box->setEscapeButton(ok);
    }
    if (twoButtons && alert.choices.empty()) {
        box->setEscapeButton(box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
    }
    // Copied because alert may refer to a local or temporary that is gone when the box is
    // answered.
    const int type = alert.type;
    connect(box, &QDialog::finished, this, [this, box, type] { answered(box, type); });
    shown = box;
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void alertService::answered(QMessageBox* box, int type) {
    QAbstractButton* clicked = box->clickedButton();
    // Only choice buttons carry the property. Without it the role decides: OK gives 1, Cancel or
    // no button gives 0. A choice whose code is 0 still counts as valid.
    const QVariant chosen = clicked ? clicked->property(kReturnCode) : QVariant();
    const int returnCode = chosen.isValid()                                                 ? chosen.toInt()
                           : clicked && box->buttonRole(clicked) == QMessageBox::AcceptRole ? 1
                                                                                            : 0;
    // Cleared before the callback, so that an alert raised by alertDidEnd shows at once, ahead of
    // the queue. The check after the callback then finds shown set and leaves the waiting alerts
    // for that box's own answer.
    shown = nullptr;
    box->hide();
    // This runs inside the box's own finished signal, so the box must not be deleted directly.
    box->deleteLater();
    alertDidEnd(returnCode, type);
    if (!shown && !waiting.empty()) {
        Pending next = waiting.front();
        waiting.pop_front();
        show(next);
    }
}
