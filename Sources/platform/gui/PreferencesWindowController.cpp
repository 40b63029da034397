#include "platform/gui/PreferencesWindowController.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QToolBar>

PreferencesWindowController::PreferencesWindowController(std::vector<std::unique_ptr<PreferencesPane>> panes,
                                                         QObject* parent)
    : WindowController(QStringLiteral("PreferencesWindowController"), parent), m_panes(std::move(panes))
{
}

// The panes' views are the window's children and go with it. The window goes first: its
// sheets belong to the panes, and their fields call their pane as they lose the focus.
PreferencesWindowController::~PreferencesWindowController()
{
    destroyWindow();
}

PreferencesPane* PreferencesWindowController::paneWithIdentifier(const QString& identifier) const
{
    for (const auto& pane : m_panes)
        if (pane->paneIdentifier() == identifier)
            return pane.get();
    return nullptr;
}

bool PreferencesWindowController::windowDidLoad(Error* error)
{
    if (!hasOutlets({"toolbar", "stackedWidget"}, error))
        return false;
    m_toolbar = outlet<QToolBar>("toolbar");
    m_stack = outlet<QStackedWidget>("stackedWidget");
    if (!m_toolbar || !m_stack)
        return false;
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->toggleViewAction()->setEnabled(false);
    m_group = new QActionGroup(m_toolbar);
    m_group->setExclusive(true);
    for (const auto& pane : m_panes) {
        QAction* action = m_toolbar->addAction(pane->toolbarItemImage(), pane->toolbarItemLabel());
        action->setCheckable(true);
        action->setObjectName(pane->paneIdentifier());
        action->setData(pane->paneIdentifier());
        m_group->addAction(action);
        const QString identifier = pane->paneIdentifier();
        connect(action, &QAction::triggered, this, [this, identifier] { selectPane(identifier); });
    }
    if (!m_panes.empty())
        selectPane(m_panes.front()->paneIdentifier());
    return true;
}

bool PreferencesWindowController::selectPane(const QString& identifier)
{
    PreferencesPane* pane = paneWithIdentifier(identifier);
    if (!pane || !m_stack)
        return false;
    QWidget* view = pane->view();
    if (!view)
        return false;
    if (m_stack->indexOf(view) < 0) {
        m_stack->addWidget(view);
        // Tells when the pane's content asks for another size.
        view->installEventFilter(this);
    }
    const bool visible = window()->isVisible();
    if (m_selected != pane) {
        if (m_selected && visible)
            m_selected->viewDidDisappear();
        if (visible)
            pane->viewWillAppear();
    }
    m_selected = pane;
    m_stack->setCurrentWidget(view);
    for (QAction* a : m_group->actions())
        a->setChecked(a->data().toString() == identifier);
    window()->setWindowTitle(pane->toolbarItemLabel());
    fitWindowToPane(pane);
    return true;
}

namespace {
// The size a pane's view asks for.
QSize requestedSize(const QWidget* view)
{
    return view->sizeHint().expandedTo(view->minimumSizeHint());
}
} // namespace

void PreferencesWindowController::fitWindowToPane(PreferencesPane* pane)
{
    const QScopedValueRollback<bool> fitting(m_fitting, true);
    QWidget* win = window();
    QWidget* view = pane->view();
    // Only the chosen pane counts towards the window's size.
    for (int i = 0; i < m_stack->count(); ++i) {
        QWidget* w = m_stack->widget(i);
        w->setSizePolicy(w == view ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                         w == view ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    // Whatever a pane asks for, the window stays within the screen.
    const QScreen* screen = win->screen() ? win->screen() : QGuiApplication::primaryScreen();
    const QSize available = screen ? screen->availableGeometry().size() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_fittedPaneSize = requestedSize(view);
    const QSize paneSize = m_fittedPaneSize.boundedTo(available);
    m_stack->setMinimumSize(paneSize);
    m_stack->setMaximumSize(pane->hasResizableWidth() ? QWIDGETSIZE_MAX : paneSize.width(),
                            pane->hasResizableHeight() ? QWIDGETSIZE_MAX : paneSize.height());
    if (QLayout* l = win->layout())
        l->activate();
    win->adjustSize();
    const QSize size = win->sizeHint().boundedTo(available);
    if (!pane->hasResizableWidth() && !pane->hasResizableHeight())
        win->setFixedSize(size);
    else {
        win->setMinimumSize(win->minimumSizeHint());
        win->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        win->resize(size);
    }
}

bool PreferencesWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // Closing hides the window and keeps it: a closed window loses its X window, and the
    // window manager would take the one made for the next showing as a new window.
    if (watched == window() && event->type() == QEvent::Close) {
        WindowController::eventFilter(watched, event);
        event->ignore();
        window()->hide();
        return true;
    }
    if (watched == window() && event->type() == QEvent::Show && m_selected)
        m_selected->viewWillAppear();
    // The shown pane's content asks for another size (a preview that takes another line):
    // the window follows.
    if (event->type() == QEvent::LayoutRequest && !m_fitting && m_selected && m_selected->isViewLoaded()
        && watched == m_selected->view()) {
        QWidget* view = m_selected->view();
        if (requestedSize(view) != m_fittedPaneSize)
            fitWindowToPane(m_selected);
    }
    return WindowController::eventFilter(watched, event);
}

void PreferencesWindowController::windowClosing()
{
    if (m_selected)
        m_selected->viewDidDisappear();
}
