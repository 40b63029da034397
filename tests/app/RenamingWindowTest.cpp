// The renaming window as a user works it: real key events in its name field and sheets.
#include "app/ScreenshotReception.h"
#include "app/bookmarks/UserDefaultBookmarks.h"
#include "app/renaming/OVTWTallywickWindowController.h"
#include "core/AppUserDefaults.h"
#include "platform/apps/Bundle.h"
#include "platform/base/Log.h"
#include "platform/files/FileManager.h"
#include "platform/files/StandardFolders.h"
#include "platform/files/TrashInfo.h"
#include "platform/gui/Sheet.h"
#include "platform/settings/UserDefaults.h"
#include "support/ImmutableFolder.h"
#include "support/TestChild.h"
#include "support/TestEnvironment.h"
#include "support/TestFifo.h"
#include "support/TmpfsMount.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tw::test;

namespace {

// The tests' other file systems are mounts no other process sees.
const bool g_privateMounts = enterPrivateMountNamespace();

// Encodes a flat-coloured image of the given size as PNG bytes in memory. QBuffer writes straight
// into bytes, which is then returned.
QByteArray pngBytes(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // 72 dpi: a point for each pixel.
    image.setDotsPerMeterX(2835);
    // 2835 dots per metre times 0.0254 metres per inch is about 72.0 dots per inch, so one pixel
    // is one point.
    image.setDotsPerMeterY(2835);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One dismissal notice as the controller's notifier hands it over: a title and its text.
struct Notification {
    QString title;
    QString text;
};

// Each test works one controller at a time. Opening another destroys the one before, together with
// its window. Dismissal notices land in notifications, log lines in the recording logger. The
// defaults that pick a starting folder, extension or favourites are cleared, so that no test
// inherits them from another.
class RenamingWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Bundle::setMainBundlePath(bundlePath());
        folder = makeTempDir(QStringLiteral("shots"));
        notifications.clear();
        // The notifier is static, for all controllers. Because the lambda captures this, TearDown
        // replaces it with an empty function once the fixture goes away.
        OVTWTallywickWindowController::setDismissalNotifier(
            [this](const QString& title, const QString& text) { notifications.push_back({title, text}); });
        log = std::make_shared<RecordingLogger>();
        Log::addLogger(log);
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        // These four keys steer which folder, extension and Where items a new window starts with.
        // Clearing them gives each test the screenshot's own folder and name.
        for (const char* key : {"useLastDirectoryAndExtensionValues", "lastSaveDirectory", "lastFileFormatExtension",
                                "favoriteFolderBookmarks"})
            defaults.removeObjectForKey(QString::fromLatin1(key));
    }
    // The controller is destroyed first, while the logger and the notifier are still in place.
    void TearDown() override
    {
        controller.reset();
        Log::removeLogger(log);
        OVTWTallywickWindowController::setDismissalNotifier({});
    }

    // The default argument is evaluated on each call, so every screenshot is a fresh 64 by 40 PNG
    // unless other bytes are given.
    QString screenshot(const QString& name, const QByteArray& bytes = pngBytes(64, 40))
    {
        const QString path = folder + "/" + name;
        writeFile(path, bytes);
        return path;
    }
    // A non-empty target becomes the proposed path, which the window starts with instead of the
    // screenshot's own name and folder. Assigning controller destroys any window opened before.
    OVTWTallywickWindowController* open(const QString& path, const QString& target = {})
    {
        auto info = std::make_shared<ScreenshotInfo>(QUrl::fromLocalFile(path), false, 1);
        if (!target.isEmpty())
            info->setTargetFilePath(target);
        controller = std::make_unique<OVTWTallywickWindowController>(info);
        EXPECT_TRUE(controller->loadWindow());
        controller->showWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        return controller.get();
    }
    QLineEdit* field() const { return controller->nameTextField(); }
    // Replaces the whole name as a user would: select all, type, leave it to Return.
    void typeName(const QString& name)
    {
        // Ctrl+A selects the whole name, so the typed text replaces it. An empty name needs
        // Backspace instead, since typing nothing would leave the selection standing.
        field()->setFocus();
        QTest::keyClick(field(), Qt::Key_A, Qt::ControlModifier);
        if (name.isEmpty())
            QTest::keyClick(field(), Qt::Key_Backspace);
        QTest::keyClicks(field(), name);
    }
    // Return in the name field is what starts a rename.
    void pressReturn() { QTest::keyClick(field(), Qt::Key_Return); }
    // nullptr when no sheet is attached, and also when the sheet is not a QMessageBox, such as a
    // print or folder panel.
    QMessageBox* sheet() const { return qobject_cast<QMessageBox*>(Sheet::attachedSheet(controller->window())); }
    // Hidden counts as closed: the window object lives on as long as the controller does.
    bool closed() const { return !controller->window()->isVisible(); }
    QString selectedText() const { return field()->selectedText(); }

    QString folder;
    std::unique_ptr<OVTWTallywickWindowController> controller;
    std::vector<Notification> notifications;
    std::shared_ptr<RecordingLogger> log;
};

TEST_F(RenamingWindowTest, StartsWithTheNameBaseSelectedAndTheRenameButtonOff)
{
    const QString path = screenshot("Screenshot 1.png");
    open(path);
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("Screenshot 1.png"));
    EXPECT_EQ(field()->text(), QStringLiteral("Screenshot 1.png"));
    // Only the base name is selected, so typing replaces it and keeps ".png".
    EXPECT_EQ(selectedText(), QStringLiteral("Screenshot 1"));
    EXPECT_EQ(controller->destinationFolderURL(), QUrl::fromLocalFile(folder));
    EXPECT_EQ(controller->formatPopupButton()->currentText(), QStringLiteral("PNG"));
    // The name shown is the file's current one, so there is nothing to rename yet.
    EXPECT_FALSE(controller->renameButton()->isEnabled());
    EXPECT_EQ(controller->renameButton()->text(), QStringLiteral("Rename"));
    EXPECT_EQ(controller->moveToTrashButton()->text(), QStringLiteral("Move to Trash"));
    EXPECT_EQ(controller->window()->findChild<QLineEdit*>(QStringLiteral("tagsTextField")), nullptr);
    // A change of letter case alone is a change.
    typeName("screenshot 1.png");
    // Rename turns on even though the names differ only in letter case.
    EXPECT_TRUE(controller->renameButton()->isEnabled());
    // ":" cannot be typed into a name.
    typeName("a:b");
    // The colon is turned into a hyphen as it is typed.
    EXPECT_EQ(field()->text(), QStringLiteral("a-b"));
}

TEST_F(RenamingWindowTest, TheStartingNameIsShownAsRenameWritesIt)
{
    struct Case {
        const char* file;
        const char* shown;
        // When renameEnabled is false, Return does nothing, and shown equals the file's own name.
        bool renameEnabled;  // then Return writes the shown name
    } cases[] = {
        // The file's own colons stay: nothing to rename until the user changes something.
        {"shot 10:04.png", "shot 10:04.png", false},
        // Control characters show as blanks, and the blanks are what Rename writes.
        {"line\nbreak.png", "line break.png", true},
        {"tab\tand\x7f.png", "tab and .png", true},
        // So do line and paragraph separators; a joiner stays.
        {"line\u2028and\u2029paragraph\u200Djoined.png", "line and paragraph\u200Djoined.png", true},
    };
    // Each case opens its own window, which replaces the last one. After Return the window must be
    // closed exactly when Rename was on. For "line\nbreak.png" the field shows "line break.png",
    // Return writes that name, and the original path is gone.
    for (const Case& c : cases) {
        const QString path = screenshot(QString::fromUtf8(c.file));
        open(path);
        EXPECT_EQ(field()->text(), QString::fromUtf8(c.shown)) << c.shown;
        EXPECT_EQ(controller->renameButton()->isEnabled(), c.renameEnabled) << c.shown;
        pressReturn();
        EXPECT_EQ(closed(), c.renameEnabled) << c.shown;
        EXPECT_EQ(QFile::exists(path), !c.renameEnabled) << c.shown;
        // This holds in both kinds of case: a rename writes the shown name, and a refused Return
        // leaves the file, whose name is the shown one.
        EXPECT_TRUE(QFile::exists(folder + "/" + QString::fromUtf8(c.shown))) << c.shown;
    }
    // What the user types is reformatted; the starting colon is not.
    open(folder + "/shot 10:04.png");
    // The first case left "shot 10:04.png" in the folder. Typing at the start changes the typed
    // colon only, so the file's own colon survives the rename.
    field()->setCursorPosition(0);
    QTest::keyClicks(field(), "a:");
    EXPECT_EQ(field()->text(), QStringLiteral("a-shot 10:04.png"));
    EXPECT_TRUE(controller->renameButton()->isEnabled());
}

