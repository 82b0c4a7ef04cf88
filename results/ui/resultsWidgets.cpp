#include "results/ui/resultsWidgets.h"

#include <QVariant>
#include <QWidget>

namespace results {

QWidget* viewWithTag(QWidget* box, int tag) {
    if (!box) return nullptr;
    for (QWidget* child : box->findChildren<QWidget*>()) {
        const QVariant value = child->property("tag");
        if (value.isValid() && value.toInt() == tag) return child;
    }
    return nullptr;
}

}  // namespace results
