/*
 * Decides which found files the table shows and in what order. Each setter stores one condition
 * and refilters; filterAcceptsRow keeps a record only if it passes every condition, and lessThan
 * orders the rows that remain. Both look records up in the list by source row, so row n of the
 * source model must be record n of the list. shownOrder hands the result on as list indexes.
 */
#include "results/ui/foundFileFilter.h"

#include "results/ui/foundFileTableModel.h"

namespace {

// The verdict that the carver gives a photo whose header does not decode.
const QString kCorruptedVerdict = QStringLiteral("corrupted");

}  // namespace

foundFileFilter::foundFileFilter(const foundFileList& tableData, QObject* parent)
    : QSortFilterProxyModel(parent), tableData(tableData) {
    setSortCaseSensitivity(Qt::CaseInsensitive);
    // Rows that arrive during a scan take their places in the sorted view.
    setDynamicSortFilter(true);
    connect(this, &QAbstractItemModel::layoutChanged, this, &foundFileFilter::viewChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &foundFileFilter::viewChanged);
    connect(this, &QAbstractItemModel::rowsInserted, this, &foundFileFilter::viewChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &foundFileFilter::viewChanged);
}

void foundFileFilter::setTypeShown(const QString& extension) {
    typeShown = extension;
    refilter();
}

void foundFileFilter::setHideCorrupted(bool hide) {
    hideCorrupted = hide;
    refilter();
}

void foundFileFilter::setSearchText(const QString& text) {
    searchText = text;
    refilter();
}

// invalidateFilter may remove and insert rows in several steps, each of which emits viewChanged
// through the constructor's connections. The emission here comes last, when the view is complete,
// and also when no row changed, so listeners must bear repeated signals.
void foundFileFilter::refilter() {
    invalidateFilter();
    emit viewChanged();
}

std::vector<std::size_t> foundFileFilter::shownOrder() const {
    std::vector<std::size_t> order;
    order.reserve(static_cast<std::size_t>(rowCount()));
    for (int row = 0; row < rowCount(); ++row)
        order.push_back(static_cast<std::size_t>(mapToSource(index(row, 0)).row()));
    return order;
}

bool foundFileFilter::filterAcceptsRow(int sourceRow, const QModelIndex& /*sourceParent*/) const {
    if (sourceRow < 0 || static_cast<std::size_t>(sourceRow) >= tableData.count()) return false;
    const FoundFileRecord& record = tableData.at(static_cast<std::size_t>(sourceRow));
    // The type must match exactly, case included, unlike the verdict and the search text below.
    if (!typeShown.isEmpty() && QString::fromStdString(record.extension) != typeShown) return false;
    const QString property = QString::fromStdString(record.property);
    // Only the start of the text counts: "Corrupted header" is hidden, "not corrupted" stays.
    if (hideCorrupted && property.startsWith(kCorruptedVerdict, Qt::CaseInsensitive)) return false;
    if (searchText.isEmpty()) return true;
    return QString::fromStdString(record.filename).contains(searchText, Qt::CaseInsensitive) ||
           property.contains(searchText, Qt::CaseInsensitive) ||
           QString::fromStdString(record.value("card").value_or("")).contains(searchText, Qt::CaseInsensitive);
}

// Both indexes belong to the source model, so their rows are list indexes and need no mapping.
bool foundFileFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const FoundFileRecord& a = tableData.at(static_cast<std::size_t>(left.row()));
    const FoundFileRecord& b = tableData.at(static_cast<std::size_t>(right.row()));
    const QString key = sourceModel()->headerData(left.column(), Qt::Horizontal, Qt::UserRole).toString();
    // Compared as numbers, 9 comes before 10; as text, "10" would come first.
    if (key == QLatin1String("number")) return a.number < b.number;
    if (key == QLatin1String("filesize")) return a.sizeBytes < b.sizeBytes;
    const int order = QString::compare(left.data().toString(), right.data().toString(), Qt::CaseInsensitive);
    // Equal texts keep the order of the scan.
    return order != 0 ? order < 0 : a.number < b.number;
}
