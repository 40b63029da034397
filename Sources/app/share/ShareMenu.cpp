/*
 * Fills the Share submenu of the main menu: each item's tag picks a table row that names its
 * sharing service and the defaults key of its shortcut. setupSharingServices works only once. It
 * reads the items' tags on the main thread, asks the services for titles, icon names and usability
 * on a background queue, and then applyPreparation writes these to the items on the main thread
 * and emits didRebuildShareMenu. Other windows get shortcut-free copies, and shareViaService runs
 * a chosen item's service on a file.
 */
#include "app/share/ShareMenu.h"

#include "app/share/OVTimingUtilities.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/apps/SharingService.h"
#include "platform/base/Log.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/gui/Alert.h"
#include "platform/gui/MainMenu.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPointer>

namespace {

// The Share submenu's own item carries this tag inside the second top-level menu.
constexpr int ShareSubmenuTag = 800;

struct ServiceRow {
    int tag;
    const QString* service;
    const QString* shortcutKey;  // null: no stored shortcut
};

const QList<ServiceRow>& serviceTable()
{
    using namespace DefaultsKey;
    // The tags run from 801 to 809. Two rows carry no shortcut key.
    static const QList<ServiceRow> rows = {
        {801, &SharingServiceName::ComposeEmail, &keyShortcutShareViaMail},
        {802, &SharingServiceName::ComposeMessage, &keyShortcutShareViaMessages},
        {803, &SharingServiceName::SendViaAirDrop, &keyShortcutShareViaAirDrop},
        {804, &SharingServiceName::PostOnFacebook, &keyShortcutShareViaFacebook},
        {805, &SharingServiceName::PostOnTwitter, &keyShortcutShareViaTwitter},
        {806, &SharingServiceName::PostOnSinaWeibo, &keyShortcutShareViaSinaWeibo},
        {807, &SharingServiceName::PostOnTencentWeibo, nullptr},
        {808, &SharingServiceName::PostOnLinkedIn, nullptr},
        {809, &SharingServiceName::PostImageOnFlickr, &keyShortcutShareViaFlickr},
    };
    return rows;
}

// A linear search; a tag with no row, such as a separator's, gives null.
const ServiceRow* rowForTag(int tag)
{
    for (const ServiceRow& row : serviceTable())
        if (row.tag == tag)
            return &row;
    return nullptr;
}

}  // namespace

ShareMenu& ShareMenu::shared()
{
    // Made on the first call and never deleted, so the reference stays valid until the program
    // ends.
    static ShareMenu* instance = new ShareMenu;
    return *instance;
}

int ShareMenu::menuItemTag(const QAction* item)
{
    return item ? MainMenu::tag(item) : 0;
}

void ShareMenu::setMenuItemTag(QAction* item, int tag)
{
    MainMenu::setTag(item, tag);
}

// Only the second top-level menu is searched. A missing menu getter, fewer than two top-level
// items, or no item tagged 800 each give null.
QMenu* ShareMenu::shareMenu() const
{
    if (!m_mainMenu)
        return nullptr;
    const QList<QAction*> top = m_mainMenu();
    if (top.size() < 2 || !top[1] || !top[1]->menu())
        return nullptr;
    for (QAction* item : top[1]->menu()->actions())
        if (menuItemTag(item) == ShareSubmenuTag)
            return item->menu();
    return nullptr;
}

std::shared_ptr<SharingService> ShareMenu::sharingServiceForTag(int tag)
{
    const ServiceRow* row = rowForTag(tag);
    return row ? SharingService::sharingServiceNamed(*row->service) : nullptr;
}

QString ShareMenu::shortcutKeyForTag(int tag)
{
    const ServiceRow* row = rowForTag(tag);
    return row && row->shortcutKey ? *row->shortcutKey : QString();
}

QKeySequence ShareMenu::shortcutForTag(int tag) const
{
    const QString key = shortcutKeyForTag(tag);
    // An empty sequence when the tag has no key or no reader is set.
    if (key.isEmpty() || !m_shortcutReader)
        return {};
    return m_shortcutReader(key);
}

void ShareMenu::setupSharingServices()
{
    // m_started is set before any work, so a second call does nothing even while the first is
    // still in flight.
    if (m_started)
        return;
    m_started = true;
    auto stopwatch = std::make_shared<OVTimingUtilities>();
    stopwatch->start();
    // Tags are recorded by position, so the results can be matched back to the items later.
    QList<int> tags;
    if (QMenu* menu = shareMenu())
        for (QAction* item : menu->actions())
            tags << menuItemTag(item);
    // Asking the services is slow (each looks for its program); menus stay on the main thread.
    DispatchQueue::globalHighPriority().async([this, tags, stopwatch] {
        QList<std::shared_ptr<SharingService>> services;
        QList<QString> titles, images;
        QList<bool> usable;
        for (int tag : tags) {
            std::shared_ptr<SharingService> service = sharingServiceForTag(tag);
            services << service;
            titles << (service ? service->menuItemTitle() : QString());
            images << (service ? service->imageName() : QString());
            // The empty item list serves only as a probe of whether the service can run at all.
            usable << (service && service->canPerformWithItems({}));
        }
        // Every list is captured by value, so the main thread gets its own copies.
        DispatchQueue::main().async([this, tags, services, titles, images, usable, stopwatch] {
            applyPreparation(tags, services, titles, images, usable, stopwatch);
        });
    });
}

