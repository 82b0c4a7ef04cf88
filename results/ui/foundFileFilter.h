#pragma once
// The found-file table's sorted and filtered view: sorted by any column (the size by its
// bytes, the number as a number), filtered by type, by verdict and by a text. The preview
// pages follow this view's rows; the list itself keeps its order.
#include <QSortFilterProxyModel>
#include <QString>
#include <cstddef>
#include <vector>

#include "results/found_file_list.h"

class foundFileFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit foundFileFilter(const foundFileList& tableData, QObject* parent = nullptr);

    // Only records of this extension; empty: every type.
    void setTypeShown(const QString& extension);
    // Hides the photos whose verdict says they are corrupted.
    void setHideCorrupted(bool hide);
    // Only records whose name, EXIF text or name, folder and time on the card hold text (any case); empty: every
    // record.
    void setSearchText(const QString& text);
    // The indexes into the found-file list of the rows shown, in the view's order.
    std::vector<std::size_t> shownOrder() const;

signals:
    // The rows shown or their order changed.
    void viewChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    void refilter();

    const foundFileList& tableData;
    QString typeShown;
    bool hideCorrupted = false;
    QString searchText;
};
