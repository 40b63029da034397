/*
 * Builds the agent's status-bar menu once, in the constructor, and sends each item to a member
 * command through addItem. Item titles and enabled states are refreshed whenever the menu is about
 * to open, whenever the monitoring state is reported, and after the counter is reset. The status
 * item exists only between show() and hide(). The menu outlives it and is attached again on each
 * show. Commands that reach the main application go through the delegate and do nothing without
 * one. Help and feedback go through function objects that can be replaced.
 */
#include "agent/gui/MenuStatusItem.h"

#include "BuildSettings.h"
#include "agent/MenuStatusItemDelegate.h"
#include "core/AppUserDefaults.h"
#include "core/SupportEmail.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/apps/Bundle.h"
#include "platform/base/Log.h"
#include "platform/apps/Workspace.h"

#include <QAction>
#include <QMenu>

// Uses the shared settings store, so the icon settings and the rename counter read here are the
// ones the main application writes.
MenuStatusItem::MenuStatusItem(MenuStatusItemDelegate* delegate, StatusBar& statusBar)
    : MenuStatusItem(delegate, statusBar, AppUserDefaults::sharedTallywickDefaults())
{
}

// The default opener and sender look up the workspace and the e-mail helper each time a command
// runs, not when the item is constructed.
MenuStatusItem::MenuStatusItem(MenuStatusItemDelegate* delegate, StatusBar& statusBar, AppUserDefaults& defaults)
    : m_delegate(delegate)
    , m_statusBar(statusBar)
    , m_defaults(defaults)
    , m_menu(std::make_unique<QMenu>())
    , m_urlOpener([](const QUrl& url) { Workspace::sharedWorkspace().openURL(url); })
    , m_feedbackSender([] { SendFeedbackEmail(); })
{
    buildMenu();
    // Until the first validation every item has Qt's default enabled state. This connection makes
    // each opening of the menu show the current titles and states.
    connect(m_menu.get(), &QMenu::aboutToShow, this, &MenuStatusItem::validateMenu);
}

MenuStatusItem::~MenuStatusItem()
{
    // Takes the item out of the status bar before m_menu frees the menu that the item was given in
    // show().
    hide();
}

// The action name stored in the item's data is what validateMenuItem and actionNamed match on. The
// connection's context is this object, so the member-pointer call can only run while it is alive.
QAction* MenuStatusItem::addItem(const QString& title, const QString& action, void (MenuStatusItem::*command)())
{
    QAction* item = m_menu->addAction(title);
    item->setData(action);
    connect(item, &QAction::triggered, this, [this, command] { (this->*command)(); });
    return item;
}

void MenuStatusItem::buildMenu()
{
    // The monitoring item's title is set by validation.
    addItem(OVLocalizedString(QStringLiteral("Disable Screen Shot Monitoring")), EnableMonitoringAction,
            &MenuStatusItem::enableMonitoringAction);
    addItem(OVLocalizedString(QStringLiteral("Reset Counter")), ResetAutoRenameCounterAction,
            &MenuStatusItem::resetAutoRenameCounter);
    m_menu->addSeparator();
    addItem(OVLocalizedString(QStringLiteral("About Tallywick")), AboutAction, &MenuStatusItem::aboutAction);
    addItem(OVLocalizedString(QStringLiteral("Preferences…")), PreferencesAction, &MenuStatusItem::preferencesAction);
    addItem(OVLocalizedString(QStringLiteral("Check for Updates…")), CheckForUpdatesAction,
            &MenuStatusItem::checkForUpdatesAction);
    m_menu->addSeparator();
    addItem(OVLocalizedString(QStringLiteral("Send Feedback…")), SendFeedbackAction, &MenuStatusItem::sendFeedbackAction);
    addItem(OVLocalizedString(QStringLiteral("Tallywick Help")), HelpAction, &MenuStatusItem::helpAction);
    m_menu->addSeparator();
    addItem(OVLocalizedString(QStringLiteral("Quit Tallywick")), TerminateAction, &MenuStatusItem::terminateAction);
}

// Returns the first item whose data equals the name, or nullptr. Separators carry no data, so they
// never match a non-empty name.
QAction* MenuStatusItem::actionNamed(const QString& action) const
{
    for (QAction* item : m_menu->actions()) {
        if (item->data().toString() == action)
            return item;
    }
    return nullptr;
}

void MenuStatusItem::show()
{
    // A second show keeps the existing item.
    if (m_statusItem)
        return;
    m_statusItem = m_statusBar.statusItemWithLength(StatusBar::VariableStatusItemLength);
    // If the status bar gives no item, the menu stays hidden and a later show tries again.
    if (!m_statusItem)
        return;
    m_statusItem->setMenu(m_menu.get());
    m_statusItem->setHighlightMode(true);
    // Sets the image for the stored state and validates the menu.
    updateForMonitoring(m_monitoring);
}

void MenuStatusItem::hide()
{
    if (!m_statusItem)
        return;
    m_statusBar.removeStatusItem(m_statusItem);
    // Clearing the pointer lets the next show create a new item.
    m_statusItem.reset();
}