// Items are matched by position and by tag, so an item added or moved since the snapshot is
// skipped. A usable service makes its item visible, and no item is hidden here. Shortcuts are set
// in a second pass over every item, matched or not.
void ShareMenu::applyPreparation(const QList<int>& tags, const QList<std::shared_ptr<SharingService>>& services,
                                 const QList<QString>& titles, const QList<QString>& images, const QList<bool>& usable,
                                 std::shared_ptr<OVTimingUtilities> stopwatch)
{
    QMenu* menu = shareMenu();
    const QList<QAction*> items = menu ? menu->actions() : QList<QAction*>();
    for (qsizetype i = 0; i < items.size() && i < tags.size(); ++i) {
        QAction* item = items[i];
        if (menuItemTag(item) != tags[i] || !services[i])
            continue;
        if (!titles[i].isEmpty())
            item->setText(titles[i]);
        if (!images[i].isEmpty()) {
            const QIcon icon = QIcon::fromTheme(images[i]);
            if (!icon.isNull())
                item->setIcon(icon);
        }
        if (usable[i])
            item->setVisible(true);
    }
    for (QAction* item : items) {
        const QKeySequence shortcut = shortcutForTag(menuItemTag(item));
        if (!shortcut.isEmpty())
            item->setShortcut(shortcut);
    }
    stopwatch->finish();
    const double seconds = stopwatch->elapsedTime();
    const QString text = QString::number(seconds, 'f', 3);
    // Runs longer than 0.95 s are logged at info level; shorter ones at debug level.
    if (seconds > 0.95)
        OVLogInfo("It took %@ seconds to preload the sharing services", text);
    else
        OVLogDebug("It took %@ seconds to preload the sharing services", text);
    // m_prepared is set before the signal, so its receivers already see the menu as prepared.
    m_prepared = true;
    emit didRebuildShareMenu(menu);
}

// Without an original menu the copy is an empty menu. Each copied item keeps its tag and action
// name, so shareViaService still finds the service.
QMenu* ShareMenu::copyOfShareMenu(QWidget* parent) const
{
    auto* copy = new QMenu(parent);
    QMenu* original = shareMenu();
    if (!original)
        return copy;
    copy->setTitle(original->title());
    for (QAction* item : original->actions()) {
        auto* duplicate = new QAction(item->icon(), item->text(), copy);
        duplicate->setSeparator(item->isSeparator());
        duplicate->setVisible(item->isVisible());
        duplicate->setEnabled(item->isEnabled());
        MainMenu::setActionName(duplicate, MainMenu::actionName(item));
        setMenuItemTag(duplicate, menuItemTag(item));
        // Only the main menu answers the shortcuts.
        duplicate->setShortcut(QKeySequence());
        copy->addAction(duplicate);
    }
    return copy;
}

void ShareMenu::asyncLoadShareMenu(QObject* owner, std::function<void(QMenu*)> install) const
{
    QPointer<QObject> weak(owner);
    // The copy is made later on the main queue and is skipped if the owner has been destroyed by
    // then; the install function receives a menu with no parent.
    DispatchQueue::main().async([this, weak, install = std::move(install)] {
        if (weak && install)
            install(copyOfShareMenu());
    });
}

void ShareMenu::shareViaService(QAction* sender, const QUrl& fileURL, QWidget* window)
{
    if (!sender)
        return;
    // Items whose tags are not in the table, and services that cannot be found, do nothing.
    const std::shared_ptr<SharingService> service = sharingServiceForTag(menuItemTag(sender));
    if (!service)
        return;
    // Whether the share fails at once or later (no device to share with), the user hears of
    // it on the window of the screenshot while that window stands.
    const QPointer<QWidget> guardedWindow(window);
    // The error is always logged. The sheet appears only while the window still exists and is
    // visible.
    const auto report = [guardedWindow, fileURL](const Error& error) {
        OVLogError("Sharing %@ failed: %@", fileURL.toLocalFile(), error.description());
        if (guardedWindow && guardedWindow->isVisible())
            Alert::presentErrorSheet(guardedWindow, error);
    };
    // The handler is set before the service runs, so failures that come later are reported in the
    // same way as immediate ones.
    service->setFailureHandler([report](const QList<QUrl>&, const Error& error) { report(error); });
    Error error;
    if (!service->performWithItems({fileURL}, &error))
        report(error);
}
