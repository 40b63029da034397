/*
 * A one-column table model over a list of folder bookmarks that shows each local folder's path,
 * with the home folder shortened to "~". It accepts two kinds of drop. Rows dragged inside this
 * same model are moved: mimeData writes their sorted indexes and this model's random token into a
 * property list, and draggedRows accepts only a list that carries that token. Local folders
 * dropped from elsewhere are added. canDropMimeData asks validateDrop, which checks the rows first
 * and the folders second. dropMimeData makes the change and emits dropSelected with the first row
 * and the count to select.
 */
#include "app/preferences/FavoriteFoldersTableModel.h"

#include "platform/apps/Bundle.h"
#include "platform/base/PropertyList.h"

#include <QDir>
#include <QMimeData>
#include <QRandomGenerator>
#include <QSet>
#include <sys/stat.h>

const QString FavoriteFoldersTableModel::RowIndexesMimeType =
    QStringLiteral("application/x-com.obrenvale.tallywick.dragtypefavoritefolderindexes");

namespace {

const QString TableKey = QStringLiteral("table");
const QString IndexesKey = QStringLiteral("indexes");
constexpr qsizetype MaxDragBytes = 64 * 1024;

// "/home/u/Docs" becomes "~/Docs". "/home/u2" stays as it is, because the prefix must end in a
// slash.
QString abbreviatingWithTilde(const QString& path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

// lstat is used, so a symbolic link to a folder does not count as a folder.
bool isFolderNotFollowingLinks(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

FavoriteFoldersTableModel::FavoriteFoldersTableModel(UserDefaultBookmarks& bookmarks, QObject* parent)
    : QAbstractTableModel(parent), m_bookmarks(bookmarks)
{
    // Drag data that carries another model's token is not read as row indexes of this one.
    const quint64 token = QRandomGenerator::global()->generate64();
    m_tableToken = QByteArray::number(token, 16);
}

// The bookmarks themselves are not touched; views only read them again.
void FavoriteFoldersTableModel::reload()
{
    beginResetModel();
    endResetModel();
}

int FavoriteFoldersTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_bookmarks.count());
}

int FavoriteFoldersTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

// The display text and the tooltip are the same. A row with no item or with a URL that is not
// local shows an empty string.
QVariant FavoriteFoldersTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const BookmarkItemPtr item = m_bookmarks.bookmarkItemAtIndex(index.row());
    const QUrl url = item ? item->URL() : QUrl();
    return url.isLocalFile() ? abbreviatingWithTilde(url.toLocalFile()) : QString();
}

