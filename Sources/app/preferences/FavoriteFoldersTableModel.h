#pragma once

#include "app/bookmarks/UserDefaultBookmarks.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>
#include <QUrl>
#include <optional>

class QMimeData;

// The favourite folders as the General pane's table shows them: one row per item (unresolved
// ones shown empty), one column headed "Paths". Rows drag within the table as their index set;
// folders (not files, not symbolic links) drop in from a file manager.
class FavoriteFoldersTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The private drag type of the dragged rows.
    static const QString RowIndexesMimeType;

    explicit FavoriteFoldersTableModel(UserDefaultBookmarks& bookmarks, QObject* parent = nullptr);

    UserDefaultBookmarks& bookmarks() const { return m_bookmarks; }
    // The list changed behind the model's back (Add, Remove).
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // What a drop would do: a move of own rows, a copy of folders, or nothing.
    Qt::DropAction validateDrop(const QMimeData* data) const;
    // The drop row above which the items land (a drop on a row lands above it).
    int dropRow(int row, const QModelIndex& parent) const;
    // The rows of this table's own drag; nothing for data of another table or program, or
    // indexes that are not rows of this list.
    std::optional<QList<int>> draggedRows(const QMimeData* data) const;
    // The dropped items that count: file URLs of folders, read without following a symbolic
    // link, in pasteboard order, each once.
    static QList<QUrl> droppedFolders(const QMimeData* data);

signals:
    // After a drop: the rows to select alone (count 0: none).
    void dropSelected(int firstRow, int count);

private:
    UserDefaultBookmarks& m_bookmarks;
    QByteArray m_tableToken;  // names this table's own drags
};