TEST_F(RenamingWindowTest, AProposedTargetAndTheLastFolderAndExtensionChooseTheStart)
{
    const QString path = screenshot("Screenshot 2.png");
    const QString other = makeTempDir("proposed");
    // The window title keeps the screenshot's name, while the field and the folder come from the
    // proposed target. Rename is on because they differ from the file's own.
    open(path, other + "/Proposed.png");
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("Screenshot 2.png"));
    EXPECT_EQ(field()->text(), QStringLiteral("Proposed.png"));
    EXPECT_EQ(controller->destinationFolderURL(), QUrl::fromLocalFile(other));
    EXPECT_TRUE(controller->renameButton()->isEnabled());

    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QString last = makeTempDir("last");
    // With this flag on, the stored folder and extension choose the start. The stored "JPG" keeps
    // its upper case in the name and selects JPEG in the format menu.
    defaults.setBool(true, "useLastDirectoryAndExtensionValues");
    defaults.setObject(last, "lastSaveDirectory");
    defaults.setObject(QStringLiteral("JPG"), "lastFileFormatExtension");
    open(path);
    EXPECT_EQ(controller->destinationFolderURL(), QUrl::fromLocalFile(last));
    EXPECT_EQ(field()->text(), QStringLiteral("Screenshot 2.JPG"));
    EXPECT_EQ(controller->formatPopupButton()->currentText(), QStringLiteral("JPEG"));
    // Once the stored folder no longer exists, the window falls back to the screenshot's own
    // folder.
    ASSERT_TRUE(QDir(last).removeRecursively());
    open(path);
    EXPECT_EQ(controller->destinationFolderURL(), QUrl::fromLocalFile(folder));
}

TEST_F(RenamingWindowTest, SizesTheImageAreaAndFallsBackForFilesThatAreNoImages)
{
    struct Case {
        QByteArray bytes;
        QSize preferred;
    } cases[] = {
        {pngBytes(300, 30), QSize(440, 60)},
        {pngBytes(1000, 600), QSize(1016, 616)},
        {QByteArray("this is no image"), QSize(440, 144)},
    };
    // Each case uses the same file name, so the controller is dropped and the file removed before
    // the next.
    for (const Case& c : cases) {
        const QString path = screenshot("Sized.png", c.bytes);
        open(path);
        // The image cases differ: 1000×600 comes back 16 points larger each way, while 300×30
        // comes back as 440×60. Bytes that are no image get 440×144.
        EXPECT_EQ(controller->preferredImageSize(), c.preferred);
        controller.reset();
        QFile::remove(path);
    }
    // A corrupt image still renames.
    const QString path = screenshot("Corrupt.png", "\x89PNG\r\n\x1a\n garbage");
    // The file starts with the PNG signature but cannot be decoded. Renaming it still works and
    // closes the window.
    open(path);
    typeName("Renamed");
    pressReturn();
    EXPECT_TRUE(QFile::exists(folder + "/Renamed.png"));
    EXPECT_TRUE(closed());
}

TEST_F(RenamingWindowTest, AVeryLargeScreenshotKeepsTheWindowOnTheScreen)
{
    open(screenshot("Huge.png", pngBytes(5120, 2880)));
    // A 5120×2880 image is larger than any usual screen. The frame and the Rename button's
    // bottom-right corner must both lie within the available area.
    const QRect available = controller->window()->screen()->availableGeometry();
    const QRect frame = controller->window()->geometry();
    EXPECT_TRUE(available.contains(frame)) << frame.width() << "x" << frame.height();
    EXPECT_TRUE(available.contains(controller->renameButton()->mapToGlobal(controller->renameButton()->rect().bottomRight())));
}

// A long file or folder name is shown shortened in the middle wherever the window shows it,
// whole in its tool tips: on a small screen the window, its Where menu and its buttons stay on
// the screen, and Rename is reached by keyboard.
TEST_F(RenamingWindowTest, LongNamesKeepTheWindowAndItsWhereMenuOnASmallScreen)
{
    // The test runs itself again in a child process, on an offscreen 1024×768 screen. The parent
    // only launches it and returns; the child, recognised by this variable, does the checks.
    constexpr const char* ChildVariable = "TW_RENAMING_WINDOW_SMALL_SCREEN_CHILD";
    if (!isTestChild(ChildVariable)) {
        runCurrentTestInChild(ChildVariable, offscreenScreenEnvironment(QSize(1024, 768), makeTempDir("screen")));
        return;
    }
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(available.size(), QSize(1024, 768));
    // Cut to exactly 200 characters, which the ASSERT below confirms.
    const QString words = QStringLiteral("Screenshots from the quarterly planning meeting about the new office "
                                         "in the harbour district and the moving of the archive boxes before "
                                         "the summer holidays begin for everyone in the design and the building teams")
                              .left(200);
    ASSERT_EQ(words.size(), 200);
    // The cases span 200 and 255 characters of words or W's. 85 CJK characters of 3 UTF-8 bytes
    // each make 255 bytes, and 251 W's plus ".png" make a 255-character file name.
    struct Case {
        const char* what;
        QString folderName;
        QString fileName;
        bool longFolderName;
    } cases[] = {
        {"a folder named in 200 characters of words", words, "Shot.png", true},
        {"a folder named in 255 W", QString(255, QLatin1Char('W')), "Shot.png", true},
        {"a folder named in 255 bytes of wide characters", QString(85, QChar(0x754C)), "Shot.png", true},
        {"a file named in 255 W", "Shots", QString(251, QLatin1Char('W')) + ".png", false},
    };
    // A tool tip's text without the breaks between its lines.
    const auto wholeToolTip = [](const QString& toolTip) {
        // Tool tips may be rich text with line breaks. Converting them to plain text and dropping
        // the newlines lets the whole name be compared.
        return QTextDocumentFragment::fromHtml(toolTip).toPlainText().remove(QLatin1Char('\n'));
    };
    for (const Case& c : cases) {
        const QString shotFolder = folder + "/" + c.folderName;
        const QString path = shotFolder + "/" + c.fileName;
        ASSERT_TRUE(writeFile(path, pngBytes(64, 40))) << c.what;
        // The folder is a favourite too, so the Where menu shows its name twice.
        UserDefaults::standardUserDefaults().removeObjectForKey(FavoriteFolderBookmarksKey);
        // Favourites are reset and this folder is put first, so the Where menu shows its name both
        // as the destination and as the first favourite.
        UserDefaultBookmarks(FavoriteFolderBookmarksKey).insertURL(QUrl::fromLocalFile(shotFolder), 0);
        open(path);
        QWidget* window = controller->window();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << c.what;
        // The window must fit on the small screen even with the long name. Its minimum width must
        // not force it wider than the screen either.
        EXPECT_TRUE(available.contains(window->frameGeometry())) << c.what << ": " << window->frameGeometry().width();
        EXPECT_LE(window->minimumWidth(), available.width()) << c.what;

        OVTWWherePopUpButton* where = controller->wherePopupButton();
        // The pop-up's right edge, mapped into the window, must not pass the window's width.
        EXPECT_LE(where->mapTo(window, QPoint(where->width(), 0)).x(), window->width()) << c.what;
        const QString shown = where->displayedTitle();
        // A long folder name is shown shortened in the middle: its first four and last four
        // characters around an ellipsis, U+2026. The tool tip carries the whole name.
        if (c.longFolderName) {
            EXPECT_TRUE(shown.startsWith(c.folderName.left(4)) && shown.endsWith(c.folderName.right(4))
                        && shown.contains(QChar(0x2026)))
                << c.what << ": " << shown.toStdString();
            EXPECT_EQ(wholeToolTip(where->toolTip()), c.folderName) << c.what;
        } else {
            EXPECT_EQ(shown, c.folderName) << c.what;
        }

        QMenu* menu = where->itemsMenu();
        // The menu is popped up below the button, as a click would show it, and must fit the
        // screen too.
        menu->popup(where->mapToGlobal(QPoint(0, where->height())));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu)) << c.what;
        EXPECT_LE(menu->width(), available.width()) << c.what;
        EXPECT_TRUE(available.contains(menu->geometry())) << c.what << ": " << menu->geometry().width();
        menu->hide();
        // Tag 400 is the destination item and 500 the first favourite. Both name the same folder,
        // and both tool tips must carry it whole.
        for (QAction* item : {where->itemWithTag(400), where->itemWithTag(500)}) {
            ASSERT_NE(item, nullptr) << c.what;
            EXPECT_EQ(wholeToolTip(item->toolTip()), c.folderName) << c.what;
        }

        // A new name, then Tab from the name field to Rename and Space.
        typeName("Renamed.png");
        // At most ten Tab presses to reach Rename, so a focus chain that never gets there fails
        // instead of looping.
        for (int i = 0; i < 10 && QApplication::focusWidget() != controller->renameButton(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), controller->renameButton()) << c.what;
        QPushButton* rename = controller->renameButton();
        EXPECT_TRUE(available.contains(QRect(rename->mapToGlobal(QPoint()), rename->size()))) << c.what;
        // Space on the focused button presses it, and that press renames the file into the
        // long-named folder.
        QTest::keyClick(rename, Qt::Key_Space);
        EXPECT_TRUE(QFile::exists(shotFolder + "/Renamed.png")) << c.what;
        EXPECT_TRUE(closed()) << c.what;
    }
}

