#pragma once

#include "agent/AgentStatusMenu.h"
#include "platform/gui/StatusBar.h"

#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>

class AppUserDefaults;
class MenuStatusItemDelegate;
class QAction;
class QMenu;

// The agent's item in the status bar and its menu: it shows whether monitoring is on and
// offers the agent's commands (monitoring on/off, reset the counter, About, Preferences,
// Check for Updates, feedback, help, quit). The commands act through the delegate; the
// items are validated before the menu opens and after each change of the monitoring state.
// Main thread only.
class MenuStatusItem : public QObject, public AgentStatusMenu {
    Q_OBJECT
public:
    // The commands, by the names the items carry (QAction::data).
    static inline const QString EnableMonitoringAction = QStringLiteral("enableMonitoringAction:");
    static inline const QString ResetAutoRenameCounterAction = QStringLiteral("resetAutoRenameCounter:");
    static inline const QString AboutAction = QStringLiteral("aboutAction:");
    static inline const QString PreferencesAction = QStringLiteral("preferencesAction:");
    static inline const QString CheckForUpdatesAction = QStringLiteral("checkForUpdatesAction:");
    static inline const QString SendFeedbackAction = QStringLiteral("sendFeedbackAction:");
    static inline const QString HelpAction = QStringLiteral("helpAction:");
    static inline const QString TerminateAction = QStringLiteral("terminateAction:");

    explicit MenuStatusItem(MenuStatusItemDelegate* delegate, StatusBar& statusBar = StatusBar::systemStatusBar());
    MenuStatusItem(MenuStatusItemDelegate* delegate, StatusBar& statusBar, AppUserDefaults& defaults);
    ~MenuStatusItem() override;

    bool isMonitoring() const { return m_monitoring; }
    QMenu* menu() const { return m_menu.get(); }
    // The item while it is shown, else nullptr.
    const std::shared_ptr<StatusItem>& statusItem() const { return m_statusItem; }
    QAction* actionNamed(const QString& action) const;

    void show() override;
    void hide() override;
    void updateForMonitoring(bool monitoring) override;

    // The image for the current state and the icon settings.
    StatusItemImage menuBarImage() const;
    static QString menuBarImageName(bool monitoring, bool oldColorMenuIcon, bool grayscaleMenuIcon);

    // Enabling and titles of one item, and of all of them.
    bool validateMenuItem(QAction* item);
    void validateMenu();

    // The commands.
    void aboutAction();
    void preferencesAction();
    void enableMonitoringAction();
    void resetAutoRenameCounter();
    void checkForUpdatesAction();
    void sendFeedbackAction();
    void helpAction();
    void terminateAction();

    // "http://<help host>/support/?source=app".
    static QUrl helpURL();

    // Tests replace what opens the help page and what sends the feedback e-mail.
    void setURLOpener(std::function<void(const QUrl&)> opener) { m_urlOpener = std::move(opener); }
    void setFeedbackSender(std::function<void()> sender) { m_feedbackSender = std::move(sender); }

private:
    void buildMenu();
    QAction* addItem(const QString& title, const QString& action, void (MenuStatusItem::*command)());

    MenuStatusItemDelegate* m_delegate;
    StatusBar& m_statusBar;
    AppUserDefaults& m_defaults;
    std::unique_ptr<QMenu> m_menu;
    std::shared_ptr<StatusItem> m_statusItem;
    bool m_monitoring = true;
    std::function<void(const QUrl&)> m_urlOpener;
    std::function<void()> m_feedbackSender;
};
