/*
 * Drives the General preferences pane through its widgets and its favorite-folder table model,
 * then checks the folder names shown, the selected rows and what the stored defaults read. The
 * fixture selects and shows the pane and makes a scratch folder root. fill, shown and selectedRows
 * let each test state the list and the selection as short names and row numbers. The drop tests
 * build dragged data in two ways: as folder URLs, or as the model's own row data. They send it
 * either straight to the model or as drag events to the table's viewport.
 */
#include "PreferencesFixture.h"

#include "app/bookmarks/UserDefaultBookmarks.h"
#include "app/preferences/FavoriteFoldersTableModel.h"
#include "app/preferences/OVTWGeneralPreferencesViewController.h"
#include "platform/base/PropertyList.h"

#include <QAbstractButton>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QHeaderView>
#include <QMimeData>
#include <QStringList>

// Defining PrintTo in Qt's namespace lets gtest find it by argument-dependent lookup, so failing
// QString comparisons print as readable text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }
QT_END_NAMESPACE
#include <QTableView>
#include <memory>

using namespace tw::test;

namespace {

class GeneralPreferencesTest : public PreferencesFixture {
protected:
    // The base fixture runs first because it creates the controller. The pane is selected before
    // the window shows, and an ASSERT failure here stops the test before any test body runs.
    void SetUp() override
    {
        PreferencesFixture::SetUp();
        ASSERT_TRUE(controller->selectPane(QStringLiteral("General")));
        controller->showWindow();
        // The pane registered as General is used as the concrete controller, which gives access to
        // its table, model and buttons.
        pane = static_cast<OVTWGeneralPreferencesViewController*>(controller->paneWithIdentifier(QStringLiteral("General")));
        root = makeTempDir(QStringLiteral("folders"));
    }

