#pragma once
// The found-file table of the scan page, served from the found-file list. Read-only.
// Its column identifiers are keys of FoundFileRecord; rows have one fixed height so that
// a table of 100,000 rows stays responsive.
#include <QAbstractTableModel>
#include <QString>
#include <QVariant>
#include <vector>

#include "results/found_file_list.h"

class QTableView;

class foundFileTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The record keys shown, in column order: "number", "filename", "filesize",
    // "property", "extension", "card". Header titles are localized "column_<key>".
    static const std::vector<QString>& columnKeys();
    // The starting width of a column other than the EXIF summary: its widest usual text fits.
    static int columnWidth(const QWidget& table, const QString& key);

    explicit foundFileTableModel(foundFileList& tableData, QObject* parent = nullptr);

    // Appends to the list and tells the views. Main thread only.
    void append(const FoundFileRecord& record);
    void append(const std::vector<FoundFileRecord>& records);
    // Replaces the records of these numbers (the names the card gave them at the scan's end) and
    // tells the views; a number not in the list is passed over. Main thread only.
    void rename(const std::vector<FoundFileRecord>& records);
    // Empties the list and tells the views.
    void clear();

    // The value of the record at rowIndex under key, its bidirectional controls neutralised
    // (it comes from the card); an empty value when the record has no such key. A row outside the list is a programming
    // error: it is reported as a failed assertion and gives an empty value.
    QVariant objectValueForTableColumn(const QString& key, int rowIndex) const;

    // Puts the model into view with fixed row heights and no per-row widgets.
    // model: this model or a view of it (the sorted, filtered one).
    static void attach(QTableView* table, QAbstractItemModel* model);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // Qt::DisplayRole: objectValueForTableColumn; Qt::ToolTipRole: the same text, elided
    // past two thousand characters and escaped, so that no markup in it is ever interpreted.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Qt::DisplayRole: the localized title; Qt::UserRole: the column's key.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    foundFileList& tableData;
};