TEST_F(RenamingWindowTest, FitsTheExtensionToTheFormat)
{
    struct Case {
        const char* typed;
        // 1000 plus the index of the sheet button to click: 1000 is the first button, 1002 the
        // third.
        int sheetButton;  // 0: no sheet expected
        const char* onDisk;
    } cases[] = {
        {"plain", 0, "plain.png"},
        {"at 2.30 PM", 0, "at 2.30 PM.png"},
        {"Capital.JPG", 1000, "Capital.png"},
        {"Both.JPG", 1002, "Both.JPG.png"},
    };
    // "at 2.30 PM" has a dot but gets no sheet and becomes "at 2.30 PM.png". "Capital.JPG" with
    // the first button is written as "Capital.png"; "Both.JPG" with the third keeps both, as
    // "Both.JPG.png".
    for (const Case& c : cases) {
        const QString path = screenshot("Fit.png");
        open(path);
        typeName(c.typed);
        pressReturn();
        if (c.sheetButton) {
            QMessageBox* alert = sheet();
            ASSERT_NE(alert, nullptr) << c.typed;
            // The sheet quotes the typed extension in lower case, ".jpg", next to the format's
            // ".png".
            EXPECT_TRUE(alert->text().contains(QStringLiteral("“.jpg”"))) << alert->text().toStdString();
            EXPECT_TRUE(alert->text().contains(QStringLiteral("“.png”")));
            QAbstractButton* button = alert->buttons().at(c.sheetButton - 1000);
            QTest::mouseClick(button, Qt::LeftButton);
        }
        // Polls for up to 3 seconds, as the rename may finish after the sheet's button is clicked.
        EXPECT_TRUE(waitUntil([&] { return QFile::exists(folder + "/" + c.onDisk); }, 3000)) << c.typed;
        EXPECT_FALSE(QFile::exists(path)) << c.typed;
        EXPECT_TRUE(closed());
        controller.reset();
        QFile::remove(folder + "/" + c.onDisk);
    }
    // Cancel selects the base name and renames nothing.
    const QString path = screenshot("Fit.png");
    open(path);
    typeName("Kept.JPG");
    pressReturn();
    ASSERT_NE(sheet(), nullptr);
    // The second button is Cancel. It leaves the file, keeps the window open and selects the base
    // name again.
    QTest::mouseClick(sheet()->buttons().at(1), Qt::LeftButton);
    EXPECT_EQ(selectedText(), QStringLiteral("Kept"));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_FALSE(closed());
    // Choosing JPEG replaces the extension without a sheet and converts on Return.
    QComboBox* format = controller->formatPopupButton();
    // The format pop-up needs the focus for the Up keys. Its order from PNG upward is PDF, BMP,
    // then JPEG.
    format->setFocus();
    QTest::keyClick(format, Qt::Key_Up);  // PNG -> PDF
    QTest::keyClick(format, Qt::Key_Up);  // -> BMP
    QTest::keyClick(format, Qt::Key_Up);  // -> JPEG
    ASSERT_EQ(format->currentText(), QStringLiteral("JPEG"));
    // Choosing the format rewrites the extension in lower case and selects the base name, with no
    // sheet.
    EXPECT_EQ(field()->text(), QStringLiteral("Kept.jpg"));
    EXPECT_EQ(selectedText(), QStringLiteral("Kept"));
    pressReturn();
    // The new file's contents are JPEG, not only its name: the PNG was converted.
    EXPECT_EQ(QImageReader(folder + "/Kept.jpg").format(), QByteArray("jpeg"));
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(RenamingWindowTest, RefusesUnusableNamesAndStoresSlashesAsColons)
{
    const QString path = screenshot("Names.png");
    open(path);
    // "." and ".." keep Rename off. Calling rename() directly still gets a sheet, which Return
    // dismisses, and the file stays.
    for (const char* name : {".", ".."}) {
        typeName(name);
        EXPECT_FALSE(controller->renameButton()->isEnabled()) << name;
        controller->rename();
        ASSERT_NE(sheet(), nullptr) << name;
        QTest::keyClick(sheet(), Qt::Key_Return);
        EXPECT_TRUE(QFile::exists(path));
    }
    // An empty name brings up no sheet at all when rename() is called.
    typeName("");
    controller->rename();
    EXPECT_EQ(sheet(), nullptr);
    typeName("a/b");
    pressReturn();
    // The slash is stored as a colon in the name written to disk.
    EXPECT_TRUE(QFile::exists(folder + "/a:b.png"));
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(RenamingWindowTest, ReplaceSheetKeysAndTheReplacedItemGoesToTheTrash)
{
    // The Trash lives under the user's data folder, with its files in Trash/files.
    const QString trashFiles = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files";
    const QString path = screenshot("Replace.png");
    const QString taken = screenshot("Taken.png", pngBytes(10, 10));
    open(path);
    typeName("Taken");
    pressReturn();
    ASSERT_NE(sheet(), nullptr);
    // The sheet names the taken file and, in its details, the folder by its last component.
    EXPECT_TRUE(sheet()->text().contains("“Taken.png” already exists."));
    EXPECT_TRUE(sheet()->informativeText().contains("in the folder " + QDir(folder).dirName()));
    // Return and Escape choose Cancel.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        // After the first key the sheet is gone, so Return in the name field brings it back for
        // the second key.
        if (!sheet()) {
            pressReturn();
            ASSERT_NE(sheet(), nullptr);
        }
        // Both Return and Escape choose Cancel: neither file changes, and the window stays open.
        QTest::keyClick(sheet(), key);
        EXPECT_EQ(sheet(), nullptr);
        EXPECT_TRUE(QFile::exists(path));
        EXPECT_EQ(QImage(taken).width(), 10);
        EXPECT_FALSE(closed());
    }
    pressReturn();
    ASSERT_NE(sheet(), nullptr);
    // The sheet has to be the active window for Ctrl+R to reach it. Ctrl+R chooses Replace.
    QApplication::setActiveWindow(sheet());
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet()));
    QTest::keyClick(sheet(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return closed(); }, 3000));
    // Taken.png now holds the 64-pixel-wide screenshot. The old 10-pixel file has gone to the
    // Trash under its own name.
    EXPECT_EQ(QImage(taken).width(), 64);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QFile::exists(trashFiles + "/Taken.png"));
}