void MenuStatusItem::updateForMonitoring(bool monitoring)
{
    // The state is stored even while hidden, so a later show draws the right image.
    m_monitoring = monitoring;
    if (m_statusItem) {
        m_statusItem->setImage(menuBarImage());
        m_statusItem->setAlternateImage({});
    }
    validateMenu();
}

// The grayscale setting matters only with the old colour icon. (on, old=no) gives
// "MenuBarOnTemplate". (on, old=yes, gray=no) gives "OldMenuBarOn". (on, old=yes, gray=yes) gives
// "OldMenuBarOff". (off, old=yes) gives "OldMenuBarOff".
QString MenuStatusItem::menuBarImageName(bool monitoring, bool oldColorMenuIcon, bool grayscaleMenuIcon)
{
    if (!oldColorMenuIcon)
        return monitoring ? QStringLiteral("MenuBarOnTemplate") : QStringLiteral("MenuBarOffTemplate");
    if (!grayscaleMenuIcon && monitoring)
        return QStringLiteral("OldMenuBarOn");
    return QStringLiteral("OldMenuBarOff");
}

StatusItemImage MenuStatusItem::menuBarImage() const
{
    const QString name = menuBarImageName(m_monitoring, m_defaults.boolForKey(DefaultsKey::oldColorMenuIcon),
                                          m_defaults.boolForKey(DefaultsKey::grayscaleMenuIcon));
    StatusItemImage image = StatusItemImage::imageNamed(name);
    // A missing image is logged, and the null image is still returned and set on the item.
    if (image.isNull())
        OVLogError("The status bar image %@ is missing from the resources", name);
    return image;
}

bool MenuStatusItem::validateMenuItem(QAction* item)
{
    const QString action = item->data().toString();
    bool enabled = false;
    if (action == EnableMonitoringAction) {
        // With a delegate, the title follows the delegate's own answer rather than the stored
        // state.
        const bool monitoring = m_delegate ? m_delegate->isMonitoring() : m_monitoring;
        item->setText(OVLocalizedString(monitoring ? QStringLiteral("Disable Screen Shot Monitoring")
                                                   : QStringLiteral("Enable Screen Shot Monitoring")));
        enabled = m_delegate != nullptr;
    } else if (action == ResetAutoRenameCounterAction) {
        // The reset is offered only for a positive count. A count of 0 leaves it disabled.
        enabled = m_defaults.integerForKey(DefaultsKey::autoRenameCount) > 0;
    } else if (action == SendFeedbackAction) {
        enabled = bool(m_feedbackSender);
    } else if (action == HelpAction) {
        enabled = bool(m_urlOpener);
    } else {
        enabled = m_delegate != nullptr;
    }
    item->setEnabled(enabled);
    return enabled;
}

void MenuStatusItem::validateMenu()
{
    for (QAction* item : m_menu->actions()) {
        if (!item->isSeparator())
            validateMenuItem(item);
    }
}

void MenuStatusItem::aboutAction()
{
    if (m_delegate)
        m_delegate->launchTallywickApplicationWithAppleEvent(QStringLiteral("aevt"), QStringLiteral("abou"));
}

void MenuStatusItem::preferencesAction()
{
    if (m_delegate)
        m_delegate->launchTallywickApplicationWithAppleEvent(QStringLiteral("aevt"), QStringLiteral("pref"));
}

void MenuStatusItem::enableMonitoringAction()
{
    if (!m_delegate)
        return;
    // Toggles by the delegate's state. The icon changes only when updateForMonitoring is later
    // called with the new state.
    if (m_delegate->isMonitoring())
        m_delegate->stopMonitoringForScreenshots();
    else
        m_delegate->startMonitoringForScreenshots();
}

void MenuStatusItem::resetAutoRenameCounter()
{
    m_defaults.setInteger(0, DefaultsKey::autoRenameCount);
    // Written to disk before validation, so the Reset item is disabled straight after use.
    m_defaults.synchronize();
    validateMenu();
}

void MenuStatusItem::checkForUpdatesAction()
{
    if (m_delegate)
        m_delegate->launchTallywickApplicationWithAppleEvent(QStringLiteral("OVTW"), QStringLiteral("Updt"));
}

void MenuStatusItem::sendFeedbackAction()
{
    if (m_feedbackSender)
        m_feedbackSender();
}

void MenuStatusItem::helpAction()
{
    if (m_urlOpener)
        m_urlOpener(helpURL());
}

void MenuStatusItem::terminateAction()
{
    if (!m_delegate)
        return;
    // The main applications are asked first and not waited for.
    m_delegate->terminateRunningTallywickApplications();
    m_delegate->terminateAgent();
}

QUrl MenuStatusItem::helpURL()
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral(TALLYWICK_HELP_HOST));
    url.setPath(QStringLiteral("/support/"));
    url.setQuery(QStringLiteral("source=app"));
    return url;
}
