// The renaming window's Share control and the main menu's commands that reach the active
// renaming window (Share items, Print…).
#include "app/AppDelegate.h"
#include "app/AppMainMenu.h"
#include "app/renaming/OVTWTallywickWindowController.h"
#include "app/log/OVTWLogWindowController.h"
#include "app/share/ShareMenu.h"
#include "app/views/OVTWWherePopUpButton.h"
#include "platform/apps/Bundle.h"
#include "platform/files/StandardFolders.h"
#include "platform/gui/KeyboardShortcut.h"
#include "platform/gui/MainMenu.h"
#include "platform/gui/MenuActionRouter.h"
#include "platform/gui/Sheet.h"
#include "support/RecordingStub.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMultiHash>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>

using namespace tw::test;

namespace {

class RenamingWindowShareTest : public ::testing::Test {
protected:
    // Runs before every test and in this order: the bundle path and AppDelegate::initialize come
    // before the main menu is built. PATH is saved before it is replaced so that TearDown can put
    // it back. The xdg-email stub writes each call's arguments into calls.txt, which the tests
    // read back with recordedLines.
    void SetUp() override
    {
        Bundle::setMainBundlePath(bundlePath());
        AppDelegate::initialize();
        savedPath = qgetenv("PATH");
        stubs = makeTempDir(QStringLiteral("stubs"));
        record = stubs + QStringLiteral("/calls.txt");
        // Only the stubs: no real mail or KDE Connect program is found.
        qputenv("PATH", stubs.toUtf8());
        // A failed ASSERT here ends SetUp, and the test body then does not run. The stub is the
        // only xdg-email on PATH, so every mail share in these tests reaches it and nothing else.
        ASSERT_TRUE(writeRecordingStub(stubs, QStringLiteral("xdg-email"), record));
        folder = makeTempDir(QStringLiteral("shots"));
        // The main menu as the application builds it, with the delegate behind the windows.
        AppMainMenu::build();
        // The command menus must be installed on the built main menu before the delegate becomes
        // the application responder. Only then can MenuActionRouter hand it commands that no
        // window answers.
        delegate.installCommandMenus();
        MenuActionRouter::shared().setApplicationResponder(&delegate);
    }
    // Undoes SetUp in reverse: the windows go first, while the router still knows the delegate,
    // and PATH is restored last.
    void TearDown() override
    {
        windows.clear();
        MenuActionRouter::shared().setApplicationResponder(nullptr);
        qputenv("PATH", savedPath);
    }

    // The file holds only the three bytes "png". These tests need a path to share, not an image
    // that decodes. The controller is owned by windows, so the returned pointer stays valid until
    // TearDown, even after the window is closed. EXPECT is used rather than ASSERT because the
    // function returns a value.
    OVTWTallywickWindowController* open(const QString& name)
    {
        const QString path = folder + QLatin1Char('/') + name;
        EXPECT_TRUE(writeFile(path, "png"));
        auto info = std::make_shared<ScreenshotInfo>(QUrl::fromLocalFile(path), false, 1);
        windows.push_back(std::make_unique<OVTWTallywickWindowController>(info));
        OVTWTallywickWindowController* controller = windows.back().get();
        EXPECT_TRUE(controller->loadWindow());
        controller->showWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        return controller;
    }
    // True only when Qt reports the window active and WindowController names this controller as
    // the active one. The main menu's routing to a window depends on the second of these.
    bool activate(OVTWTallywickWindowController* controller)
    {
        controller->window()->activateWindow();
        return QTest::qWaitForWindowActive(controller->window()) && WindowController::activeController() == controller;
    }
    // Looks only at the menu's top-level actions, not into submenus, and returns nullptr when no
    // action carries the tag.
    static QAction* itemWithTag(QMenu* menu, int tag)
    {
        for (QAction* item : menu->actions())
            if (ShareMenu::menuItemTag(item) == tag)
                return item;
        return nullptr;
    }
    // Tag 801 is the mail item. The answer is false while the window has not built its share menu
    // yet, and while that item is hidden.
    static bool mailShown(OVTWTallywickWindowController* controller)
    {
        QAction* mail = controller->shareMenu() ? itemWithTag(controller->shareMenu(), 801) : nullptr;
        return mail && mail->isVisible();
    }