TEST_F(RenamingWindowTest, TheScreenshotAndWhatHoldsItAreNeverReplacedUnderAnySpelling)
{
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files";
    // real/Holder.png/s.png, alias -> real, Link.png -> Target.png
    const QString base = makeTempDir("spellings");
    // The screenshot lies inside a folder named Holder.png, so proposing that folder's path would
    // replace what holds it.
    writeFile(base + "/real/Holder.png/s.png", pngBytes(5, 5));
    ASSERT_TRUE(QFile::link("real", base + "/alias"));
    writeFile(base + "/links/Target.png", pngBytes(6, 6));
    ASSERT_TRUE(QFile::link("Target.png", base + "/links/Link.png"));
    // Each case proposes a path that, once links and "./" are resolved, is the screenshot or a
    // folder holding it. The refusal must come as a message sheet, not as the Replace sheet.
    const struct {
        const char* what;
        QString screenshot;
        QString proposed;     // the window's starting folder and name
        const char* kept;     // what must stand after the refusal
        const char* message;
    } cases[] = {
        {"the folder holding it", base + "/real/Holder.png/s.png", base + "/real/Holder.png", "real/Holder.png/s.png",
         "“Holder.png” can’t be replaced because it holds the screenshot."},
        {"that folder through a linked folder", base + "/real/Holder.png/s.png", base + "/alias/Holder.png",
         "real/Holder.png/s.png", "“Holder.png” can’t be replaced because it holds the screenshot."},
        {"that folder spelled with ./", base + "/real/./Holder.png/s.png", base + "/real/Holder.png",
         "real/Holder.png/s.png", "“Holder.png” can’t be replaced because it holds the screenshot."},
        {"the file the screenshot links to", base + "/links/Link.png", base + "/links/Target.png", "links/Target.png",
         "“Target.png” can’t be replaced because it is the screenshot."},
    };
    for (const auto& c : cases) {
        open(c.screenshot, c.proposed);
        ASSERT_TRUE(controller->renameButton()->isEnabled()) << c.what;
        pressReturn();
        ASSERT_NE(sheet(), nullptr) << c.what;
        // The Replace sheet carries the object name replaceSheet. Any other sheet means the rename
        // was refused outright.
        EXPECT_NE(sheet()->objectName(), QStringLiteral("replaceSheet")) << c.what;
        EXPECT_EQ(sheet()->text().toStdString(), c.message) << c.what;
        QTest::keyClick(sheet(), Qt::Key_Return);
        EXPECT_EQ(sheet(), nullptr) << c.what;
        EXPECT_FALSE(closed()) << c.what;
        // After Return the window stays open. The kept file is still a regular file, and nothing
        // was moved to the Trash.
        EXPECT_TRUE(QFileInfo(base + "/" + c.kept).isFile()) << c.what;
        EXPECT_TRUE(QFileInfo(c.screenshot).exists()) << c.what;
        EXPECT_FALSE(QFileInfo::exists(trash + "/Holder.png") || QFileInfo::exists(trash + "/Target.png")) << c.what;
    }
    // The link itself survives as a link too.
    EXPECT_TRUE(QFileInfo(base + "/links/Link.png").isSymLink());
}

TEST_F(RenamingWindowTest, AFolderInTheWayIsReplacedAndABadDestinationKeepsTheWindowOpen)
{
    const QString path = screenshot("Folder.png");
    // A folder named like the new name, with a file in it, stands in the way of "Blocker.png".
    QDir().mkpath(folder + "/Blocker.png");
    writeFile(folder + "/Blocker.png/content.txt", "x");
    open(path);
    typeName("Blocker");
    pressReturn();
    ASSERT_NE(sheet(), nullptr);
    // The first button replaces. Afterwards the path is the renamed screenshot, a file, not the
    // folder.
    QTest::mouseClick(sheet()->buttons().at(0), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return closed(); }, 3000));
    EXPECT_TRUE(QFileInfo(folder + "/Blocker.png").isFile());

    // A destination that is a file: the error as a sheet, the window stays open.
    const QString second = screenshot("Second.png");
    // The destination is a plain file. The error comes as a sheet, the window stays open and the
    // screenshot stays where it is.
    writeFile(folder + "/not a folder", "x");
    open(second);
    controller->setWhereFolderURL(QUrl::fromLocalFile(folder + "/not a folder"));
    typeName("Moved");
    pressReturn();
    ASSERT_NE(sheet(), nullptr);
    QTest::keyClick(sheet(), Qt::Key_Return);
    EXPECT_FALSE(closed());
    EXPECT_TRUE(QFile::exists(second));
    // The log only holds the lines once they are flushed. The reason "is not a folder." ends up in
    // it.
    Log::flush();
    EXPECT_TRUE(log->contains("is not a folder."));
    // A destination folder that went away is made again with its parents.
    controller->setWhereFolderURL(QUrl::fromLocalFile(folder + "/new/deeper"));
    // The field still reads "Moved". A destination folder that does not exist is made with its
    // parents, and the rename goes through.
    pressReturn();
    EXPECT_TRUE(QFile::exists(folder + "/new/deeper/Moved.png"));
}

TEST_F(RenamingWindowTest, ANameTooLongForTheFileSystemSaysSo)
{
    const QString path = screenshot("Long.png");
    open(path);
    // 255 bytes is the most a name may have: 300 letters are too many.
    field()->setText(QString(300, QLatin1Char('n')));
    // setText bypasses typing, so the over-long name reaches the rename unchanged. 300 one-byte
    // letters are more than 255 bytes.
    pressReturn();
    ASSERT_NE(sheet(), nullptr);
    EXPECT_TRUE(sheet()->text().contains("couldn’t be saved because the file name is invalid.")) << sheet()->text().toStdString();
    // The sheet gives the reason in words and the system's own message in its details, not a bare
    // error number.
    EXPECT_FALSE(sheet()->text().contains("error 514"));
    EXPECT_TRUE(sheet()->informativeText().contains("File name too long")) << sheet()->informativeText().toStdString();
    QTest::keyClick(sheet(), Qt::Key_Return);
    EXPECT_TRUE(QFile::exists(path));
}

