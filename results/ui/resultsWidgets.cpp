/*
 * Finds slot widgets by tag and keeps a check box's list index on the box itself, both through Qt
 * dynamic properties.
 */
#include "results/ui/resultsWidgets.h"

#include <QComboBox>
#include <QVariant>
#include <QWidget>

QWidget* viewWithTag(QWidget* box, int tag) {
    if (!box) return nullptr;
    for (QWidget* child : box->findChildren<QWidget*>()) {
        const QVariant value = child->property("tag");
        // Without the isValid test, a widget that has no tag would convert to 0 and match tag 0.
        if (value.isValid() && value.toInt() == tag) return child;
    }
    return nullptr;
}

namespace {
constexpr char kRecordProperty[] = "record";
}

void setBoxRecord(QWidget* box, std::optional<std::size_t> record) {
    // An invalid QVariant removes the dynamic property, so boxRecord then gives nullopt, while
    // index 0 stays a real record.
    box->setProperty(kRecordProperty, record ? QVariant::fromValue<qulonglong>(*record) : QVariant());
}

std::optional<std::size_t> boxRecord(const QWidget* box) {
    const QVariant value = box ? box->property(kRecordProperty) : QVariant();
    if (!value.isValid()) return std::nullopt;
    return static_cast<std::size_t>(value.toULongLong());
}

int chosenPageTag(const QComboBox* menu) {
    // An item without data gives 0, so the prompt must carry -1 as its own data.
    return menu && menu->currentIndex() >= 0 ? menu->currentData().toInt() : -1;
}