    // Members are built in the order they are declared, so defaults exists before the delegate
    // that is constructed from it.
    UserDefaults defaults{QStringLiteral("com.obrenvale.Tallywick")};
    AppDelegate delegate{defaults};
    // Each window is held by a unique_ptr, so the raw pointers that open hands out stay put when
    // the vector grows.
    std::vector<std::unique_ptr<OVTWTallywickWindowController>> windows;
    QByteArray savedPath;
    QString stubs, record, folder;
};

TEST_F(RenamingWindowShareTest, EachWindowGetsItsOwnCopyAndSharesItsOwnFile)
{
    // A window that loads before the services are known first holds the hidden items.
    OVTWTallywickWindowController* first = open(QStringLiteral("First $(touch pwned).png"));
    // A window builds its share menu some time after loading, so this polls until it exists. The
    // button's menu must then be that very copy.
    ASSERT_TRUE(waitUntil([&] { return first->shareMenu() != nullptr; }));
    EXPECT_TRUE(first->shareButton()->isEnabled());
    EXPECT_EQ(first->shareButton()->menu(), first->shareMenu());
    EXPECT_FALSE(mailShown(first));

    // prepareShareMenu finds the services. The wait needs both the shared menu prepared and the
    // first window's copy refreshed, with mail now visible in it.
    delegate.prepareShareMenu();
    ASSERT_TRUE(waitUntil([&] { return ShareMenu::shared().isPrepared() && mailShown(first); }));
    QMenu* mainShare = ShareMenu::shared().shareMenu();
    ASSERT_TRUE(mainShare);
    QAction* mainMail = itemWithTag(mainShare, 801);
    ASSERT_TRUE(mainMail);
    // Only the main menu's mail item carries a shortcut. The window copies are checked below to
    // carry none.
    EXPECT_FALSE(mainMail->shortcut().isEmpty()) << "the stored default";

    OVTWTallywickWindowController* second = open(QStringLiteral("Second.png"));
    ASSERT_TRUE(waitUntil([&] { return mailShown(second); }));
    // Each window holds a distinct QMenu, and neither is the main menu's. A change to one copy
    // therefore cannot reach another window.
    ASSERT_NE(first->shareMenu(), second->shareMenu());
    for (OVTWTallywickWindowController* window : {first, second}) {
        EXPECT_NE(window->shareMenu(), mainShare);
        // Nine is the number of items the copies hold here. Any stray shortcut in a copy would
        // also fire from that window alongside the main menu's.
        ASSERT_EQ(window->shareMenu()->actions().size(), 9);
        for (QAction* item : window->shareMenu()->actions())
            EXPECT_TRUE(item->shortcut().isEmpty()) << "only the main menu answers the shortcuts";
    }

    // Mail can share the file; a service this system lacks cannot.
    EXPECT_EQ(second->validateMenuItem(itemWithTag(second->shareMenu(), 801)), true);
    // validateMenuItem yields an optional bool. Comparing it with true or false also fails when it
    // comes back empty, that is, when the window gives no answer for the item.
    EXPECT_EQ(second->validateMenuItem(itemWithTag(second->shareMenu(), 802)), false);

    // From the window's own control: exactly its file, as one absolute path.
    itemWithTag(second->shareMenu(), 801)->trigger();
    // The first recorded call is expected to be exactly three arguments. The absolute path arrives
    // as a single argument even though the folder is a temporary one.
    const QString secondPath = second->screenshotInfo()->fileURL().toLocalFile();
    EXPECT_EQ(recordedLines(record, 1), (QStringList{QStringLiteral("--attach"), secondPath, QStringLiteral("--end--")}));

    // From the main menu: the active window's file.
    ASSERT_TRUE(activate(first));
    // With first active, the router validates the main menu's items against first's file. The
    // service with tag 802 stays off there too.
    EXPECT_TRUE(MenuActionRouter::shared().validateMenuItem(mainMail));
    EXPECT_FALSE(MenuActionRouter::shared().validateMenuItem(itemWithTag(mainShare, 802)));
    mainMail->trigger();
    const QString firstPath = first->screenshotInfo()->fileURL().toLocalFile();
    // The record now holds two calls. mid(3) drops the first call's three arguments and leaves the
    // second's, which must name first's file.
    EXPECT_EQ(recordedLines(record, 2).mid(3), (QStringList{QStringLiteral("--attach"), firstPath, QStringLiteral("--end--")}));
    // The first file's name contains shell command substitution. No "pwned" file in the working
    // directory shows that the name reached xdg-email as plain argument text and was never run by
    // a shell.
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));

    // A rebuild reloads the open window's copy; the closed window's is left alone.
    QMenu* secondCopy = second->shareMenu();
    // The copies are noted before the rebuild so they can be compared afterwards. The rebuild
    // signal is emitted by hand with the main menu as its argument.
    QMenu* firstCopy = first->shareMenu();
    first->close();
    emit ShareMenu::shared().didRebuildShareMenu(mainShare);
    ASSERT_TRUE(waitUntil([&] { return second->shareMenu() != secondCopy; }));
    EXPECT_TRUE(mailShown(second));
    // The closed window still holds its old copy. Only windows still open take the rebuilt menu.
    EXPECT_EQ(first->shareMenu(), firstCopy);
}

