#pragma once

#include "platform/base/Error.h"
#include "platform/gui/MenuResponder.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <initializer_list>
#include <optional>

class QAction;

// Owns one window made from its interface file (NSWindowController's role). The file is loaded
// the first time the window is needed; outlets are the file's widgets found by object name.
// A controller also answers for the menu commands while its window is the active one: the
// menu routes an action to the active window's controller first, then to the application's
// delegate (see MenuActionRouter).
class WindowController : public QObject, public MenuResponder {
    Q_OBJECT
public:
    explicit WindowController(QString interfaceName, QObject* parent = nullptr);
    ~WindowController() override;

    const QString& interfaceName() const { return m_interfaceName; }

    // Loads the window once; false (and the logged error) when the file or an outlet that
    // windowDidLoad requires is missing.
    bool loadWindow(Error* error = nullptr);
    bool isWindowLoaded() const { return !m_window.isNull(); }
    // The window, loading it when needed; null when it cannot be loaded.
    QWidget* window();

    // Shows the window; one shown again comes back where it was, as large as it was.
    void showWindow();
    void close();

    // The controller whose window is `widget`'s window, or null.
    static WindowController* controllerForWindow(const QWidget* widget);
    // The controller of the active window, or null.
    static WindowController* activeController();

    // Menu commands, by action name (a selector-like text such as "shareViaService:").
    // True when the controller performed the action; false passes it on.
    bool performAction(const QString& action, QAction* sender) override;
    // Whether the item is enabled while this window is active; nullopt when the controller
    // does not answer for the item's action.
    std::optional<bool> validateMenuItem(QAction* item) override;

    // A widget of the window by object name, logged when it is missing or of another class.
    template <typename T>
    T* outlet(const char* objectName) const
    {
        T* found = m_window ? m_window->findChild<T*>(QString::fromLatin1(objectName)) : nullptr;
        if (!found)
            logMissingOutlet(objectName);
        return found;
    }
    // True when every named widget exists; otherwise false with the error naming the first missing.
    bool hasOutlets(std::initializer_list<const char*> objectNames, Error* error = nullptr) const;

signals:
    void windowWillClose();

protected:
    // Whether the window gets a menu bar of the shared main menu when it is loaded (panels
    // and modal dialogs say no).
    virtual bool showsMainMenu() const { return true; }
    // Runs once after the window was made from its file. Returning false fails the load
    // (set `error` to say why).
    virtual bool windowDidLoad(Error* error);
    // The window is about to close (by the user or by close()); the default does nothing.
    virtual void windowClosing() {}

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Deletes the window now, with every sheet on it. Widgets of the window call back into
    // their controller as they go (a field that loses the focus ends its editing), so a
    // subclass calls this first in its destructor, while all it owns still stands.
    void destroyWindow();

private:
    void logMissingOutlet(const char* objectName) const;

    QString m_interfaceName;
    QPointer<QWidget> m_window;
    QByteArray m_closedGeometry;  // where the window was when it last closed
    bool m_loadFailed = false;
};
