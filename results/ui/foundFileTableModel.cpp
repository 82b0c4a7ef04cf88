#include "results/ui/foundFileTableModel.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>
#include <QtGlobal>

#include "platform/localized.h"

namespace results {

const std::vector<QString>& foundFileTableModel::columnKeys() {
    static const std::vector<QString> keys = {"number", "filename", "filesize", "property", "extension"};
    return keys;
}

foundFileTableModel::foundFileTableModel(foundFileList& tableData, QObject* parent)
    : QAbstractTableModel(parent), tableData(tableData) {}

void foundFileTableModel::append(const FoundFileRecord& record) {
    const int row = rowCount();
    beginInsertRows({}, row, row);
    tableData.append(record);
    endInsertRows();
}

void foundFileTableModel::append(const std::vector<FoundFileRecord>& records) {
    if (records.empty()) return;
    const int row = rowCount();
    beginInsertRows({}, row, row + static_cast<int>(records.size()) - 1);
    for (const auto& record : records) tableData.append(record);
    endInsertRows();
}

void foundFileTableModel::clear() {
    beginResetModel();
    tableData.clear();
    endResetModel();
}

QVariant foundFileTableModel::objectValueForTableColumn(const QString& key, int rowIndex) const {
    if (!(rowIndex >= 0 && static_cast<std::size_t>(rowIndex) < tableData.count())) {
        // A programming error: no view asks for a row it was not told about.
        qCritical("Assertion failure in tableView:objectValueForTableColumn:row:, controller: "
                  "Invalid parameter not satisfying: %s",
                  "rowIndex >= 0 && rowIndex < [tableData count]");
        return {};
    }
    const auto value = tableData.at(static_cast<std::size_t>(rowIndex)).value(key.toStdString());
    return value ? QVariant(QString::fromStdString(*value)) : QVariant();
}

void foundFileTableModel::attach(QTableView* table, foundFileTableModel* model) {
    table->setModel(model);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    // One fixed row height: the view never measures rows, whatever their number.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    // Fixed starting widths, never sized to contents (that would read every row); the
    // EXIF summary, the longest text, takes the room that is left.
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    const int em = table->fontMetrics().horizontalAdvance(QLatin1Char('M'));
    const auto& keys = columnKeys();
    for (int column = 0; column < static_cast<int>(keys.size()); ++column) {
        const QString& key = keys[static_cast<std::size_t>(column)];
        if (key == QLatin1String("property"))
            header->setSectionResizeMode(column, QHeaderView::Stretch);
        else
            header->resizeSection(column, em * (key == QLatin1String("filename") ? 8 : 4));
    }
}

int foundFileTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(tableData.count());
}

int foundFileTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columnKeys().size());
}

QVariant foundFileTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= columnCount()) return {};
    const QString& key = columnKeys()[static_cast<std::size_t>(index.column())];
    // A file with sectors that could not be read is marked beside its name, and every cell of
    // its row says how many there are.
    const auto row = static_cast<std::size_t>(index.row());
    const std::uint64_t unreadable = row < tableData.count() ? tableData.at(row).unreadableSectors : 0;
    if (role == Qt::DecorationRole && unreadable > 0 && key == QLatin1String("filename"))
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    if (role == Qt::ToolTipRole && unreadable > 0) {
        const QString note = QString::number(unreadable) + " " +
                             QString::fromStdString(platform::localized("file_unreadable_sectors"));
        const QString text = objectValueForTableColumn(key, index.row()).toString();
        return key == QLatin1String("property") && !text.isEmpty() ? text + "\n" + note : note;
    }
    // The tool tip shows a text that the column is too narrow for (an EXIF summary).
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    return objectValueForTableColumn(key, index.row());
}

QVariant foundFileTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    const QString& key = columnKeys()[static_cast<std::size_t>(section)];
    if (role == Qt::UserRole) return key;
    if (role == Qt::DisplayRole) return QString::fromStdString(platform::localized(("column_" + key).toStdString()));
    return {};
}

}  // namespace results