// KDE Connect finds out only after the share began that no device can take the file: the
// window says so, and nothing is sent.
TEST_F(RenamingWindowShareTest, KdeConnectWithoutAReachableDeviceSaysSoOnTheWindow)
{
    // The extra script lets --list-available exit at once with no output, before anything is
    // recorded: no device is listed. Any other call would fall through to the recording part of
    // the stub.
    ASSERT_TRUE(writeRecordingStub(stubs, QStringLiteral("kdeconnect-cli"), record,
                                   "case \"$1\" in --list-available) exit 0;; esac\n"));
    delegate.prepareShareMenu();
    ASSERT_TRUE(waitUntil([] { return ShareMenu::shared().isPrepared(); }));
    OVTWTallywickWindowController* window = open(QStringLiteral("Nowhere.png"));
    QAction* kdeConnect = nullptr;
    ASSERT_TRUE(waitUntil([&] { return window->shareMenu() && (kdeConnect = itemWithTag(window->shareMenu(), 803)); }));
    // Offered: the program is there, and the file can go (the menu itself was prepared once
    // per process, maybe before the program was there).
    ASSERT_TRUE(window->validateMenuItem(kdeConnect).value_or(false));
    // Runs the share the way the menu item's action would, through the selector name. The true
    // result only says that the window took the action; the failure comes later, as a sheet.
    ASSERT_TRUE(window->performAction(QStringLiteral("shareViaService:"), kdeConnect));
    QMessageBox* alert = nullptr;
    // The alert is a sheet on the renaming window, not a free-standing dialog. The assignment
    // inside the lambda keeps the found box for the checks below.
    ASSERT_TRUE(waitUntil([&] { return (alert = qobject_cast<QMessageBox*>(Sheet::attachedSheet(window->window()))); }));
    EXPECT_EQ(alert->text(), QStringLiteral("The screenshot couldn’t be shared because KDE Connect has no reachable device."));
    EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("Pair a device"))) << qPrintable(alert->informativeText());
    Sheet::cancel(window->window());
    EXPECT_TRUE(window->window()->isVisible());
    // The record file never came into being. So only --list-available ran, and no send was
    // attempted.
    EXPECT_FALSE(QFile::exists(record)) << "nothing was shared";
}

// Without a mail program xdg-email ends with a failure status after the share began: the window
// says so with xdg-email's own words, as it does for KDE Connect.
TEST_F(RenamingWindowShareTest, MailWithoutAMailProgramSaysSoOnTheWindow)
{
    // The stub writes a message to standard error and ends with status 3. The window is expected
    // to quote both the status and that text in its details.
    ASSERT_TRUE(writeRecordingStub(stubs, QStringLiteral("xdg-email"), record,
                                   "echo \"xdg-email: no method available for opening 'mailto:?attach=$2'\" >&2; exit 3\n"));
    delegate.prepareShareMenu();
    ASSERT_TRUE(waitUntil([] { return ShareMenu::shared().isPrepared(); }));
    OVTWTallywickWindowController* window = open(QStringLiteral("Unsent.png"));
    ASSERT_TRUE(waitUntil([&] { return mailShown(window); }));
    ASSERT_TRUE(window->performAction(QStringLiteral("shareViaService:"), itemWithTag(window->shareMenu(), 801)));
    QMessageBox* alert = nullptr;
    // The wait is longer here, 10 seconds, as the failure is only known once the xdg-email process
    // has ended.
    ASSERT_TRUE(waitUntil([&] { return (alert = qobject_cast<QMessageBox*>(Sheet::attachedSheet(window->window()))); }, 10000));
    EXPECT_EQ(alert->text(), QStringLiteral("The screenshot couldn’t be shared by e-mail."));
    const QString details = alert->informativeText();
    EXPECT_TRUE(details.contains(QStringLiteral("“xdg-email” failed (status 3): xdg-email: no method available for opening 'mailto:'")))
        << qPrintable(details);
    EXPECT_TRUE(details.contains(QStringLiteral("Set up a mail program"))) << qPrintable(details);
    Sheet::cancel(window->window());
    EXPECT_TRUE(window->window()->isVisible());
}

