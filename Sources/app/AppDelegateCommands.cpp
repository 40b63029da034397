// The application delegate's commands: Apple events, "ovtw:" URLs, the menu bar's items and
// the Share menu's preparation all end here.
#include "app/AppDelegate.h"

#include "BuildSettings.h"
#include "app/AppDefaults.h"
#include "app/AppMainMenu.h"
#include "app/StoredShortcuts.h"
#include "app/events/AppleEventDispatcher.h"
#include "app/log/OVTWLogWindowController.h"
#include "app/preferences/OVTWPreferencesWindow.h"
#include "app/share/ShareMenu.h"
#include "core/AppUserDefaults.h"
#include "core/SupportEmail.h"
#include "core/DefaultPreferenceValues.h"
#include "core/OVTWUpdateManager.h"
#include "platform/apps/Bundle.h"
#include "platform/apps/Workspace.h"
#include "platform/base/Log.h"
#include "platform/gui/AboutPanel.h"
#include "platform/gui/AlertWidth.h"
#include "platform/gui/MainMenu.h"
#include "platform/gui/PreferencesWindowController.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QUrlQuery>

namespace {

// These are the tags of the items and the submenu this file adds. The About item's tag is what
// tells a later call that the items already exist. The nine Share placeholders take tags 801 to
// 809, following ShareSubmenuTag.
enum CommandTag : int {
    AboutItemTag = 102,
    PreferencesItemTag = 103,
    ResetPreferencesItemTag = 104,
    ResetCounterItemTag = 105,
    ShareSubmenuTag = 800,
    LogItemTag = 302,
    RevealLogItemTag = 303,
    HelpItemTag = 401,
    FeedbackItemTag = 402,
    CheckForUpdatesItemTag = 403,
};

// Scans the shared menu bar's top-level menus in order and matches each one by the tag on its menu
// action. It returns null when no menu has the tag, and each caller then skips that menu's items.
QMenu* menuWithTag(int tag)
{
    for (QMenu* menu : MainMenu::shared().menus())
        if (MainMenu::tag(menu->menuAction()) == tag)
            return menu;
    return nullptr;
}

// Moves the last item of `menu` in front of `before` (null: leaves it at the end).
void moveLastBefore(QMenu* menu, QAction* before)
{
    if (!before || menu->actions().isEmpty())
        return;
    // addItem always appends, so taking the last item and reinserting it before `before` puts each
    // new item above that item, in the order the items were added.
    QAction* item = menu->actions().last();
    menu->removeAction(item);
    menu->insertAction(before, item);
}

}  // namespace