// A name far past what the file system takes, as a drop of another program's text can leave
// it: the sheet quotes the name shortened in the middle and fits the screen, for a plain move
// as for a conversion, whose error names the file itself.
TEST_F(RenamingWindowTest, ANameFarPastTheFileSystemsLimitIsShortenedInItsSheet)
{
    // "Ab9+= " is 6 characters, so 5000 repeats make exactly 30000, and the truncate leaves that
    // length.
    QString tail;
    while (tail.size() < 30000)
        tail += QStringLiteral("Ab9+= ");
    tail.truncate(30000);
    const struct {
        const char* format;
        const char* extension;
        const char* message;
    } cases[] = {
        {"PNG", "png", "couldn’t be saved because the file name is invalid."},
        {"JPEG", "jpg", "the JPEG screenshot to “"},
    };
    for (const auto& c : cases) {
        const QString path = screenshot("Long.png");
        open(path);
        // Picks the format by its visible name. JPEG means a conversion, whose error names the
        // file, while PNG means a plain move.
        controller->formatPopupButton()->setCurrentIndex(controller->formatPopupButton()->findText(c.format));
        field()->setText("Long.png" + tail);
        pressReturn();
        ASSERT_NE(sheet(), nullptr) << c.format;
        const QString text = sheet()->text();
        const QString shown = text + "\n" + sheet()->informativeText();
        // A shortened name must still show: its first characters after the opening quote, an
        // ellipsis, then the last ten characters of the tail with the format's extension and the
        // closing quote.
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.message))) << c.format << ": " << qPrintable(shown.left(300));
        // Its start, an ellipsis for its middle, and its end with the format's extension.
        EXPECT_TRUE(text.contains("“Long.pngAb9+= Ab9")) << c.format << ": " << qPrintable(shown.left(300));
        EXPECT_TRUE(text.contains(QStringLiteral("…"))) << c.format << ": " << qPrintable(shown.left(300));
        EXPECT_TRUE(text.contains(tail.right(10) + "." + c.extension + "”")) << c.format << ": " << qPrintable(shown.left(300));
        // All the sheet's text together stays under 300 characters, against a name of more than
        // 30000.
        EXPECT_LT(shown.size(), 300) << c.format << ": " << qPrintable(shown.left(300));
        // The sheet's frame fits the screen's available area in both height and width.
        const QRect screen = sheet()->screen()->availableGeometry();
        EXPECT_LE(sheet()->frameGeometry().height(), screen.height()) << c.format;
        EXPECT_LE(sheet()->frameGeometry().width(), screen.width()) << c.format;
        QTest::keyClick(sheet(), Qt::Key_Return);
        EXPECT_TRUE(waitUntil([&] { return closed(); }, 3000)) << c.format;
        // After the error and Return the window closes, and the screenshot is still the
        // 64-pixel-wide original.
        EXPECT_EQ(QImage(path).width(), 64) << c.format;
        controller.reset();
    }
}

// A folder that refuses every change: the sheet says once what failed, and the system's
// reason beneath it, for a conversion as for a plain move.
TEST_F(RenamingWindowTest, ARenameIntoAFolderThatCannotBeWrittenSaysWhatFailedAndWhy)
{
    const QString locked = makeTempDir("locked");
    // Marks the folder so that no change to it succeeds. Where that cannot be done here, the test
    // is skipped with the reason ImmutableFolder gives.
    ImmutableFolder immutable(locked);
    if (!immutable.isSet())
        GTEST_SKIP() << ImmutableFolder::SkipReason;
    struct Case {
        const char* format;
        const char* name;
        const char* message; // in the sheet's text, and only there
    } cases[] = {
        {"PNG", "Moved.png", "couldn’t be accessed because you don’t have permission."},
        {"JPEG", "A.jpg", "An error occurred trying to write the JPEG screenshot to “A.jpg”."},
    };
    for (const Case& c : cases) {
        const QString path = screenshot("Refused.png");
        open(path);
        controller->setWhereFolderURL(QUrl::fromLocalFile(locked));
        controller->formatPopupButton()->setCurrentIndex(controller->formatPopupButton()->findText(c.format));
        typeName(c.name);
        pressReturn();
        ASSERT_NE(sheet(), nullptr) << c.format;
        const QString shown = sheet()->text() + "\n" + sheet()->informativeText();
        EXPECT_TRUE(sheet()->text().contains(QString::fromUtf8(c.message))) << qPrintable(shown);
        // The failure is said exactly once across the text and the details, and the details hold
        // only the system's reason.
        EXPECT_EQ(shown.count(QString::fromUtf8(c.message)), 1) << qPrintable(shown);
        EXPECT_EQ(sheet()->informativeText(), QStringLiteral("Operation not permitted")) << qPrintable(shown);
        QTest::keyClick(sheet(), Qt::Key_Return);
        EXPECT_TRUE(waitUntil([&] { return closed(); }, 3000)) << c.format;
        EXPECT_EQ(QImage(path).width(), 64) << c.format;
        // Nothing was left behind in the locked folder, not even a partly written file from the
        // conversion.
        EXPECT_TRUE(QDir(locked).isEmpty()) << c.format;
        controller.reset();
    }
}

TEST_F(RenamingWindowTest, ASymbolicLinkIsRenamedAsTheLink)
{
    const QString target = screenshot("Target.png");
    const QString link = folder + "/Link.png";
    // Link.png points at Target.png in the same folder.
    ASSERT_TRUE(QFile::link(target, link));
    open(link);
    typeName("Renamed link");
    pressReturn();
    // The link is renamed as a link, and the file it points at stays a regular file.
    EXPECT_TRUE(QFileInfo(folder + "/Renamed link.png").isSymLink());
    EXPECT_TRUE(QFileInfo(target).isFile());
}

