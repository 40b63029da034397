/*
 * Loads one window from its interface file on first need, tags it with a property pointing back to
 * its controller and watches its close events through an event filter. After a failed load, a
 * refused windowDidLoad or destroyWindow, window() no longer loads it. Closing only hides the
 * window; its geometry is saved then and put back by showWindow.
 */
#include "platform/gui/WindowController.h"

#include "platform/base/Log.h"
#include "platform/gui/InterfaceLoader.h"
#include "platform/gui/MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QWindow>

namespace {
// Dynamic property on the window holding its controller, set on load and cleared on destruction;
// controllerForWindow reads it back.
const char* const ControllerProperty = "ovWindowController";
}

WindowController::WindowController(QString interfaceName, QObject* parent)
    : QObject(parent), m_interfaceName(std::move(interfaceName))
{
}

WindowController::~WindowController()
{
    destroyWindow();
}

void WindowController::destroyWindow()
{
    // A window that is gone is never made again.
    m_loadFailed = true;
    if (m_window) {
        m_window->removeEventFilter(this);
        m_window->setProperty(ControllerProperty, QVariant());
        // The filter and the property go first, so nothing finds or hears from this controller
        // through the window while it is being deleted.
        delete m_window.data();
    }
}

bool WindowController::loadWindow(Error* error)
{
    if (m_window)
        return true;
    Error failure;
    QWidget* window = InterfaceLoader::load(m_interfaceName, nullptr, &failure);
    if (window) {
        m_window = window;
        // With delete-on-close off, closing only hides the window, so it stays loaded and
        // showWindow can bring it back.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setProperty(ControllerProperty, QVariant::fromValue(static_cast<QObject*>(this)));
        window->installEventFilter(this);
        if (!windowDidLoad(&failure)) {
            // A windowDidLoad that fails without saying why still yields an error naming the
            // interface file.
            if (!failure)
                failure = Error(NSCocoaErrorDomain, NSFileReadCorruptFileError,
                                {{NSLocalizedDescriptionKey,
                                  ovFormat("The interface file “%@” lacks a part the window needs.", m_interfaceName)}});
            OVLogError("%@", failure.description());
            window->removeEventFilter(this);
            delete window;
            m_window.clear();
        } else if (showsMainMenu()) {
            MainMenu::shared().installMenuBar(window);
        }
    }
    // Reached both when the loader gave nothing and when windowDidLoad refused; `failure` holds
    // whichever error came.
    if (!m_window) {
        m_loadFailed = true;
        if (error)
            *error = failure;
        return false;
    }
    return true;
}

QWidget* WindowController::window()
{
    if (!m_window && !m_loadFailed)
        loadWindow();
    return m_window;
}

void WindowController::showWindow()
{
    if (QWidget* w = window()) {
        // Left to itself the window manager would place it anew, as a window it never saw.
        if (!w->isVisible() && !m_closedGeometry.isEmpty()) {
            w->restoreGeometry(m_closedGeometry);
            // Asked for in so many words, even where Qt thinks the window is there already.
            if (QWindow* handle = w->windowHandle())
                handle->setFramePosition(w->frameGeometry().topLeft());
        }
        w->show();
        w->raise();
        w->activateWindow();
    }
}

void WindowController::close()
{
    if (m_window)
        m_window->close();
}

WindowController* WindowController::controllerForWindow(const QWidget* widget)
{
    if (!widget)
        return nullptr;
    const QWidget* top = widget->window();
    // widget->window() is the top-level window, so any child widget finds its window's controller;
    // a window without the property gives null.
    return qobject_cast<WindowController*>(top->property(ControllerProperty).value<QObject*>());
}

WindowController* WindowController::activeController()
{
    return controllerForWindow(QApplication::activeWindow());
}

// Every window closes and minimizes; subclasses pass other actions on to these.
bool WindowController::performAction(const QString& action, QAction*)
{
    if (action == QLatin1String("performClose:") && m_window) {
        close();
        return true;
    }
    if (action == QLatin1String("performMiniaturize:") && m_window) {
        m_window->showMinimized();
        return true;
    }
    return false;
}

std::optional<bool> WindowController::validateMenuItem(QAction* item)
{
    // The item's action name is its ovAction property; a null item or one without it matches
    // neither action.
    const QString action = item ? item->property("ovAction").toString() : QString();
    if (action == QLatin1String("performClose:") || action == QLatin1String("performMiniaturize:"))
        return !m_window.isNull();
    return std::nullopt;
}

bool WindowController::hasOutlets(std::initializer_list<const char*> objectNames, Error* error) const
{
    for (const char* name : objectNames) {
        // Stops at the first missing name; with no window loaded the first name fails, and an
        // empty list passes.
        if (!m_window || !m_window->findChild<QWidget*>(QString::fromLatin1(name))) {
            if (error)
                *error = Error(NSCocoaErrorDomain, NSFileReadCorruptFileError,
                               {{NSLocalizedDescriptionKey,
                                 ovFormat("The interface file “%@” has no “%@”.", m_interfaceName, QString::fromLatin1(name))}});
            return false;
        }
    }
    return true;
}

bool WindowController::windowDidLoad(Error*)
{
    return true;
}

bool WindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Close) {
        // Saved on each close event, before windowClosing and the signal, so a later showWindow
        // restores this place.
        m_closedGeometry = m_window->saveGeometry();
        windowClosing();
        emit windowWillClose();
    }
    return QObject::eventFilter(watched, event);
}

void WindowController::logMissingOutlet(const char* objectName) const
{
    OVLogError("The interface file “%@” has no “%@”.", m_interfaceName, QString::fromLatin1(objectName));
}