void AppDelegate::installCommandMenus()
{
    // Each delegate answers the commands, also when an earlier one built the menus.
    const struct {
        const char* action;
        void (AppDelegate::*command)();
    } commands[] = {
        {"orderFrontStandardAboutPanel:", &AppDelegate::orderFrontStandardAboutPanel},
        {"preferences:", &AppDelegate::preferences},
        {"resetPreferences:", &AppDelegate::resetPreferences},
        {"resetAutoRenameCounter:", &AppDelegate::resetAutoRenameCounter},
        {"logWindowAction:", &AppDelegate::logWindowAction},
        {"revealLogInFinderAction:", &AppDelegate::revealLogInFinderAction},
        {"checkForUpdatesAction:", &AppDelegate::checkForUpdates},
        {"sendFeedbackAction:", &AppDelegate::sendFeedbackAction},
        {"helpAction:", &AppDelegate::helpAction},
    };
    // The registrations run on every call, before the early return below. That way each delegate
    // gets handlers bound to itself, even when the items already exist. The member pointer is
    // copied into the lambda because `c` belongs to the loop.
    for (const auto& c : commands) {
        const auto command = c.command;
        registerMenuAction(QString::fromLatin1(c.action), [this, command](QAction*) { (this->*command)(); });
    }

    MainMenu& mainMenu = MainMenu::shared();
    // The About item shows that an earlier call already added the items; adding them again would
    // duplicate every item.
    if (mainMenu.itemWithTag(AboutItemTag))
        return;
    auto L = [](const char* english) { return OVLocalizedString(QString::fromUtf8(english)); };

    // The application menu starts with only Quit. Each add followed by moveLastBefore(quit) lands
    // above Quit. The result is About, separator, Preferences…, Reset Preferences…, Reset Counter,
    // separator, Quit. Without Quit, the items stay where addItem put them.
    if (QMenu* app = menuWithTag(AppMainMenu::ApplicationMenuTag)) {
        QAction* quit = mainMenu.itemWithTag(AppMainMenu::QuitItemTag);
        mainMenu.addItem(app, L("About Tallywick"), QStringLiteral("orderFrontStandardAboutPanel:"), {}, AboutItemTag);
        moveLastBefore(app, quit);
        app->insertSeparator(quit);
        mainMenu.addItem(app, L("Preferences…"), QStringLiteral("preferences:"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
                         PreferencesItemTag);
        moveLastBefore(app, quit);
        mainMenu.addItem(app, L("Reset Preferences…"), QStringLiteral("resetPreferences:"), {}, ResetPreferencesItemTag);
        moveLastBefore(app, quit);
        mainMenu.addItem(app, L("Reset Counter"), QStringLiteral("resetAutoRenameCounter:"), {}, ResetCounterItemTag);
        moveLastBefore(app, quit);
        app->insertSeparator(quit);
    }
    // The Share submenu: the second menu's item tagged 800; its items stay hidden until the
    // preparation finds their services.
    if (QMenu* file = menuWithTag(AppMainMenu::FileMenuTag)) {
        // The submenu is appended to the File menu after the items that build() put there.
        QMenu* share = mainMenu.addSubmenu(file, L("Share"), ShareSubmenuTag);
        static const char* const placeholders[] = {"Email", "Messages", "AirDrop", "Facebook", "Twitter",
                                                   "Sina Weibo", "Tencent Weibo", "LinkedIn", "Flickr"};
        // The count 9 matches the placeholders array. Item i gets tag 801 + i, so Email is 801 and
        // the last placeholder is 809.
        for (int i = 0; i < 9; ++i) {
            QAction* item = mainMenu.addItem(share, L(placeholders[i]), QStringLiteral("shareViaService:"), {}, 801 + i);
            item->setVisible(false);
        }
    }
    // The separator and both log items are appended after Minimize.
    if (QMenu* window = menuWithTag(AppMainMenu::WindowMenuTag)) {
        mainMenu.addSeparator(window);
        // Not Ctrl+Alt+L: in a renaming window that key chooses the Downloads folder.
        mainMenu.addItem(window, L("Log"), QStringLiteral("logWindowAction:"), QKeySequence(Qt::CTRL | Qt::Key_L), LogItemTag);
        mainMenu.addItem(window, L("Reveal Log in Finder"), QStringLiteral("revealLogInFinderAction:"), {}, RevealLogItemTag);
    }
    // The Help menu is empty after build(), so these three items make up the whole menu, in this
    // order.
    if (QMenu* help = menuWithTag(AppMainMenu::HelpMenuTag)) {
        mainMenu.addItem(help, L("Tallywick Help"), QStringLiteral("helpAction:"), QKeySequence(QKeySequence::HelpContents),
                         HelpItemTag);
        mainMenu.addItem(help, L("Send Feedback…"), QStringLiteral("sendFeedbackAction:"), {}, FeedbackItemTag);
        mainMenu.addItem(help, L("Check for Updates…"), QStringLiteral("checkForUpdatesAction:"), {}, CheckForUpdatesItemTag);
    }
}

// Apple events and URLs ------------------------------------------------------------------

void AppDelegate::handleAboutEvent()
{
    // This handler and the two that follow forward to the same commands the menu items run, so an
    // Apple event and its menu item behave the same.
    orderFrontStandardAboutPanel();
}

void AppDelegate::handlePreferencesEvent()
{
    preferences();
}

void AppDelegate::handleCheckForUpdatesEvent()
{
    checkForUpdates();
}

void AppDelegate::handleGetURLEvent(const QString& urlText)
{
    AppleEventDispatcher::handleGetURLEvent(*this, urlText);
}

void AppDelegate::handleLaunchURL(const QStringList& arguments)
{
    // An empty result means the arguments hold no URL, and nothing is dispatched.
    const QString url = AppleEventDispatcher::urlFromLaunchArguments(arguments);
    if (!url.isEmpty())
        handleGetURLEvent(url);
}

// Commands ---------------------------------------------------------------------------------

void AppDelegate::orderFrontStandardAboutPanel()
{
    AboutPanel::orderFrontStandardAboutPanel();
}

void AppDelegate::loadPreferencesController()
{
    // The controller is made only once. If the factory returns null, the next call tries again,
    // and preferences() returns without showing anything.
    if (!m_preferencesWindowController)
        m_preferencesWindowController = OVTWMakePreferencesWindowController();
}

void AppDelegate::preferences()
{
    loadPreferencesController();
    if (!m_preferencesWindowController)
        return;
    // This is checked before showWindow because showing loads the window. Only on that first load
    // is the menu bar installed into the window, so later shows do not install it again.
    const bool firstShow = !m_preferencesWindowController->isWindowLoaded();
    m_preferencesWindowController->showWindow();
    if (firstShow && m_preferencesWindowController->window())
        MainMenu::shared().installMenuBar(m_preferencesWindowController->window());
}

void AppDelegate::resetPreferences()
{
    // 1000 means Reset and 1001 means any other outcome (Cancel, Escape or closing the alert).
    // Only 1000 resets. An answer from a test runner is used as it is.
    int answer = 0;
    if (m_resetQuestionRunner) {
        answer = m_resetQuestionRunner();
    } else {
        QMessageBox alert;
        alert.setWindowTitle(OVLocalizedString(QStringLiteral("Reset Preferences?")));
        AlertWidth::keep(&alert);
        alert.setText(OVLocalizedString(QStringLiteral("Reset Preferences?")));
        alert.setInformativeText(
            OVLocalizedString(QStringLiteral("Resetting the preferences to their default values can help with troubleshooting.")));
        QPushButton* reset = alert.addButton(OVLocalizedString(QStringLiteral("Reset")), QMessageBox::AcceptRole);
        QPushButton* cancel = alert.addButton(OVLocalizedString(QStringLiteral("Cancel")), QMessageBox::RejectRole);
        alert.setDefaultButton(reset);
        alert.setEscapeButton(cancel);
        alert.setWindowModality(Qt::ApplicationModal);
        alert.exec();
        // Any click other than the Reset button counts as 1001.
        answer = alert.clickedButton() == reset ? 1000 : 1001;
    }
    if (answer == 1000)
        ResetPreferencesToDefaults(m_defaults);
}

void AppDelegate::resetAutoRenameCounter()
{
    // The write is observed: the agent hears of it once the value is on disk.
    m_defaults.setInteger(0, DefaultsKey::autoRenameCount);
    m_defaults.synchronize();
}

OVTWLogWindowController* AppDelegate::makeLogWindowController()
{
    // Only one log controller exists at a time. Until its window closes, each command reuses it.
    if (!m_logWindowController) {
        m_logWindowController = new OVTWLogWindowController;
        OVTWLogWindowController* controller = m_logWindowController;
        // Dropped when its window closes; the next command makes a new one, which reads the file again.
        connect(controller, &WindowController::windowWillClose, this, [this, controller] {
            // The pointer is cleared only while it still names this controller, so a late close
            // leaves a newer controller in place. deleteLater postpones the deletion until after
            // the signal has been handled.
            if (m_logWindowController == controller)
                m_logWindowController = nullptr;
            controller->deleteLater();
        });
    }
    return m_logWindowController;
}

void AppDelegate::logWindowAction()
{
    makeLogWindowController();
    // Same first-show rule as in preferences(): the menu bar is installed only when this show
    // loads the window.
    const bool firstShow = !m_logWindowController->isWindowLoaded();
    m_logWindowController->showWindow();
    if (firstShow && m_logWindowController->window())
        MainMenu::shared().installMenuBar(m_logWindowController->window());
}

void AppDelegate::revealLogInFinderAction()
{
    // The controller is made (its window is not shown) for the path it follows.
    makeLogWindowController();
    OVTWLogWindowController::revealLogFile();
}

void AppDelegate::checkForUpdates()
{
    // Until the update manager exists, a request only sets the flag. Repeated requests set the
    // same flag, so they count as one check.
    if (!m_updateManager) {
        m_pendingUpdateCheck = true;
        return;
    }
    m_updateManager->checkForUpdates(this);
}

void AppDelegate::sendFeedbackAction()
{
    SendFeedbackEmail();
}

QUrl AppDelegate::helpPageURL()
{
    const QString host = QStringLiteral(TALLYWICK_HELP_HOST);
    if (host.isEmpty())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPath(QStringLiteral("/support/"));
    url.setQuery(QStringLiteral("source=app"));
    return url;
}

void AppDelegate::helpAction()
{
    const QUrl url = helpPageURL();
    if (!url.isValid())
        return;
    // The log shows the URL without its query. The same lambda is given to openURL and is also
    // called when openURL returns false, so a failure is logged on either path.
    const auto failed = [shown = url.adjusted(QUrl::RemoveQuery).toString()](const Error& error) {
        OVLogError("Was not able to open the help page %@: %@", shown, error.localizedDescription());
    };
    Error error;
    if (!Workspace::sharedWorkspace().openURL(url, failed, &error))
        failed(error);
}

// Share menu -------------------------------------------------------------------------------

void AppDelegate::prepareShareMenu()
{
    ShareMenu& share = ShareMenu::shared();
    // The providers are set before setupSharingServices so that it can read the menu bar's
    // top-level items and the stored shortcuts.
    share.setMainMenuProvider([] {
        QList<QAction*> items;
        for (QMenu* menu : MainMenu::shared().menus())
            items << menu->menuAction();
        return items;
    });
    share.setShortcutReader([](const QString& key) {
        const std::optional<KeyboardShortcut> shortcut = ShortcutForKey(AppUserDefaults::sharedTallywickDefaults(), key);
        // A key with no stored shortcut gives an empty key sequence.
        return shortcut ? shortcut->keySequence() : QKeySequence();
    });
    share.setupSharingServices();
}