TEST_F(RenamingWindowTest, WhereMenuItemsAndKeyEquivalents)
{
    // The screenshot lies on the Desktop, so Ctrl+D and Ctrl+Shift+D choose its own folder and
    // turn Rename off.
    const QString desktop = StandardFolders::path(StandardFolder::Desktop);
    QDir().mkpath(desktop);
    const QString path = desktop + "/Where.png";
    writeFile(path, pngBytes(20, 20));
    open(path);
    OVTWWherePopUpButton* where = controller->wherePopupButton();
    QList<int> tags;
    for (QAction* item : where->items())
        tags << (item->isSeparator() ? -1 : OVTWWherePopUpButton::tag(item));
    // The pop-up's items: the destination (400), a separator, then 401 and 402. Separators are
    // marked -1.
    EXPECT_EQ(tags, (QList<int>{400, -1, 401, 402}));

    QWidget* window = controller->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Each key is pressed in the name field, then the destination and Rename's state are checked.
    // Rename is on only while the folder differs from the screenshot's own.
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString folder;
        bool renameEnabled;
    } keys[] = {
        {Qt::Key_D, Qt::ControlModifier, desktop, false},
        {Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier, StandardFolders::path(StandardFolder::Documents), true},
        {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, desktop, false},
        {Qt::Key_L, Qt::ControlModifier | Qt::AltModifier, StandardFolders::path(StandardFolder::Downloads), true},
        {Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier, QDir::homePath(), true},
        {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("/"), true},
        // No Applications folder here: the destination stays.
        {Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("/"), true},
        {Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("/"), true},
        {Qt::Key_0, Qt::ControlModifier, desktop, false},
    };
    for (const Key& k : keys) {
        QTest::keyClick(field(), k.key, k.modifiers);
        // Both paths are cleaned before comparing, so "/" and a trailing slash compare alike.
        EXPECT_EQ(QDir::cleanPath(controller->destinationFolderURL().toLocalFile()), QDir::cleanPath(k.folder)) << k.key;
        EXPECT_EQ(controller->renameButton()->isEnabled(), k.renameEnabled) << k.key;
        // Whatever key chose the folder, the pop-up still shows item 0, the destination, as
        // selected.
        EXPECT_EQ(where->indexOfSelectedItem(), 0);
    }
    Log::flush();
    // Ctrl+Shift+A finds no Applications folder, logs that, and leaves the destination where
    // Ctrl+Shift+C put it.
    EXPECT_TRUE(log->contains("Could not find Applications directory:"));
    // None of the keys typed into the name field.
    EXPECT_EQ(field()->text(), QStringLiteral("Where.png"));

    // Twelve favourites: tags 500 to 511, Ctrl+1 to Ctrl+9 for the first nine.
    UserDefaultBookmarks bookmarks(FavoriteFolderBookmarksKey);
    QStringList favourites;
    // Twelve folders are appended in order, each at the current count, so favourite i becomes tag
    // 500 + i.
    for (int i = 0; i < 12; ++i) {
        favourites << makeTempDir(QStringLiteral("fav%1").arg(i));
        bookmarks.insertURL(QUrl::fromLocalFile(favourites.last()), bookmarks.count());
    }
    // Opened again so the Where menu picks up the favourites.
    open(path);
    where = controller->wherePopupButton();
    // Four fixed items, one more before the favourites, then the twelve favourites from index 5.
    ASSERT_EQ(where->items().size(), 4 + 1 + 12);
    for (int i = 0; i < 12; ++i) {
        QAction* item = where->itemAtIndex(5 + i);
        EXPECT_EQ(OVTWWherePopUpButton::tag(item), 500 + i);
        // Ctrl+1 to Ctrl+9 go to the first nine favourites. The tenth to twelfth have no key.
        EXPECT_EQ(item->shortcut(), i < 9 ? QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)) : QKeySequence());
    }
    controller->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window()));
    // The keys work wherever the focus is, also on the pop-up itself.
    for (QWidget* focus : {static_cast<QWidget*>(field()), static_cast<QWidget*>(where)}) {
        // The keys must work from the pop-up as well as from the field, so each takes the focus in
        // turn.
        focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), focus);
        // Ctrl+3 is the third favourite, at index 2. Ctrl+9 below is the ninth, at index 8.
        QTest::keyClick(focus, Qt::Key_3, Qt::ControlModifier);
        EXPECT_EQ(controller->destinationFolderURL(), QUrl::fromLocalFile(favourites.at(2))) << focus->objectName().toStdString();
        EXPECT_EQ(where->indexOfSelectedItem(), 0);
        QTest::keyClick(focus, Qt::Key_0, Qt::ControlModifier);
        EXPECT_EQ(controller->destinationFolderURL(), QUrl::fromLocalFile(desktop)) << focus->objectName().toStdString();
        QTest::keyClick(focus, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(controller->destinationFolderURL(), QUrl::fromLocalFile(StandardFolders::path(StandardFolder::Documents)));
        QTest::keyClick(focus, Qt::Key_9, Qt::ControlModifier);
        EXPECT_EQ(controller->destinationFolderURL(), QUrl::fromLocalFile(favourites.at(8))) << focus->objectName().toStdString();
    }
    field()->setFocus();

    // Favourites are drawn one level in: their icons and titles start further right.
    QMenu* menu = where->itemsMenu();
    // Grabs the popped-up menu as an image before hiding it, so the pixels below show where each
    // row's content starts.
    menu->popup(where->mapToGlobal(QPoint(0, where->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const QImage drawn = menu->grab().toImage();
    menu->hide();
    // Samples the row's background just inside its top-left corner. It then scans the row's middle
    // line from the left and returns the first x that differs, or -1 for a row that is all
    // background.
    const auto contentLeft = [&](QAction* item) {
        const QRect row = menu->actionGeometry(item);
        const int y = row.center().y();
        const QRgb background = drawn.pixel(row.left() + 1, row.top() + 1);
        for (int x = row.left() + 1; x < row.right(); ++x)
            if (drawn.pixel(x, y) != background)
                return x;
        return -1;
    };
    const int destinationLeft = contentLeft(where->itemAtIndex(0));
    ASSERT_GE(destinationLeft, 0);
    // Indices 5 and 16 are the first and last favourites. Each must start at least 8 pixels
    // further right than the destination row.
    for (int i : {5, 16})
        EXPECT_GE(contentLeft(where->itemAtIndex(i)) - destinationLeft, 8) << i;
    // Choosing "Default" from the menu returns to the screenshot's own folder.
    where->itemsMenu()->actions().at(3)->trigger();
    // The screenshot is on the Desktop, so "Default" sets that folder.
    EXPECT_EQ(controller->destinationFolderURL(), QUrl::fromLocalFile(desktop));
    // "Other…" shows the folder panel as a sheet; cancelling it keeps the destination.
    where->itemsMenu()->actions().at(2)->trigger();
    // The panel is attached as a sheet. Cancelling it leaves both the destination and the selected
    // item as they were.
    ASSERT_NE(Sheet::attachedSheet(controller->window()), nullptr);
    Sheet::cancel(controller->window());
    EXPECT_EQ(controller->destinationFolderURL(), QUrl::fromLocalFile(desktop));
    EXPECT_EQ(where->indexOfSelectedItem(), 0);
}

TEST_F(RenamingWindowTest, MoveToTrashClosesWithoutADismissal)
{
    const QString path = screenshot("Trash me.png");
    open(path);
    // The click trashes the file and closes the window.
    QTest::mouseClick(controller->moveToTrashButton(), Qt::LeftButton);
    EXPECT_TRUE(closed());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QFile::exists(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files/Trash me.png"));
    // Gives a notice time to arrive. None must come, and the controller is not dismissed: its own
    // trashing is not reported as another process taking the file.
    QTest::qWait(300);
    EXPECT_TRUE(notifications.empty());
    EXPECT_FALSE(controller->isDismissed());
}

TEST_F(RenamingWindowTest, MoveToTrashOnAReadOnlyVolumeSaysSo)
{
    // A tmpfs mount on which the file can be written before it is made read-only. Without one the
    // test is skipped.
    TmpfsMount volume;
    if (!volume.isMounted())
        GTEST_SKIP() << TmpfsMount::SkipReason;
    const QString path = volume.path() + "/Read only.png";
    ASSERT_TRUE(writeFile(path, pngBytes(64, 40)));
    ASSERT_TRUE(volume.makeReadOnly());
    open(path);
    QTest::mouseClick(controller->moveToTrashButton(), Qt::LeftButton);
    ASSERT_NE(sheet(), nullptr);
    // The sheet names the read-only volume as the cause, not a lack of permission.
    EXPECT_TRUE(sheet()->text().contains("the volume is read only")) << qPrintable(sheet()->text());
    EXPECT_FALSE(sheet()->text().contains("permission")) << qPrintable(sheet()->text());
    EXPECT_TRUE(QFile::exists(path));
    // Return dismisses the sheet, and the window then closes with the file still in place.
    QTest::keyClick(sheet(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return closed(); }, 3000));
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(RenamingWindowTest, AnotherProcessTakingTheFileDismissesTheWindowOnce)
{
    // Trashes through the application's own FileManager, as another process using the Trash would.
    const auto trash = [](const QString& p) { FileManager().trashItemAtURL(QUrl::fromLocalFile(p)); };
    // A Trash on another file system than the file's copies it, then deletes it.
    const auto copyToTrashAndDelete = [](const QString& p) {
        // Writes a copy into Trash/files and a matching .trashinfo carrying the original path,
        // then removes the original. The " copied" suffix keeps it apart from the file trashed in
        // an earlier case.
        const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash";
        const QString name = QFileInfo(p).fileName() + " copied";
        QFile::copy(p, trash + "/files/" + name);
        writeFile(trash + "/info/" + name + ".trashinfo", TrashInfo::text(p, QDateTime::currentDateTime()));
        QFile::remove(p);
    };
    // $XDG_DATA_HOME/Trash a link to a folder on the same disk, and HOME reached through a link.
    const QString linkedTrashData = makeTempDir("data");
    // The Trash folder is itself a link to a real folder, so its path differs from the path the
    // watcher reports.
    ASSERT_TRUE(QFile::link(makeTempDir("real trash"), linkedTrashData + "/Trash"));
    const QString linkedHome = makeTempDir("linked") + "/home";
    // HOME is reached through a link, for a data home spelled through it.
    ASSERT_TRUE(QFile::link(QDir::homePath(), linkedHome));
    struct Case {
        std::function<void(const QString&)> take;
        DismissalReason reason;
        const char* text;
        bool otherFileSystem = false; // the screenshot lies on a file system apart from the home
        QString dataHome = {};        // XDG_DATA_HOME meanwhile, when it is spelled otherwise
    } cases[] = {
        {[](const QString& p) { QFile::remove(p); }, DismissalReason::Deleted, "Another process has deleted the screenshot."},
        {[this](const QString& p) { QFile::rename(p, makeTempDir("elsewhere") + "/moved.png"); }, DismissalReason::Moved,
         "Another process moved the screenshot."},
        {trash, DismissalReason::Trashed, "Another process has trashed the screenshot."},
        // An earlier file of the same name is in the Trash now: no sign that this one went there.
        {[](const QString& p) { QFile::remove(p); }, DismissalReason::Deleted, "Another process has deleted the screenshot."},
        {trash, DismissalReason::Trashed, "Another process has trashed the screenshot.", true},
        {copyToTrashAndDelete, DismissalReason::Trashed, "Another process has trashed the screenshot.", true},
        // The watcher hears the new path with every link resolved; the Trash is the same one.
        {trash, DismissalReason::Trashed, "Another process has trashed the screenshot.", false, linkedTrashData},
        {trash, DismissalReason::Trashed, "Another process has trashed the screenshot.", false, linkedHome + "/.local/share"},
    };
    // Restores XDG_DATA_HOME when the test leaves this scope, also through a skip or a failed
    // ASSERT.
    const struct DataHomeRestored {
        QByteArray value = qgetenv("XDG_DATA_HOME");
        ~DataHomeRestored() { qputenv("XDG_DATA_HOME", value); }
    } restored;
    TmpfsMount otherFileSystem;
    for (const Case& c : cases) {
        notifications.clear();
        // Each case sets the data home anew: its own spelling when it has one, otherwise the value
        // saved at the start.
        qputenv("XDG_DATA_HOME", c.dataHome.isEmpty() ? restored.value : c.dataHome.toUtf8());
        // GTEST_SKIP returns from the whole test, so the cases after the first that needs a second
        // file system are not run either.
        if (c.otherFileSystem && !otherFileSystem.isMounted())
            GTEST_SKIP() << TmpfsMount::SkipReason;
        // The cases with another file system put the screenshot on the tmpfs mount. The rest put
        // it in the test folder.
        const QString path = c.otherFileSystem ? otherFileSystem.path() + "/Taken away.png" : screenshot("Taken away.png");
        if (c.otherFileSystem)
            writeFile(path, pngBytes(64, 40));
        open(path);
        // An open sheet ends with Cancel first.
        typeName("x.JPG");
        // "x.JPG" with Return brings up the extension sheet, so the dismissal must also close an
        // open sheet.
        pressReturn();
        ASSERT_NE(sheet(), nullptr);
        c.take(path);
        // Up to 5 seconds for the watcher to notice. Then the window is hidden and no sheet is
        // attached.
        ASSERT_TRUE(waitUntil([&] { return controller->isDismissed(); }, 5000)) << c.text;
        EXPECT_TRUE(closed());
        EXPECT_EQ(Sheet::attachedSheet(controller->window()), nullptr);
        // A second dismissal with the same reason, asked for by hand.
        controller->asynchronouslyAutoDismissWithReason(c.reason);
        // The notice comes on its own time under load; then the second dismissal gets a while to
        // post a second one, which it must not.
        EXPECT_TRUE(waitUntil([&] { return !notifications.empty(); }, 5000)) << c.text;
        QTest::qWait(200);
        // Exactly one notice with the fixed title, and the text that names the case's reason.
        ASSERT_EQ(notifications.size(), 1u) << c.text;
        EXPECT_EQ(notifications.front().title, QStringLiteral("Screenshot Dismissed"));
        EXPECT_EQ(notifications.front().text, QString::fromUtf8(c.text));
        controller.reset();
    }
}

TEST_F(RenamingWindowTest, PrintsTheImageToAPdfFile)
{
    open(screenshot("Print.png", pngBytes(400, 300)));
    // The image loads in the background. Printing must wait until it has been read at its full
    // 400×300.
    ASSERT_TRUE(waitUntil([&] { return !controller->isImageLoading(); }));
    EXPECT_EQ(controller->imageView()->image().size(), QSize(400, 300));
    // printInfo returns the controller's own printer by reference, so the output settings below
    // apply to the controller's printing.
    QPrinter& printer = controller->printInfo();
    const QString pdf = folder + "/printed.pdf";
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    // The window's starting page layout: 18-point side margins, 30-point top and bottom margins,
    // portrait.
    EXPECT_EQ(printer.pageLayout().margins(QPageLayout::Point), QMarginsF(18, 30, 18, 30));
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);
    // Printing straight to the PDF file, with no dialog, must succeed and write a file that starts
    // with the PDF signature.
    ASSERT_TRUE(controller->printImage(printer));
    EXPECT_TRUE(readFile(pdf).startsWith("%PDF"));
    // The print panel is a sheet on the window.
    controller->printDocument();
    // printDocument shows the print dialog as a sheet, and cancelling it keeps the window open.
    ASSERT_NE(Sheet::attachedSheet(controller->window()), nullptr);
    Sheet::cancel(controller->window());
    EXPECT_FALSE(closed());
}

// What pdfinfo (poppler-utils) reads of a PDF: page 1's size in points and the page count.
struct PdfInfo {
    QSizeF pageSize;
    int pages = 0;
};
// Runs pdfinfo and waits up to 10 seconds. If it does not finish in that time, or cannot start,
// the result is empty: no page size and 0 pages.
PdfInfo pdfInfo(const QString& pdf)
{
    QProcess pdfinfo;
    pdfinfo.start(QStringLiteral("pdfinfo"), {pdf});
    if (!pdfinfo.waitForFinished(10000))
        return {};
    const QString output = QString::fromUtf8(pdfinfo.readAllStandardOutput());
    PdfInfo info;
    // Reads page 1's size from a line such as "Page size: 595 x 842 pts". A missing line leaves
    // the size empty.
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)")).match(output);
    if (size.hasMatch())
        info.pageSize = QSizeF(size.captured(1).toDouble(), size.captured(2).toDouble());
    // The page count comes from the "Pages:" line and stays 0 without one.
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral(R"(Pages:\s+(\d+))")).match(output);
    if (pages.hasMatch())
        info.pages = pages.captured(1).toInt();
    return info;
}