    // Creates the folder on disk, since the pane works with real folders; calling it again with
    // the same name is harmless, because mkpath accepts an existing folder.
    QUrl folder(const QString& name)
    {
        QDir().mkpath(root + "/" + name);
        return QUrl::fromLocalFile(root + "/" + name);
    }
    // Adding inserts above a selected row, so clearing the selection before each add makes every
    // folder append in order. The final clear leaves the test with nothing selected.
    void fill(const QStringList& names)
    {
        for (const QString& n : names) {
            pane->favoriteFoldersTable()->clearSelection();
            pane->addFavoriteFolder(folder(n));
        }
        pane->favoriteFoldersTable()->clearSelection();
    }
    // Only the last path component of each row is kept, so checks compare "A" and "B" rather than
    // full scratch paths.
    QStringList shown() const
    {
        QStringList out;
        for (int r = 0; r < pane->favoritesModel()->rowCount(); ++r)
            out << QDir(pane->favoritesModel()->index(r, 0).data().toString()).dirName();
        return out;
    }
    // Sorted, so a comparison does not depend on the order in which the selection model reports
    // rows.
    QList<int> selectedRows() const
    {
        QList<int> rows;
        for (const QModelIndex& i : pane->favoriteFoldersTable()->selectionModel()->selectedRows())
            rows << i.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    OVTWGeneralPreferencesViewController* pane = nullptr;
    QString root;
};

// For each box: its shown state must match the stored value, a click must store the flipped value,
// and writing the old value back to the defaults must move the box back.
TEST_F(GeneralPreferencesTest, CheckBoxesShowAndWriteTheirSettings)
{
    const struct { const char* outlet; QString key; } boxes[] = {
        {"lastCheckbox", DefaultsKey::useLastDirectoryAndExtensionValues},
        {"quitCheckbox", DefaultsKey::quitAppAfterLastWindowClosed},
        {"hideCheckbox", DefaultsKey::hideExtension},
        {"showCheckbox", DefaultsKey::showMenuIcon},
        {"startCheckbox", DefaultsKey::startAtLogIn},
        {"allowCheckbox", DefaultsKey::allowAgentToRunInBackground},
    };
    for (const auto& b : boxes) {
        auto* box = pane->view()->findChild<QAbstractButton*>(QString::fromLatin1(b.outlet));
        ASSERT_TRUE(box) << b.outlet;
        const bool before = defaults().boolForKey(b.key);
        EXPECT_EQ(box->isChecked(), before) << b.outlet;
        // The click lands six pixels in from the left edge at mid-height, not at the widget's
        // centre.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        // Comparing with QVariant(bool) checks that the stored value is a boolean, not just
        // something truthy.
        EXPECT_EQ(defaults().objectForKey(b.key), QVariant(!before)) << b.outlet;
        // A change made elsewhere shows at once.
        defaults().setBool(before, b.key);
        EXPECT_EQ(box->isChecked(), before) << b.outlet;
    }
    EXPECT_EQ(pane->favoritesModel()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Paths"));
}

// Trace: A and B are added with no selection, so C appends and row 2 is selected. With row 1
// selected, D goes above B at row 1. A is already listed, so adding it changes neither the list
// nor the selection. Remove then deletes the selected D, leaving nothing selected and the button
// disabled.
TEST_F(GeneralPreferencesTest, AddInsertsAtTheSelectionOrAppendsAndSkipsDuplicates)
{
    fill({"A", "B"});
    pane->addFavoriteFolder(folder("C"));
    EXPECT_EQ(shown(), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(selectedRows(), QList<int>{2});
    pane->favoriteFoldersTable()->selectRow(1);
    pane->addFavoriteFolder(folder("D"));
    EXPECT_EQ(shown(), (QStringList{"A", "D", "B", "C"}));
    EXPECT_EQ(selectedRows(), QList<int>{1});
    pane->addFavoriteFolder(folder("A"));
    EXPECT_EQ(shown(), (QStringList{"A", "D", "B", "C"}));
    EXPECT_EQ(selectedRows(), QList<int>{1});

    EXPECT_TRUE(pane->removeButton()->isEnabled());
    QTest::mouseClick(pane->removeButton(), Qt::LeftButton);
    EXPECT_EQ(shown(), (QStringList{"A", "B", "C"}));
    EXPECT_FALSE(pane->removeButton()->isEnabled());
    // What the next renaming window's Where menu reads.
    UserDefaultBookmarks fresh(FavoriteFolderBookmarksKey);
    ASSERT_EQ(fresh.count(), 3);
    EXPECT_EQ(QDir(fresh.URLs().value(2).toLocalFile()).dirName(), QStringLiteral("C"));
}

// One drop scenario: the starting list, the data to drag, the drop row, the action expected from
// validateDrop, the result expected from dropMimeData, the final list and the selected rows.
struct DropCase {
    const char* name;
    QStringList list;
    // Builds the dragged data; the model is given for drags from this table.
    std::function<QMimeData*(GeneralPreferencesTest*, FavoriteFoldersTableModel*)> data;
    int row;
    Qt::DropAction validated;
    bool accepted;
    QStringList after;
    QList<int> selected;
};

}  // namespace

class GeneralPreferencesDropTest : public GeneralPreferencesTest {
public:
    // A name with ':' is used as a URL as it is. A name starting with '@' is a path under root
    // that is not created here. Any other name becomes a real folder through folder().
    QMimeData* uris(const QStringList& names)
    {
        QList<QUrl> urls;
        for (const QString& n : names)
            urls << (n.contains(':') ? QUrl(n) : n.startsWith('@') ? QUrl::fromLocalFile(root + "/" + n.mid(1)) : folder(n));
        // The caller owns the returned object; the drop test keeps it in a unique_ptr.
        auto* d = new QMimeData;
        d->setUrls(urls);
        return d;
    }
    // The model's own mimeData for the given rows is what a drag inside this table carries;
    // QAbstractItemModel::mimeData hands ownership to the caller.
    QMimeData* rows(FavoriteFoldersTableModel* model, const QList<int>& r)
    {
        QModelIndexList indexes;
        for (int i : r)
            indexes << model->index(i, 0);
        return model->mimeData(indexes);
    }
    // Makes a folder, a symbolic link to it and a regular file. When a second case calls this, the
    // link already exists, and the ignored failure of QFile::link leaves it as it was.
    void makeLinkAndFile()
    {
        folder("Target");
        QFile::link(root + "/Target", root + "/Link");
        writeFile(root + "/file.png", "x");
    }
};

// Each case empties the list, fills it, then checks validateDrop. A refused drop is checked only
// through canDropMimeData and an unchanged list. An accepted drop is performed with the validated
// action, and the list and selection are checked after it.
TEST_F(GeneralPreferencesDropTest, DropCases)
{
    using T = GeneralPreferencesDropTest;
    const QStringList abcde{"A", "B", "C", "D", "E"};
    const DropCase cases[] = {
        {"folders into an empty list land at row 0 whatever the row", {}, [](auto* t, auto*) { return static_cast<T*>(t)->uris({"X", "Y"}); },
         3, Qt::CopyAction, true, {"X", "Y"}, {0, 1}},
        {"two folders above row 1 keep their order", {"A", "B"}, [](auto* t, auto*) { return static_cast<T*>(t)->uris({"X", "Y"}); },
         1, Qt::CopyAction, true, {"A", "X", "Y", "B"}, {1, 2}},
        {"folders already listed add nothing", {"A", "B"}, [](auto* t, auto*) { return static_cast<T*>(t)->uris({"B", "A"}); },
         0, Qt::CopyAction, false, {"A", "B"}, {}},
        {"a folder twice in one drop comes once", {"A"}, [](auto* t, auto*) { return static_cast<T*>(t)->uris({"X", "X"}); },
         1, Qt::CopyAction, true, {"A", "X"}, {1}},
        {"a symbolic link to a folder is refused", {"A"}, [](auto* t, auto*) { auto* s = static_cast<T*>(t); s->makeLinkAndFile(); return s->uris({"@Link"}); },
         0, Qt::IgnoreAction, false, {"A"}, {}},
        {"files and other URLs are skipped", {"A"}, [](auto* t, auto*) { auto* s = static_cast<T*>(t); s->makeLinkAndFile(); return s->uris({"@file.png", "https://example.com/", "@Link", "X"}); },
         0, Qt::CopyAction, true, {"X", "A"}, {0}},
        {"rows 0 and 1 above row 4", abcde, [](auto* t, auto* m) { return static_cast<T*>(t)->rows(m, {0, 1}); },
         4, Qt::MoveAction, true, {"C", "D", "A", "B", "E"}, {2, 3}},
        {"row 4 to the top", abcde, [](auto* t, auto* m) { return static_cast<T*>(t)->rows(m, {4}); },
         0, Qt::MoveAction, true, {"E", "A", "B", "C", "D"}, {0}},
        {"row indexes of another table are refused", abcde, [](auto*, auto*) {
             // Row data whose table field names another table ("0") must be refused even though
             // its index is in range.
             auto* d = new QMimeData;
             d->setData(FavoriteFoldersTableModel::RowIndexesMimeType,
                        PropertyList::toXml(QVariantMap{{"table", "0"}, {"indexes", QVariantList{qlonglong(0)}}}));
             return d; },
         2, Qt::IgnoreAction, false, abcde, {}},
        {"row indexes out of range are refused", abcde, [](auto*, auto* m) {
             // Starts from the real data for row 0, so the table field is right, and rewrites the
             // index to 99, so only the range check can refuse it. This relies on the XML holding
             // the text <integer>0</integer>.
             QMimeData* d = m->mimeData({m->index(0, 0)});
             QByteArray bytes = d->data(FavoriteFoldersTableModel::RowIndexesMimeType);
             bytes.replace("<integer>0</integer>", "<integer>99</integer>");
             d->setData(FavoriteFoldersTableModel::RowIndexesMimeType, bytes);
             return d; },
         2, Qt::IgnoreAction, false, abcde, {}},
        {"malformed row data is refused", abcde, [](auto*, auto*) {
             auto* d = new QMimeData;
             // Bytes that do not parse as a property list.
             d->setData(FavoriteFoldersTableModel::RowIndexesMimeType, "\x04\x0bstreamtyped");
             return d; },
         2, Qt::IgnoreAction, false, abcde, {}},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh list per case.
        pane->favoriteFoldersTable()->selectAll();
        pane->removeFavoriteFolderAction();
        fill(c.list);
        FavoriteFoldersTableModel* model = pane->favoritesModel();
        // The unique_ptr frees the data from either kind of builder once the case ends.
        std::unique_ptr<QMimeData> data(c.data(this, model));
        EXPECT_EQ(model->validateDrop(data.get()), c.validated);
        if (c.validated == Qt::IgnoreAction) {
            // Only CopyAction is asked of canDropMimeData, and dropMimeData is never called for a
            // refused drop.
            EXPECT_FALSE(model->canDropMimeData(data.get(), Qt::CopyAction, c.row, 0, {}));
            EXPECT_EQ(shown(), c.after);
            continue;
        }
        // Trace "rows 0 and 1 above row 4": A B C D E becomes C D A B E. The moved rows end at 2
        // and 3 and stay selected.
        EXPECT_EQ(model->dropMimeData(data.get(), c.validated, c.row, 0, {}), c.accepted);
        EXPECT_EQ(shown(), c.after);
        EXPECT_EQ(selectedRows(), c.selected);
    }
}

// Goes through the view's own drag handling rather than the model: enter, move and drop events at
// the centre of row 1 put X above B.
TEST_F(GeneralPreferencesDropTest, AFolderDroppedOnARowOfTheTableLandsAboveIt)
{
    fill({"A", "B"});
    QTableView* table = pane->favoriteFoldersTable();
    // The window must be exposed before visualRect gives real on-screen geometry for the row.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    std::unique_ptr<QMimeData> data(uris({"X"}));
    const QPoint at = table->visualRect(pane->favoritesModel()->index(1, 0)).center();
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &move);
    // An unaccepted move event would mean the view refuses the drop before it happens.
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &drop);
    EXPECT_EQ(shown(), (QStringList{"A", "X", "B"}));
    EXPECT_EQ(selectedRows(), QList<int>{1});
}

// The add button must open a folder panel attached to the window, starting in the home folder;
// picking B in it appends B and selects it.
TEST_F(GeneralPreferencesTest, AddButtonOpensAFolderPanelOnTheWindow)
{
    fill({"A"});
    QTest::mouseClick(pane->view()->findChild<QPushButton*>(QStringLiteral("addButton")), Qt::LeftButton);
    auto* panel = qobject_cast<QFileDialog*>(Sheet::attachedSheet(controller->window()));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    // In the user's home, not in the program's working directory.
    ASSERT_NE(QDir::current().canonicalPath(), QDir::home().canonicalPath());
    EXPECT_EQ(panel->directory().canonicalPath(), QDir::home().canonicalPath());
    panel->selectUrl(folder("B"));
    static_cast<QDialog*>(panel)->accept();
    // Gives the event loop a turn, so the pane handles the accepted panel before the list is
    // checked.
    QApplication::processEvents();
    EXPECT_EQ(shown(), (QStringList{"A", "B"}));
    EXPECT_EQ(selectedRows(), QList<int>{1});
}