QVariant FavoriteFoldersTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 0)
        return OVLocalizedString(QStringLiteral("Paths"));
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags FavoriteFoldersTableModel::flags(const QModelIndex& index) const
{
    // Even the invalid root index accepts drops, so a drop between rows or below the last one is
    // allowed.
    Qt::ItemFlags f = QAbstractTableModel::flags(index) | Qt::ItemIsDropEnabled;
    if (index.isValid())
        f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList FavoriteFoldersTableModel::mimeTypes() const
{
    return {RowIndexesMimeType, QStringLiteral("text/uri-list")};
}

QMimeData* FavoriteFoldersTableModel::mimeData(const QModelIndexList& indexes) const
{
    // The set removes rows that the selection lists more than once.
    QSet<int> rows;
    for (const QModelIndex& i : indexes)
        rows.insert(i.row());
    QList<int> sorted(rows.cbegin(), rows.cend());
    std::sort(sorted.begin(), sorted.end());
    QVariantList list;
    for (int r : sorted)
        list << qlonglong(r);
    auto* data = new QMimeData;
    data->setData(RowIndexesMimeType,
                  PropertyList::toXml(QVariantMap{{TableKey, QString::fromLatin1(m_tableToken)}, {IndexesKey, list}}));
    return data;
}

std::optional<QList<int>> FavoriteFoldersTableModel::draggedRows(const QMimeData* data) const
{
    if (!data || !data->hasFormat(RowIndexesMimeType))
        return std::nullopt;
    const QByteArray bytes = data->data(RowIndexesMimeType);
    // The size is checked before parsing the property list.
    if (bytes.size() > MaxDragBytes)
        return std::nullopt;
    const QVariant plist = PropertyList::fromXmlData(bytes);
    if (plist.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = plist.toMap();
    if (map.value(TableKey).toString().toLatin1() != m_tableToken || map.value(IndexesKey).typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QList<int> rows;
    QSet<int> seen;
    for (const QVariant& v : map.value(IndexesKey).toList()) {
        // One entry that is not an integer or is out of range rejects the whole drag. Duplicates
        // are dropped. With 5 rows, [3, 1, 3] gives [1, 3], and [1, 7] gives nullopt.
        if (v.typeId() != QMetaType::LongLong || v.toLongLong() < 0 || v.toLongLong() >= m_bookmarks.count())
            return std::nullopt;
        const int row = int(v.toLongLong());
        if (!seen.contains(row)) {
            seen.insert(row);
            rows << row;
        }
    }
    if (rows.isEmpty())
        return std::nullopt;
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<QUrl> FavoriteFoldersTableModel::droppedFolders(const QMimeData* data)
{
    QList<QUrl> out;
    QSet<QString> seen;
    if (!data || !data->hasUrls())
        return out;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        // The path is cleaned, so "/a/b/" and "/a/b" count as one folder.
        QString path = QDir::cleanPath(url.toLocalFile());
        if (seen.contains(path) || !isFolderNotFollowingLinks(path))
            continue;
        seen.insert(path);
        out << QUrl::fromLocalFile(path);
    }
    return out;
}

Qt::DropAction FavoriteFoldersTableModel::validateDrop(const QMimeData* data) const
{
    if (draggedRows(data))
        return Qt::MoveAction;
    // Row data of another table or program is no folder either.
    return droppedFolders(data).isEmpty() ? Qt::IgnoreAction : Qt::CopyAction;
}

// A drop onto a row inserts at that row. A row of -1 or one past the count means the end of the
// list. An empty list always gives 0.
int FavoriteFoldersTableModel::dropRow(int row, const QModelIndex& parent) const
{
    if (m_bookmarks.count() == 0)
        return 0;
    if (parent.isValid())
        row = parent.row();
    if (row < 0 || row > m_bookmarks.count())
        row = int(m_bookmarks.count());
    return row;
}

bool FavoriteFoldersTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                                const QModelIndex&) const
{
    return validateDrop(data) != Qt::IgnoreAction;
}

bool FavoriteFoldersTableModel::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                             const QModelIndex& parent)
{
    row = std::max(0, dropRow(row, parent));
    if (const auto rows = draggedRows(data)) {
        // Rows above the target are counted so the selection starts where the moved block ends up.
        // Moving [1, 3] to row 5 selects from 5 - 2 = 3.
        int above = 0;
        for (int r : *rows)
            if (r < row)
                ++above;
        beginResetModel();
        m_bookmarks.moveBookmarkItemsAtIndexes(QSet<qsizetype>(rows->cbegin(), rows->cend()), row);
        endResetModel();
        emit dropSelected(row - above, int(rows->size()));
        return true;
    }
    QList<QUrl> added;
    for (const QUrl& url : droppedFolders(data))
        if (!m_bookmarks.containsURL(url))
            added << url;
    if (!added.isEmpty()) {
        beginResetModel();
        // Each insert at `row` pushes the earlier ones down. Inserting from last to first
        // therefore leaves the folders in the order they were dropped.
        for (auto it = added.crbegin(); it != added.crend(); ++it)
            m_bookmarks.insertURL(*it, row);
        endResetModel();
    }
    // Folders that are already in the list are skipped. The signal is still sent when none were
    // added, with a count of 0, and the method then returns false.
    emit dropSelected(row, int(added.size()));
    return !added.isEmpty();
}
