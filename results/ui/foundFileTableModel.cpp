#include "results/ui/foundFileTableModel.h"

#include <map>

#include <QApplication>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>
#include <QtGlobal>

#include "platform/card_text.h"
#include "platform/localized.h"

namespace {

// Qt shows a tool tip that looks like markup as rich text (a card's "<img src=...>"
// would be loaded): the text goes escaped inside an explicit rich-text wrapper.
QString plainToolTip(const std::string& value) {
    return QStringLiteral("<qt>") + QString::fromStdString(platform::toolTipCardText(value)).toHtmlEscaped() +
           QStringLiteral("</qt>");
}

}  // namespace

int foundFileTableModel::columnWidth(const QWidget& table, const QString& key) {
    // The widest text a column usually holds, and room for the sort arrow.
    static const std::map<QString, QString> widest = {{"number", "00000"},
                                                      {"filename", "File00000.JPEG"},
                                                      {"filesize", "999.9 MB"},
                                                      {"extension", "JPEG"},
                                                      {"card", "DCIM/100CANON/IMG_0001.JPG  2021-03-04 05:06"}};
    const QFontMetrics metrics = table.fontMetrics();
    const auto text = widest.find(key);
    const int em = metrics.horizontalAdvance(QLatin1Char('M'));
    return (text == widest.end() ? 4 * em : metrics.horizontalAdvance(text->second)) + em;
}

const std::vector<QString>& foundFileTableModel::columnKeys() {
    static const std::vector<QString> keys = {"number", "filename", "filesize", "property", "extension", "card"};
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

void foundFileTableModel::rename(const std::vector<FoundFileRecord>& records) {
    for (const FoundFileRecord& record : records) {
        if (const auto row = tableData.replace(record)) {
            const int at = static_cast<int>(*row);
            emit dataChanged(index(at, 0), index(at, columnCount() - 1));
        }
    }
}

void foundFileTableModel::clear() {
    beginResetModel();
    tableData.clear();
    endResetModel();
}

QVariant foundFileTableModel::objectValueForTableColumn(const QString& key, int rowIndex) const {
    if (!(rowIndex >= 0 && static_cast<std::size_t>(rowIndex) < tableData.count())) {
        // A programming error: no view asks for a row it was not told about.
        qCritical(
            "Assertion failure in tableView:objectValueForTableColumn:row:, controller: "
            "Invalid parameter not satisfying: %s",
            "rowIndex >= 0 && rowIndex < [tableData count]");
        return {};
    }
    const auto value = tableData.at(static_cast<std::size_t>(rowIndex)).value(key.toStdString());
    return value ? QVariant(QString::fromStdString(platform::neutralisedCardText(*value))) : QVariant();
}

void foundFileTableModel::attach(QTableView* table, QAbstractItemModel* model) {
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
    const auto& keys = columnKeys();
    for (int column = 0; column < static_cast<int>(keys.size()); ++column) {
        const QString& key = keys[static_cast<std::size_t>(column)];
        if (key == QLatin1String("property"))
            header->setSectionResizeMode(column, QHeaderView::Stretch);
        else
            header->resizeSection(column, columnWidth(*table, key));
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
    if (role == Qt::DisplayRole) return objectValueForTableColumn(key, index.row());
    if (index.row() < 0 || static_cast<std::size_t>(index.row()) >= tableData.count()) return {};
    const FoundFileRecord& record = tableData.at(static_cast<std::size_t>(index.row()));
    // A file with sectors that could not be read is marked beside its name, and every cell of
    // its row says how many there are.
    const bool damaged = record.unreadableSectors > 0;
    if (role == Qt::DecorationRole && damaged && key == QLatin1String("filename"))
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    if (role != Qt::ToolTipRole) return {};
    // The tool tip shows a text that the column is too narrow for (an EXIF summary).
    const auto value = record.value(key.toStdString());
    if (!damaged) return value ? QVariant(plainToolTip(*value)) : QVariant();
    const QString note = (QString::number(record.unreadableSectors) + " " +
                          QString::fromStdString(platform::localized("file_unreadable_sectors")))
                             .toHtmlEscaped();
    if (key != QLatin1String("property") || !value || value->empty())
        return QStringLiteral("<qt>") + note + QStringLiteral("</qt>");
    QString tip = plainToolTip(*value);
    return tip.insert(tip.size() - 5, QStringLiteral("<br>") + note);  // before the closing </qt>
}

QVariant foundFileTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    const QString& key = columnKeys()[static_cast<std::size_t>(section)];
    if (role == Qt::UserRole) return key;
    if (role == Qt::DisplayRole) return QString::fromStdString(platform::localized(("column_" + key).toStdString()));
    return {};
}
