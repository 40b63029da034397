#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class SharingService;

// The Share submenu of the main menu and the sharing of a renaming window's screenshot.
// The main menu's second top-level item has a submenu whose item tagged 800 holds the Share
// submenu; its items (tags 801…809) stand for the services below and start hidden. The
// one-time preparation at launch shows the items of the services this system has, with their
// titles and images and the stored shortcuts, then announces the finished menu. Each renaming
// window holds a copy without the shortcuts, so that only the main menu answers them.
class ShareMenu : public QObject {
    Q_OBJECT
public:
    static ShareMenu& shared();

    // Where the main menu lives: its top-level items (each with its submenu), read on the main
    // thread. Set by the application delegate before the preparation.
    using MainMenuProvider = std::function<QList<QAction*>()>;
    void setMainMenuProvider(MainMenuProvider provider) { m_mainMenu = std::move(provider); }
    // The stored shortcut under a settings key; empty when none is stored or it is not valid.
    using ShortcutReader = std::function<QKeySequence(const QString& key)>;
    void setShortcutReader(ShortcutReader reader) { m_shortcutReader = std::move(reader); }

    // The Share submenu, or null when the main menu has none at its place.
    QMenu* shareMenu() const;

    // The service of a tag (801…809), or null for any other tag.
    static std::shared_ptr<SharingService> sharingServiceForTag(int tag);
    // The settings key of a tag's stored shortcut; empty for 807, 808 and tags without a service.
    static QString shortcutKeyForTag(int tag);
    QKeySequence shortcutForTag(int tag) const;

    // Once per process, started on the main thread; later calls do nothing.
    void setupSharingServices();
    bool isPrepared() const { return m_prepared; }

    // A copy of the Share submenu for a window's Share control: the same items, titles, images
    // and visibility, no key equivalents. Its items are tagged like the originals.
    QMenu* copyOfShareMenu(QWidget* parent = nullptr) const;
    // Later, on the main queue, while `owner` still exists: `install` receives a new copy.
    void asyncLoadShareMenu(QObject* owner, std::function<void(QMenu*)> install) const;

    // The action of the share items: shares the one file with the service of the item's tag.
    // A failure is logged and, while `window` stands, shown as an error sheet on it.
    static void shareViaService(QAction* sender, const QUrl& fileURL, QWidget* window = nullptr);

    // Tag of a menu item (the main menu's tags), 0 without one.
    static int menuItemTag(const QAction* item);
    static void setMenuItemTag(QAction* item, int tag);

signals:
    // "TallywickDidRebuildShareMenu": the preparation has finished (once per process).
    void didRebuildShareMenu(QMenu* shareMenu);

private:
    ShareMenu() = default;
    void applyPreparation(const QList<int>& tags, const QList<std::shared_ptr<SharingService>>& services,
                          const QList<QString>& titles, const QList<QString>& images, const QList<bool>& usable,
                          std::shared_ptr<class OVTimingUtilities> stopwatch);

    MainMenuProvider m_mainMenu;
    ShortcutReader m_shortcutReader;
    bool m_started = false;
    bool m_prepared = false;
};

inline const QString TallywickDidRebuildShareMenuNotification = QStringLiteral("TallywickDidRebuildShareMenu");