// The window's settings are what the print dialog starts with; what the user then chooses
// there (landscape in its properties, the number of copies) is what prints.
TEST_F(RenamingWindowTest, TheOrientationChosenInThePrintDialogPrints)
{
    // The page size and count are read with pdfinfo. Without it the test is skipped.
    if (QStandardPaths::findExecutable("pdfinfo").isEmpty())
        GTEST_SKIP() << "needs pdfinfo (poppler-utils)";
    struct Case {
        bool landscape;
        int copies;
        bool collate;
    } cases[] = {
        {true, 1, true},
        // A PDF file makes no copies itself: each copy is a page of its own.
        {false, 2, true},
        {false, 3, false},
    };
    for (const Case& c : cases) {
        const QString what = QStringLiteral("%1, %2 copies").arg(c.landscape ? "landscape" : "portrait").arg(c.copies);
        open(screenshot("Printed.png", pngBytes(400, 300)));
        ASSERT_TRUE(waitUntil([&] { return !controller->isImageLoading(); }));
        const QString pdf = folder + "/printed.pdf";
        // The old PDF is removed, so the wait below sees a file written by this case.
        QFile::remove(pdf);
        controller->printInfo().setOutputFormat(QPrinter::PdfFormat);
        controller->printInfo().setOutputFileName(pdf);
        controller->printDocument();
        auto* dialog = qobject_cast<QPrintDialog*>(Sheet::attachedSheet(controller->window()));
        ASSERT_NE(dialog, nullptr);
        // The copies and collate controls are found by their object names in the print dialog.
        auto* copies = dialog->findChild<QSpinBox*>(QStringLiteral("copies"));
        auto* collate = dialog->findChild<QCheckBox*>(QStringLiteral("collate"));
        ASSERT_TRUE(copies && collate);
        copies->setValue(c.copies);
        collate->setChecked(c.collate);
        if (c.landscape) {
            auto* properties = dialog->findChild<QPushButton*>(QStringLiteral("properties"));
            ASSERT_NE(properties, nullptr);
            // The properties dialog runs modally: answer it from within its own loop.
            bool chose = false;
            // properties->click() opens a modal dialog and blocks until it closes. The timer fires
            // inside that loop, picks landscape and accepts. If no modal dialog is up yet, chose
            // stays false.
            QTimer::singleShot(100, [&] {
                auto* panel = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (!panel)
                    return;
                if (auto* landscape = panel->findChild<QRadioButton*>(QStringLiteral("landscape"))) {
                    landscape->click();
                    chose = true;
                }
                panel->accept();
            });
            properties->click();
            ASSERT_TRUE(chose);
        }
        dialog->accept();
        // Accepting prints. Done means the PDF exists and the sheet is gone.
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(pdf) && Sheet::attachedSheet(controller->window()) == nullptr; }));
        const PdfInfo printed = pdfInfo(pdf);
        ASSERT_FALSE(printed.pageSize.isEmpty()) << "pdfinfo read no page size";
        // Landscape shows as a page wider than it is tall, portrait the other way.
        EXPECT_EQ(printed.pageSize.width() > printed.pageSize.height(), c.landscape)
            << qPrintable(what) << ": " << printed.pageSize.width() << " x " << printed.pageSize.height();
        // One page per copy, whether or not the copies are collated.
        EXPECT_EQ(printed.pages, c.copies) << qPrintable(what);
        controller.reset();
    }
}

