#include "results/ui/resultsWidgets.h"

#include <QComboBox>
#include <QVariant>
#include <QWidget>

QWidget* viewWithTag(QWidget* box, int tag) {
    if (!box) return nullptr;
    for (QWidget* child : box->findChildren<QWidget*>()) {
        const QVariant value = child->property("tag");
        if (value.isValid() && value.toInt() == tag) return child;
    }
    return nullptr;
}

int chosenPageTag(const QComboBox* menu) {
    return menu && menu->currentIndex() >= 0 ? menu->currentData().toInt() : -1;
}