TEST_F(RenamingWindowShareTest, PrintGoesToTheActiveRenamingWindowAndIsOffWithoutOne)
{
    QAction* print = MainMenu::shared().itemWithTag(AppMainMenu::PrintItemTag);
    ASSERT_TRUE(print);
    EXPECT_EQ(print->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    EXPECT_TRUE(MainMenu::shared().menus().value(1)->actions().contains(print)) << "in the File menu";

    // No renaming window: nobody answers for it.
    ASSERT_EQ(WindowController::activeController(), nullptr);
    // With no renaming window active, validation, the item's enabled state and a direct sendAction
    // all come out negative: neither the delegate nor any window takes printDocument:.
    EXPECT_FALSE(MenuActionRouter::shared().validateMenuItem(print));
    EXPECT_FALSE(print->isEnabled());
    EXPECT_FALSE(MenuActionRouter::shared().sendAction(QStringLiteral("printDocument:"), print));

    OVTWTallywickWindowController* window = open(QStringLiteral("Print.png"));
    ASSERT_TRUE(activate(window));
    EXPECT_TRUE(MenuActionRouter::shared().validateMenuItem(print));
    // Triggering the main menu's Print reaches the active window, which shows the print dialog as
    // a sheet on itself.
    print->trigger();
    EXPECT_TRUE(qobject_cast<QPrintDialog*>(Sheet::attachedSheet(window->window()))) << "the print panel, as a sheet";
    Sheet::cancel(window->window());
    // The window's own Close answers too.
    QAction* close = MainMenu::shared().itemWithTag(AppMainMenu::CloseItemTag);
    // Close is routed to the same active window, and triggering it hides that window.
    EXPECT_TRUE(MenuActionRouter::shared().validateMenuItem(close));
    close->trigger();
    EXPECT_FALSE(window->window()->isVisible());

    // Closed: off again.
    EXPECT_TRUE(waitUntil([&] { return !MenuActionRouter::shared().validateMenuItem(print); }));
}

TEST_F(RenamingWindowShareTest, EveryKeyInARenamingWindowHasOneMeaning)
{
    delegate.prepareShareMenu();
    ASSERT_TRUE(waitUntil([] { return ShareMenu::shared().isPrepared(); }));
    OVTWTallywickWindowController* window = open(QStringLiteral("Keys.png"));
    ASSERT_TRUE(activate(window));

    // The main menu's keys, the Where menu's and the Where pop-up's own: no key twice.
    QMultiHash<QKeySequence, QString> meanings;
    // A lambda cannot name itself, so the recursion goes through a std::function. An item that
    // opens a submenu is walked into, and its own shortcut is not recorded. Any other item with a
    // shortcut is recorded under its text.
    std::function<void(QMenu*)> addMenu = [&](QMenu* menu) {
        for (QAction* item : menu->actions()) {
            // Submenus are walked at every depth, so the Share submenu's main-menu shortcuts count
            // as well.
            if (item->menu())
                addMenu(item->menu());
            else if (!item->shortcut().isEmpty())
                meanings.insert(item->shortcut(), item->text());
        }
    };
    for (QMenu* menu : MainMenu::shared().menus())
        addMenu(menu);
    addMenu(window->wherePopupButton()->itemsMenu());
    const OVTWWherePopUpButton::KeyEquivalentMap& map = window->wherePopupButton()->keyEquivalentMap();
    for (auto mask = map.cbegin(); mask != map.cend(); ++mask) {
        int modifiers = 0;
        if (mask.key() & ShortcutModifierCommand)
            modifiers |= Qt::CTRL;
        if (mask.key() & ShortcutModifierShift)
            modifiers |= Qt::SHIFT;
        if (mask.key() & ShortcutModifierOption)
            modifiers |= Qt::ALT;
        for (auto key = mask->cbegin(); key != mask->cend(); ++key) {
            // The pop-up's own map keys each meaning by a modifier mask and a key string. Only the
            // string's first character counts, upper-cased: "l" under Command and Option becomes
            // Ctrl+Alt+L.
            meanings.insert(QKeySequence(modifiers | key.key().at(0).toUpper().unicode()), key.value());
        }
    }
    // Every sequence must carry exactly one meaning. On a clash the message lists the texts that
    // share it.
    for (const QKeySequence& sequence : meanings.uniqueKeys())
        EXPECT_EQ(meanings.count(sequence), 1) << sequence.toString().toStdString() << ": "
                                               << QStringList(meanings.values(sequence)).join(", ").toStdString();

    // Alt+Ctrl+L is the Downloads folder there, Ctrl+L the log.
    QTest::keyClick(window->nameTextField(), Qt::Key_L, Qt::ControlModifier | Qt::AltModifier);
    // Ctrl+Alt+L in the name field picks the Downloads folder and does not open the log. Ctrl+L
    // alone then creates and shows the log window.
    EXPECT_EQ(window->destinationFolderURL(), QUrl::fromLocalFile(StandardFolders::path(StandardFolder::Downloads)));
    EXPECT_EQ(delegate.logWindowController(), nullptr);
    QTest::keyClick(window->nameTextField(), Qt::Key_L, Qt::ControlModifier);
    ASSERT_NE(delegate.logWindowController(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return delegate.logWindowController()->window()->isVisible(); }));
}

} // namespace