TEST_F(RenamingWindowTest, ReceptionOpensOneWindowPerScreenshotAndRefusesWhatIsNoFile)
{
    // The terminate handler only counts calls, so a quit can be checked without ending the test
    // process.
    ScreenshotReception reception;
    int terminated = 0;
    reception.setTerminateHandler([&] { ++terminated; });
    const QString path = screenshot("Received.png");
    const QVariantMap info{{"filePath", path}, {"screenNum", 1}, {"isTouchBarShot", false}};
    reception.screenshotTaken(info);
    // The same dictionary twice still gives one window.
    reception.screenshotTaken(info);
    ASSERT_EQ(reception.windowControllers().size(), 1);
    // Another spelling of the same file is the same screenshot, its window comes forward.
    ASSERT_TRUE(QFile::link(folder, folder + "/alias"));
    // "./", a doubled slash and a path through a linked folder all resolve to the file already
    // open, so no window is added.
    for (const QString& spelling : {folder + "/./Received.png", folder + "//Received.png", folder + "/alias/Received.png"})
        reception.screenshotTaken({{"filePath", spelling}, {"screenNum", 1}});
    ASSERT_EQ(reception.windowControllers().size(), 1);
    // Only a regular file, also behind a link; nothing else is opened, so nothing can block.
    TestFifo fifo(folder + "/pipe.png");
    // The FIFO would block any reader that opened it. readersSeen below shows it was never opened.
    ASSERT_TRUE(fifo.isValid());
    ASSERT_TRUE(QFile::link(fifo.path(), folder + "/fifo link.png"));
    ASSERT_TRUE(QFile::link("/dev/zero", folder + "/device link.png"));
    // A missing file, a folder, the FIFO, and links to a FIFO and to a character device are all
    // refused.
    for (const QString& bad : {folder + "/missing.png", folder, fifo.path(), folder + "/fifo link.png", folder + "/device link.png"})
        reception.screenshotTaken({{"filePath", bad}, {"screenNum", 1}});
    // A filePath that is a number rather than a string is refused as well.
    reception.screenshotTaken({{"filePath", 42}, {"screenNum", 1}});
    EXPECT_EQ(reception.windowControllers().size(), 1);
    EXPECT_EQ(fifo.readersSeen(), 0);
    Log::flush();
    // For a link the log names what the link leads to, a FIFO or a character device.
    EXPECT_TRUE(log->contains("“fifo link.png” couldn’t be opened because it is a FIFO, not a regular file."));
    EXPECT_TRUE(log->contains("“device link.png” couldn’t be opened because it is a character device, not a regular file."));

    // A relative proposed path is refused as a relative "filePath" is: the window proposes
    // the screenshot's own name and folder.
    const QString relative = screenshot("Relative.png");
    // A relative newFilePath is dropped: the new window proposes the screenshot's own name and
    // folder.
    reception.screenshotTaken({{"filePath", relative}, {"screenNum", 1}, {"newFilePath", "elsewhere/Proposed.png"}});
    ASSERT_EQ(reception.windowControllers().size(), 2);
    // Two windows are open now. Only the one for Relative.png is checked and cancelled.
    for (OVTWTallywickWindowController* opened : reception.windowControllers()) {
        if (opened->screenshotInfo()->fileURL().toLocalFile() != relative)
            continue;
        EXPECT_EQ(opened->nameTextField()->text(), QStringLiteral("Relative.png"));
        EXPECT_EQ(opened->destinationFolderURL(), QUrl::fromLocalFile(folder));
        opened->cancel();
    }
    // The cancelled window leaves the reception's list only after a short while.
    QTest::qWait(50);
    ASSERT_EQ(reception.windowControllers().size(), 1);

    // Launch arguments: a path and a screen number above 0.
    EXPECT_FALSE(ScreenshotReception::screenshotDictionaryFromArguments({{"filePath", path}, {"screenNum", "0"}}));
    // A screen number of 0 or a missing path yields no dictionary.
    EXPECT_FALSE(ScreenshotReception::screenshotDictionaryFromArguments({{"screenNum", "1"}}));
    // Argument strings become typed values: screenNum comes back as the number 2, and
    // fileAttributes is added.
    const auto dictionary = ScreenshotReception::screenshotDictionaryFromArguments(
        {{"filePath", path}, {"screenNum", "2"}, {"isTouchBarShot", "0"}, {"newFilePath", "/x/y.png"}});
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->value("screenNum").toLongLong(), 2);
    EXPECT_EQ(dictionary->value("newFilePath").toString(), QStringLiteral("/x/y.png"));
    EXPECT_TRUE(dictionary->contains("fileAttributes"));

    // The last window closed was a renaming window: the application quits.
    UserDefaults::standardUserDefaults().setBool(true, "quitAppAfterLastWindowClosed");
    // With the quit setting on, closing the last renaming window calls the terminate handler
    // exactly once.
    reception.windowControllers().constFirst()->cancel();
    EXPECT_TRUE(waitUntil([&] { return terminated == 1; }, 2000));
    EXPECT_TRUE(reception.shouldTerminateAfterLastWindowClosed());
    // Another window closed last: no quit, one info line.
    QWidget other;
    // A plain widget closed last does not quit, and the log says why.
    other.show();
    other.close();
    QTest::qWait(100);
    EXPECT_EQ(terminated, 1);
    Log::flush();
    EXPECT_TRUE(log->contains("Not quitting because the last window closed was not a renaming window."));
}

} // namespace
